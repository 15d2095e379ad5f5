/*
 * Fetches the account's article category list as an XML answer and, only once that answer has been
 * read, replaces the account's stored article categories with the ones it lists. Returns false and
 * fills `failure` when the request, the parsing or the clearing fails, but lets a FatalError
 * through. Each category is inserted on its own, so one bad entry or failing insert drops only
 * that category.
 */
#include <algorithm>
#include <cctype>

#include "engine/fetch_pool.h"
#include "engine/stages.h"
#include "service/article_docs.h"
#include "service/xml_answer.h"
#include "store/category_table.h"
#include "text/error.h"

namespace kelvara::engine {

namespace {

std::string lowered(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

bool syncCategories(RunContext& run, std::string* failure)
{
    run.status("开始获取目录结构...");
    run.pump();

    std::optional<service::XmlAnswer> answer;
    try {
        const auto client = runClient(service::HttpClient::Kind::Request, run.config,
                                      run.settings.userIdReal, run.settings.timeoutMs, run.control);
        const auto url = service::categoryListUrl(run.config, run.settings.userCode);
        answer.emplace(service::XmlAnswer::parse(run.request([&] { return client->get(url); })));
        run.pump();
        // The old categories are cleared only after a parsed answer, so a failed request keeps the
        // previous run's categories.
        store::CategoryTable(run.archive, store::CategoryKind::Article)
            .removeAll(run.settings.userIdReal);
    } catch (const FatalError&) {
        // A FatalError ends the whole run, so it is not turned into a false return.
        throw;
    } catch (const std::exception& e) {
        if (failure)
            *failure = e.what();
        run.status("获取目录结构失败，请稍后重试");
        run.pump();
        return false;
    }
    run.pump();

    const std::size_t count = answer->childCount();
    for (std::size_t i = 0; i < count; ++i) {
        run.pump();
        // Child names are compared case-insensitively, so both "Category" and "CATEGORY" count.
        if (lowered(answer->childName(i)) != "category")
            continue;
        const auto id = answer->field(i, 0);
        const auto parent = answer->field(i, 1);
        const auto name = answer->field(i, 2);
        // An entry missing its id, parent or name is skipped. Field 4, the sort date, may be
        // absent and is passed on as an optional.
        if (!id || !parent || !name)
            continue;
        const auto sortDate = answer->field(i, 4);
        run.pump();
        run.status("正在保存目录" + *name);
        store::NewCategory category{
            *id, *parent, *name, sortDate, run.settings.loginName, run.settings.userIdReal};
        // A failing insert skips this category only, and the loop goes on with the next one.
        ignoreFailure([&] {
            store::CategoryTable(run.archive, store::CategoryKind::Article).insert(category);
        });
    }
    return true;
}

} // namespace kelvara::engine
