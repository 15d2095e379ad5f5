// The proxy settings line: any first line either splits into its parts or is refused.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/settings_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto settings = kelvara::store::splitProxyLine(line);
    (void)settings;
    return 0;
}
