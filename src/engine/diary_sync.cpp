#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "engine/essay_folders.h"
#include "engine/fetch_pool.h"
#include "engine/image_pass.h"
#include "engine/item_rows.h"
#include "engine/stages.h"
#include "service/client_api.h"
#include "text/error.h"
#include "text/helpers.h"

namespace kelvara::engine {

namespace {

using nlohmann::json;

// The diaries of a list answer; empty for anything but status "1" with an "items" array.
json pageDiaries(const std::string& body)
{
    const std::optional<json> answer = service::api::parseAnswer(body);
    json diaries = json::array();
    ignoreFailure([&] {
        if (answer && service::api::memberText(*answer, "status") == "1") {
            const auto items = answer->find("items");
            if (items != answer->end() && items->is_array())
                diaries = *items;
        }
    });
    return diaries;
}

// The diary's details answer; nullopt when the request fails.
std::optional<json> fetchDiaryDetails(RunContext& run, service::HttpClient& api,
                                      const std::string& id)
{
    try {
        return service::api::parseAnswer(
            api.get(service::api::diaryDetailsUrl(run.config, run.settings.userCode, id)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The image rows of one diary, from its details. Any failure ends this diary's images
// only; the rows inserted before it stay.
void storeDiaryImages(RunContext& run, const std::optional<json>& answer, const std::string& id,
                      const std::string& created)
{
    ignoreFailure([&] {
        if (!answer || service::api::memberText(*answer, "status") != "1")
            return;
        const json& items = answer->at("items");
        if (!items.is_array() || items.empty())
            return;
        for (const json& image : items.front().at("image")) {
            const std::string url = service::api::memberText(image.at("bigimage"), "url");
            storePendingImage(run, store::NoteKind::Diary, id, created, url);
            run.pump();
        }
    });
}

// Stores one diary with its category row and image rows; returns its id, or nullopt when a
// stop cut its details short: it is then not stored, as any item a stop leaves unfinished.
// Throws when "diaryid" or "diarytime" cannot be read, which ends the whole list.
std::optional<std::string> storeDiary(RunContext& run, service::HttpClient& api, const json& diary,
                                      StageResult& result)
{
    using service::api::memberText;
    const std::string id = memberText(diary, "diaryid");
    const std::string content = service::api::decodedMember(diary, "content");
    const std::string created =
        text::EpochToLocalText(memberText(diary, "diarytime").substr(0, 10));

    const std::string folder = monthFolder(run.settings.saveRoot, created, "Diary");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    // The details are asked for first, so that the diary's rows and images take one
    // commit that waits on nothing.
    const auto details = fetchDiaryDetails(run, api, id);
    if (!details && run.control.endsTransfers())
        return std::nullopt;
    if (!details)
        ++result.listsLost; // its pictures
    store::Archive::CommitOnExit commit(run.archive);
    storeItemRow(run, store::NoteKind::Diary, id, content, created, itemFilePath(folder, id));
    storeCategoryLink(run, store::NoteKind::Diary, id, "0");
    run.pump();
    storeDiaryImages(run, details, id, created);
    return id;
}

void storeDiaryList(RunContext& run, service::HttpClient& api, StageResult& result)
{
    int diaryNumber = 1;
    std::string cursor = "-1";
    // A service that answers a cursor it was already asked for would be asked for ever.
    std::set<std::string> cursorsAsked;
    bool finished = false;
    run.status("正在获取日记列表");
    while (!finished && run.running()) {
        if (run.stopConfirmed())
            break;
        run.pump();
        cursorsAsked.insert(cursor);
        try {
            const json diaries = pageDiaries(
                api.get(service::api::diaryListUrl(run.config, run.settings.userCode, cursor)));
            if (diaries.empty())
                finished = true;
            for (const json& diary : diaries) {
                if (run.stopConfirmed())
                    break;
                run.status("正在获取日记列表[" + std::to_string(diaryNumber) + "]个");
                run.pump();
                const auto stored = storeDiary(run, api, diary, result);
                if (!stored)
                    break;
                cursor = *stored;
                ++diaryNumber;
                ++result.items.done;
                ++run.progress.diaries;
                run.reportProgress();
            }
        } catch (const FatalError&) {
            throw;
        } catch (const std::exception&) {
            // A failed list request or an unreadable diary ends the list; what is stored stays.
            finished = true;
            ++result.listsLost;
        }
        if (cursorsAsked.count(cursor) != 0)
            finished = true;
    }
}

} // namespace

StageResult runDiaryStage(RunContext& run, std::unique_ptr<service::HttpClient>& apiConnection)
{
    StageResult result;
    // The essay stage releases the connection when its category request fails; the
    // diaries are fetched all the same.
    if (!apiConnection) {
        apiConnection = runClient(service::HttpClient::Kind::Request, run.config,
                                  run.settings.userIdReal, run.settings.timeoutMs, run.control);
    }
    run.pump();
    storeDiaryList(run, *apiConnection, result);
    run.pump();
    result.pictures = runImagePass(run, kDiaryImages);
    result.end = run.endOfStage();
    return result;
}

} // namespace kelvara::engine
