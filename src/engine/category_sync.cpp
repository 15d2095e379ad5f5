#include <algorithm>
#include <cctype>

#include "engine/stages.h"
#include "service/article_docs.h"
#include "service/xml_answer.h"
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

bool syncCategories(RunContext& run)
{
    run.status("开始获取目录结构...");
    run.pump();

    std::optional<service::XmlAnswer> answer;
    try {
        service::HttpClient client(service::HttpClient::Kind::Request, run.config.articleHost,
                                   run.settings.userIdReal, run.settings.timeoutMs);
        answer.emplace(service::XmlAnswer::parse(
            client.get(service::categoryListUrl(run.config, run.settings.userCode))));
        run.pump();
        run.archive.exec("delete from T_Category where UserIDReal=:uidreal",
                         {{"uidreal", run.settings.userIdReal}});
    } catch (const std::exception&) {
        run.status("获取目录结构失败，请稍后重试");
        run.pump();
        return false;
    }
    run.pump();

    const std::size_t count = answer->childCount();
    for (std::size_t i = 0; i < count; ++i) {
        run.pump();
        if (lowered(answer->childName(i)) != "category")
            continue;
        const auto id = answer->field(i, 0);
        const auto parent = answer->field(i, 1);
        const auto name = answer->field(i, 2);
        if (!id || !parent || !name)
            continue;
        const auto sortDate = answer->field(i, 4);
        run.pump();
        run.status("正在保存目录" + *name);
        store::Params params{{"cid", *id},     {"uid", run.settings.loginName},
                             {"pid", *parent}, {"cname", *name},
                             {"desc", " "},    {"uidreal", run.settings.userIdReal}};
        if (sortDate) {
            params.push_back({"sdate", *sortDate});
            ignoreFailure([&] {
                run.archive.exec("INSERT INTO T_Category (categoryID, UserID, ParentCategoryID, "
                                 "CategoryName, Description, sortdate, UserIDReal) VALUES (:cid, "
                                 ":uid, :pid, :cname, :desc, :sdate, :uidreal)",
                                 params);
            });
        } else {
            ignoreFailure([&] {
                run.archive.exec("INSERT INTO T_Category (categoryID, UserID, ParentCategoryID, "
                                 "CategoryName, Description, UserIDReal) VALUES (:cid, :uid, "
                                 ":pid, :cname, :desc, :uidreal)",
                                 params);
            });
        }
    }
    return true;
}

} // namespace kelvara::engine
