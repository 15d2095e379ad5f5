// A list page (or category list) as the article service might send it: parse errors are
// kelvara::Error, and every child's fields can be read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/xml_answer.h"
#include "text/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string body(reinterpret_cast<const char*>(data), size);
    try {
        const auto answer = kelvara::service::XmlAnswer::parse(std::move(body));
        const std::size_t children = answer.childCount();
        for (std::size_t i = 0; i < children && i < 64; ++i) {
            (void)answer.childName(i);
            for (std::size_t position = 0; position < 6; ++position)
                (void)answer.field(i, position);
        }
    } catch (const kelvara::Error&) {
    }
    return 0;
}
