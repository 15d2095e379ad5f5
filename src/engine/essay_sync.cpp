#include <algorithm>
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
#include "store/category_table.h"
#include "text/error.h"
#include "text/helpers.h"

namespace kelvara::engine {

namespace {

using nlohmann::json;

// The essay category answer as far as the stage needs it; nullopt when it cannot serve
// (not an object, no "Items" array), which ends the stage like a failed request.
struct CategoryAnswer {
    json items;
    long long pages = 0;
};

long long essayPages(const json& answer)
{
    const auto it = answer.find("essaynum");
    if (it == answer.end())
        return 0;
    if (it->is_number_integer())
        return it->get<long long>();
    if (it->is_number_float())
        return static_cast<long long>(it->get<double>());
    if (it->is_string()) {
        try {
            return std::stoll(it->get<std::string>());
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

std::optional<CategoryAnswer> readCategoryAnswer(const std::string& body)
{
    const std::optional<json> answer = service::api::parseAnswer(body);
    if (!answer || !answer->is_object())
        return std::nullopt;
    const auto items = answer->find("Items");
    if (items == answer->end() || !items->is_array())
        return std::nullopt;
    return CategoryAnswer{*items, essayPages(*answer)};
}

void storeCategories(RunContext& run, const json& items)
{
    store::CategoryTable categories(run.archive, store::CategoryKind::Essay);
    categories.removeAll(run.settings.userIdReal);
    for (const json& item : items) {
        if (run.stopConfirmed())
            break;
        run.pump();
        // A category the service describes badly is skipped like a failing insert.
        ignoreFailure([&] {
            store::NewCategory category;
            category.id = service::api::memberText(item, "CategoryID");
            category.parentId = service::api::memberText(item, "FID");
            category.name = service::api::decodedMember(item, "CName");
            category.loginName = run.settings.loginName;
            category.userIdReal = run.settings.userIdReal;
            run.status("正在获取随笔目录" + category.name);
            categories.insert(category);
        });
    }
}

// Stores one essay with its category link and pending image rows, in place of its rows of an
// earlier run; returns its id. Throws when a member is missing or unreadable: the caller
// abandons the rest of the page, and the essay keeps its earlier rows.
std::string storeEssay(RunContext& run, const json& essay, const std::set<std::string>& listed)
{
    using service::api::memberText;
    const std::string id = memberText(essay, "essayid");
    const std::string category = memberText(essay, "categoryid");
    const std::string content = service::api::decodedMember(essay, "content");
    const std::string created = text::EpochToLocalText(memberText(essay, "essaytime"));
    const auto images = essay.find("image");
    if (images == essay.end() || !images->is_array())
        throw Error("the essay " + id + " has no image list");

    std::vector<std::string> urls;
    for (const json& image : *images) {
        const auto big = image.find("bigimage");
        if (!image.is_object() || big == image.end())
            throw Error("an image of the essay " + id + " has no bigimage");
        urls.push_back(memberText(*big, "url"));
    }

    const std::string folder = monthFolder(run.settings.saveRoot, created, "Essay");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    // The page's transaction holds the old rows and the new ones in one commit. Rows of an
    // earlier run go; an essay listed twice in this run is stored twice.
    if (listed.count(id) == 0)
        removeItemRows(run, store::NoteKind::Essay, id, true);
    storeItemRow(run, store::NoteKind::Essay, id, content, created, itemFilePath(folder, id));
    storeCategoryLink(run, store::NoteKind::Essay, id, category);
    for (const std::string& url : urls)
        storePendingImage(run, store::NoteKind::Essay, id, created, url);
    return id;
}

// The essay list, page by page. Returns whether it was fetched whole: every page answered,
// every essay read, no stop.
bool storeEssayPages(RunContext& run, service::HttpClient& api, long long pages,
                     StageResult& result, std::set<std::string>& listed)
{
    int essayNumber = 1;
    const auto pageUrl = [&](long long page) {
        return service::api::essayListUrl(run.config, run.settings.userCode,
                                          static_cast<int>(page));
    };
    // With several jobs the pages are fetched ahead, a few at a time, and still stored in
    // their order.
    std::optional<AnswerFetchQueue> ahead;
    const long long window = 2LL * std::max(run.settings.jobs, 1);
    long long queued = 0;
    const auto queuePages = [&](long long upTo) {
        for (; ahead && queued < std::min(upTo, pages); ++queued)
            ahead->add(pageUrl(queued + 1));
    };
    if (run.settings.jobs > 1 && pages > 1)
        ahead.emplace(run.fetchPool());
    run.status("正在获取随笔列表");
    for (long long page = 1; page <= pages; ++page) {
        // The pages left after a stop would pass without requests: leave at once.
        if (!run.running())
            return false;
        queuePages(page - 1 + window);
        run.pump();
        // A failing request or essay abandons the rest of its page only.
        try {
            const auto url = pageUrl(page);
            const std::string body = ahead ? ahead->take(static_cast<std::size_t>(page - 1))
                                           : run.request([&] { return api.get(url); });
            const std::optional<json> answer = service::api::parseAnswer(body);
            if (!answer || !answer->is_object())
                throw Error("the answer is no JSON object");
            const auto essays = answer->find("essayinfo");
            if (essays == answer->end() || !essays->is_array())
                continue; // a page without essays
            {
                // One commit for the page's rows: nothing in it waits on the network. Rows
                // stored before a bad essay are still committed.
                store::Archive::CommitOnExit commit(run.archive);
                for (const json& essay : *essays) {
                    if (run.stopConfirmed())
                        break;
                    run.status("正在获取随笔列表[" + std::to_string(essayNumber) + "]个");
                    run.pump();
                    listed.insert(storeEssay(run, essay, listed));
                    ++essayNumber;
                    ++result.items.done;
                    ++run.progress.essays;
                    run.reportProgress();
                }
            }
        } catch (const FatalError&) {
            throw;
        } catch (const std::exception& e) {
            if (run.stopConfirmed())
                return false; // the stop cut it short: no gap of its own
            ++result.listsLost;
            result.loseList("page " + std::to_string(page) + ": " + e.what());
        }
    }
    return result.listsLost == 0 && run.running() && !run.stopConfirmed();
}

} // namespace

StageResult runEssayStage(RunContext& run, std::unique_ptr<service::HttpClient>& apiConnection)
{
    StageResult result;
    const std::string timestamp = text::ClientTimestamp();
    apiConnection = runClient(service::HttpClient::Kind::Request, run.config,
                              run.settings.userIdReal, run.settings.timeoutMs, run.control);
    run.pump();

    std::optional<CategoryAnswer> categories;
    try {
        const auto url =
            service::api::essayCategoriesUrl(run.config, timestamp, run.settings.userCode);
        categories = readCategoryAnswer(run.request([&] { return apiConnection->get(url); }));
        if (!categories)
            result.loseList("the answer holds no \"Items\" list");
    } catch (const std::exception& e) {
        categories.reset();
        result.loseList(e.what());
    }
    if (!categories) {
        run.status("获取随笔目录失败，请稍后重试");
        apiConnection.reset();
        result.end = StageEnd::Unreachable;
        return result;
    }

    storeCategories(run, categories->items);
    run.pump();
    std::set<std::string> listed;
    // Essays no longer listed go only when the list was seen whole; until then an essay
    // keeps the rows of the last run that fetched it.
    if (storeEssayPages(run, *apiConnection, categories->pages, result, listed))
        removeUnlistedItems(run, store::NoteKind::Essay, listed);
    run.pump();
    result.pictures = runImagePass(run, kEssayImages);
    result.end = run.endOfStage();
    return result;
}

} // namespace kelvara::engine
