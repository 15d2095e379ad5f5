#include "engine/item_rows.h"

#include "text/error.h"

namespace kelvara::engine {

void storeItemRow(RunContext& run, const ItemTables& tables, const std::string& id,
                  const std::string& content, const std::string& created,
                  const std::string& fileName)
{
    ignoreFailure([&] {
        run.archive.exec(std::string("insert into ") + tables.items + " (" + tables.idColumn +
                             ",UserId,Content,CreateDate,Status,FileName,StatusCN,UserIDReal) "
                             "values (:id, :uid, :cont, :cdate, :stat, :file, :statcn, :uidr)",
                         {{"id", id},
                          {"uid", run.settings.loginName},
                          {"cont", content},
                          {"cdate", created},
                          {"stat", "1"},
                          {"file", fileName},
                          {"statcn", "已下载"},
                          {"uidr", run.settings.userIdReal}});
    });
}

void storeCategoryLink(RunContext& run, const ItemTables& tables, const std::string& id,
                       const std::string& categoryId)
{
    ignoreFailure([&] {
        run.archive.exec(std::string("insert into ") + tables.links + " (" + tables.idColumn +
                             ",CategoryID,UserID,UserIDReal) values (:id, :cid, :uid, :uidr)",
                         {{"id", id},
                          {"cid", categoryId},
                          {"uid", run.settings.loginName},
                          {"uidr", run.settings.userIdReal}});
    });
}

void storePendingImage(RunContext& run, const ItemTables& tables, const std::string& id,
                       const std::string& created, const std::string& url)
{
    ignoreFailure([&] {
        run.archive.exec(std::string("insert into ") + tables.images + " (" + tables.idColumn +
                             ",UserId,CreateDate,ImageUrl,FileName,StatusCN,Status,UserIDReal) "
                             "values (:id, :uid, :cdate, :url, :file, :statcn, :stat, :uidr)",
                         {{"id", id},
                          {"uid", run.settings.loginName},
                          {"cdate", created},
                          {"url", url},
                          {"file", ""},
                          {"statcn", "未下载"},
                          {"stat", "0"},
                          {"uidr", run.settings.userIdReal}});
    });
}

} // namespace kelvara::engine
