#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "engine/answer_fetch_queue.h"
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
// Throws after an answer that says nothing (not a JSON object, no status, or status "1"
// without "items"): the list ends as after an empty page, but it was not seen to its end.
json pageDiaries(const std::string& body)
{
    const std::optional<json> answer = service::api::parseAnswer(body);
    std::optional<std::string> status;
    if (answer && answer->is_object())
        ignoreFailure([&] { status = service::api::memberText(*answer, "status"); });
    if (!status)
        throw Error("the answer could not be read");
    if (*status != "1")
        return json::array(); // no more diaries
    const auto items = answer->find("items");
    if (items == answer->end() || !items->is_array())
        throw Error("the answer holds no \"items\" list");
    return *items;
}

// The diary's details answer; nullopt when the request fails, which the result then counts,
// or when a stop cut it short, which is no gap: the run was stopped.
// `ahead`: the answer was queued there as number `number`.
std::optional<std::string> fetchDiaryDetails(RunContext& run, service::HttpClient& api,
                                             const std::string& id, StageResult& result,
                                             AnswerFetchQueue* ahead, std::size_t number)
{
    try {
        if (ahead)
            return ahead->take(number);
        const auto url = service::api::diaryDetailsUrl(run.config, run.settings.userCode, id);
        return run.request([&] { return api.get(url); });
    } catch (const std::exception& e) {
        if (run.stopConfirmed())
            return std::nullopt;
        ++result.listsLost; // its pictures
        result.loseList("the pictures of diary " + id + ": " + e.what());
        return std::nullopt;
    }
}

// The image rows of one diary, from its details. Any failure ends this diary's images
// only; the rows inserted before it stay.
void storeDiaryImages(RunContext& run, const std::string& details, const std::string& id,
                      const std::string& created)
{
    const std::optional<json> answer = service::api::parseAnswer(details);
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

// Stores one diary with its category row and image rows, in place of its rows of an earlier
// run; returns its id, or nullopt when a stop cut its details short: it then keeps its rows
// of an earlier run, as any item a stop leaves unfinished. Without an answer to its details
// it keeps its earlier image rows. Throws when "diaryid" or "diarytime" cannot be read,
// which ends the whole list.
std::optional<std::string> storeDiary(RunContext& run, service::HttpClient& api, const json& diary,
                                      StageResult& result, const std::set<std::string>& listed,
                                      AnswerFetchQueue* ahead, std::size_t number)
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
    const auto details = fetchDiaryDetails(run, api, id, result, ahead, number);
    if (!details && run.stopConfirmed())
        return std::nullopt;
    store::Archive::CommitOnExit commit(run.archive);
    // Rows of an earlier run go; a diary listed twice in this run is stored twice.
    if (listed.count(id) == 0)
        removeItemRows(run, store::NoteKind::Diary, id, details.has_value());
    storeItemRow(run, store::NoteKind::Diary, id, content, created, itemFilePath(folder, id));
    storeCategoryLink(run, store::NoteKind::Diary, id, "0");
    run.pump();
    if (details)
        storeDiaryImages(run, *details, id, created);
    return id;
}

// The diary list, page by page. Returns whether it was fetched whole: it ended with a page
// without diaries, no request of it failed, no stop.
bool storeDiaryList(RunContext& run, service::HttpClient& api, StageResult& result,
                    std::set<std::string>& listed)
{
    bool whole = false;
    int diaryNumber = 1;
    std::string cursor = "-1";
    // A service that answers a cursor it was already asked for would be asked for ever.
    std::set<std::string> cursorsAsked;
    bool finished = false;
    // With several jobs the details of a page's diaries are fetched ahead as soon as the
    // page is read; the list itself follows its cursor, one page after the other.
    std::optional<AnswerFetchQueue> details;
    if (run.settings.jobs > 1)
        details.emplace(run.fetchPool());
    run.status("正在获取日记列表");
    while (!finished && run.running()) {
        if (run.stopConfirmed())
            break;
        run.pump();
        cursorsAsked.insert(cursor);
        try {
            const auto url = service::api::diaryListUrl(run.config, run.settings.userCode, cursor);
            const json diaries = pageDiaries(run.request([&] { return api.get(url); }));
            if (diaries.empty())
                whole = finished = true;
            // Up to the first diary whose id cannot be read: the list ends there.
            std::vector<std::size_t> queued;
            if (details) {
                for (const json& diary : diaries) {
                    std::string id;
                    try {
                        id = service::api::memberText(diary, "diaryid");
                    } catch (const std::exception&) {
                        break;
                    }
                    queued.push_back(details->add(
                        service::api::diaryDetailsUrl(run.config, run.settings.userCode, id)));
                }
            }
            std::size_t index = 0;
            for (const json& diary : diaries) {
                if (run.stopConfirmed())
                    break;
                run.status("正在获取日记列表[" + std::to_string(diaryNumber) + "]个");
                run.pump();
                const bool fetchedAhead = index < queued.size();
                const auto stored =
                    storeDiary(run, api, diary, result, listed, fetchedAhead ? &*details : nullptr,
                               fetchedAhead ? queued[index] : 0);
                ++index;
                if (!stored)
                    break;
                cursor = *stored;
                listed.insert(cursor);
                ++diaryNumber;
                ++result.items.done;
                ++run.progress.diaries;
                run.reportProgress();
            }
        } catch (const FatalError&) {
            throw;
        } catch (const std::exception& e) {
            // A failed list request or an unreadable diary ends the list; what is stored stays.
            finished = true;
            if (run.stopConfirmed())
                break; // the stop cut it short: no gap of its own
            ++result.listsLost;
            result.loseList((cursor == "-1" ? std::string("the first page: ")
                                            : "the page after diary " + cursor + ": ") +
                            e.what());
        }
        if (cursorsAsked.count(cursor) != 0)
            finished = true;
    }
    return whole && run.running() && !run.stopConfirmed();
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
    std::set<std::string> listed;
    // Diaries no longer listed go only when the list was seen whole; until then a diary
    // keeps the rows of the last run that fetched it.
    if (storeDiaryList(run, *apiConnection, result, listed))
        removeUnlistedItems(run, store::NoteKind::Diary, listed);
    run.pump();
    result.pictures = runImagePass(run, kDiaryImages);
    result.end = run.endOfStage();
    return result;
}

} // namespace kelvara::engine
