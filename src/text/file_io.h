#pragma once

#include <string_view>

namespace kelvara::text {

// Writes every byte to `fd`, retrying short writes and EINTR; false on any other error.
bool writeAll(int fd, std::string_view bytes);

} // namespace kelvara::text
