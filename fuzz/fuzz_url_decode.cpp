// UrlDecode over any bytes: a bad escape is a kelvara::Error, text without "%" or "+"
// comes back unchanged and nothing grows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/error.h"
#include "text/helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string decoded;
    try {
        decoded = kelvara::text::UrlDecode(text);
    } catch (const kelvara::Error&) {
        return 0;
    }
    if (text.find_first_of("%+") == std::string_view::npos && decoded != text)
        __builtin_trap();
    if (decoded.size() > text.size())
        __builtin_trap();
    return 0;
}
