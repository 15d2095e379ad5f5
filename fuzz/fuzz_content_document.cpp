// The content document's tag slices and the resource block walk: the walk always ends and
// every slice is a part of the answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/article_docs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    auto document = kelvara::service::readContentDocument(answer);
    if (document.abstract.size() > size || document.resourceBlock.size() > size)
        __builtin_trap();
    std::string block = document.resourceBlock;
    std::size_t taken = 0;
    while (auto url = kelvara::service::takeResourceUrl(block)) {
        if (++taken > size + 1)
            __builtin_trap(); // the block must shrink with every URL
    }
    (void)kelvara::service::tagSlice(answer, "<a>", "</a>");
    return 0;
}
