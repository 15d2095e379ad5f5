// Client API answers: parse, read members as the essay and diary stages do, and derive
// the fetch address of every image location found.
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/client_api.h"
#include "service/config.h"
#include "text/error.h"

namespace {

void readItem(const nlohmann::json& item, const kelvara::service::Config& config)
{
    for (const char* name : {"essayid", "diaryid", "categoryid", "essaytime", "diarytime",
                             "CategoryID", "FID", "status", "essaynum"}) {
        try {
            (void)kelvara::service::api::memberText(item, name);
        } catch (const kelvara::Error&) {
        }
    }
    for (const char* name : {"content", "CName"})
        (void)kelvara::service::api::decodedMember(item, name);
    if (item.is_object() && item.contains("image") && item["image"].is_array()) {
        for (const auto& image : item["image"]) {
            try {
                const auto& big = image.at("bigimage");
                const std::string location = kelvara::service::api::memberText(big, "url");
                (void)kelvara::service::api::imageFetchAddress(config, location);
            } catch (const std::exception&) {
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const kelvara::service::Config config;
    const std::string body(reinterpret_cast<const char*>(data), size);
    const auto answer = kelvara::service::api::parseAnswer(body);
    if (!answer)
        return 0;
    readItem(*answer, config);
    for (const char* list : {"Items", "essayinfo", "items"}) {
        if (answer->is_object() && answer->contains(list) && (*answer)[list].is_array())
            for (const auto& item : (*answer)[list])
                readItem(item, config);
    }
    // Text that looks like an image location goes straight through the address rule too.
    (void)kelvara::service::api::imageFetchAddress(config, body);
    return 0;
}
