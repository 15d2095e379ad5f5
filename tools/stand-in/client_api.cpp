/*
 * Serves the essay and diary JSON endpoints from the same accounts as the article service. Both
 * handlers first require the sign parameter to equal kSign and answer 400 otherwise; then the
 * account is found by usercode. Essay answers give the categories or one page of essays. Diary
 * answers page through the account's diaries in stored order or give one diary's images. Wherever
 * an item has a raw JSON value, that value is sent in place of the built one.
 */
#include "service.h"

#include "text_codec.h"

namespace kelvara::standin {

using nlohmann::json;

namespace {

constexpr const char* kSign = "vtrmpa20121107";

Answer jsonAnswer(const json& value)
{
    // With error_handler_t::replace, dump writes U+FFFD for invalid UTF-8 instead of throwing.
    // With ensure_ascii false, non-ASCII text goes out as UTF-8 rather than escapes.
    return {200, value.dump(-1, ' ', false, json::error_handler_t::replace), kJsonType};
}

std::string param(const Params& params, const std::string& key)
{
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

json imageList(const std::vector<Resource>& images)
{
    json list = json::array();
    for (const Resource& image : images) {
        // Each image becomes {"bigimage":{"url":location}}.
        list.push_back({{"bigimage", {{"url", image.location}}}});
    }
    return list;
}

} // namespace

Answer Service::essayApi(const std::string& kind, const Params& params) const
{
    if (param(params, "sign") != kSign) {
        return {400, "stand-in: wrong sign", "text/plain"};
    }
    const Account* account = byUserCode(param(params, "usercode"));
    if (kind == "essay_categories") {
        json answer = {{"Items", json::array()}, {"essaynum", 0}};
        // Without an account the answer still has an empty Items list and essaynum 0.
        if (!account) {
            return jsonAnswer(answer);
        }
        for (const EssayCategory& category : account->essayCategories) {
            answer["Items"].push_back(
                category.raw
                    ? *category.raw
                    : json{{"CategoryID", category.id},
                           {"FID", category.parent},
                           {"CName", category.nameRaw.value_or(urlEncode(category.name))}});
        }
        // If essayNum is unset, essayPages is sent. An explicit JSON null removes the key, and any
        // other value is sent as given.
        if (!account->essayNum) {
            answer["essaynum"] = account->essayPages;
        } else if (account->essayNum->is_null()) {
            answer.erase("essaynum");
        } else {
            answer["essaynum"] = *account->essayNum;
        }
        return jsonAnswer(answer);
    }

    const std::string page = param(params, "pageindex");
    json essays = json::array();
    if (account) {
        for (const Essay& essay : account->essays) {
            // Pages match as text. pageindex "2" selects essays with page 2, and a missing
            // pageindex matches none, giving an empty essayinfo.
            if (std::to_string(essay.page) != page) {
                continue;
            }
            essays.push_back(
                essay.raw ? *essay.raw
                          : json{{"essayid", essay.id},
                                 {"categoryid", essay.category},
                                 {"content", essay.contentRaw.value_or(urlEncode(essay.content))},
                                 {"essaytime", essay.time},
                                 {"image", imageList(essay.images)}});
        }
    }
    return jsonAnswer({{"essayinfo", essays}});
}

Answer Service::diaryApi(const std::string& kind, const Params& params) const
{
    if (param(params, "sign") != kSign) {
        return {400, "stand-in: wrong sign", "text/plain"};
    }
    const json none = {{"status", "0"}};
    const Account* account = byUserCode(param(params, "usercode"));
    if (!account) {
        return jsonAnswer(none);
    }
    const std::string diaryId = param(params, "diaryid");
    const auto& diaries = account->diaries;

    if (kind == "diary_details") {
        for (const Diary& diary : diaries) {
            if (diary.idText() == diaryId) {
                if (diary.detailsRaw) {
                    return jsonAnswer(*diary.detailsRaw);
                }
                return jsonAnswer({{"status", "1"},
                                   {"items", json::array({{{"image", imageList(diary.images)}}})}});
            }
        }
        return jsonAnswer(none);
    }

    std::size_t start = 0;
    // diaryid -1 starts at the first diary. Any other id starts just after its match, and an
    // unknown id starts past the end, which gives status 0. With ids 9001 to 9025, diaryid 9003
    // starts at 9004.
    if (diaryId != "-1") {
        start = diaries.size() + 1;
        for (std::size_t i = 0; i < diaries.size(); ++i) {
            if (diaries[i].idText() == diaryId) {
                start = i + 1;
                break;
            }
        }
    }
    std::size_t count = 20;
    const std::string dn = param(params, "dn");
    if (!dn.empty()) {
        // Allowing at most six digits keeps stoul from overflowing. dn=0 returns no items and
        // therefore status 0.
        if (dn.find_first_not_of("0123456789") != std::string::npos || dn.size() > 6) {
            return {400, "stand-in: dn must be a number", "text/plain"};
        }
        count = static_cast<std::size_t>(std::stoul(dn));
    }
    json items = json::array();
    for (std::size_t i = start; i < diaries.size() && items.size() < count; ++i) {
        const Diary& diary = diaries[i];
        items.push_back(diary.raw
                            ? *diary.raw
                            : json{{"diaryid", diary.id},
                                   {"content", diary.contentRaw.value_or(urlEncode(diary.content))},
                                   {"diarytime", diary.time}});
    }
    // An empty page is answered the same way as an unknown account.
    if (items.empty()) {
        return jsonAnswer(none);
    }
    return jsonAnswer({{"status", "1"}, {"items", items}});
}

} // namespace kelvara::standin
