#include "store/user_history.h"

#include "store/search_index.h"
#include "text/error.h"

namespace kelvara::store {

namespace {

void deleteUserRows(Archive& archive, const char* table, const std::string& userIdReal)
{
    // Table names come from the fixed lists below; the user is always bound.
    archive.exec(std::string("delete from  ") + table + " where UserIDReal=:uidreal",
                 {{"uidreal", userIdReal}});
}

// The search texts follow the deleted rows in their transaction. Their failure must not
// keep a backup from running: the user's index is then marked to be built again at the
// next search (SearchIndex does that).
void forgetSearchTexts(Archive& archive, const std::string& userIdReal, SearchIndex::Scope scope)
{
    ignoreFailure([&] { SearchIndex(archive).forget(userIdReal, scope); });
}

} // namespace

void deleteHistory(Archive& archive, const std::string& userIdReal)
{
    Archive::CommitOnExit commit(archive);
    for (const char* table : {"T_Article", "T_ArticleCategory", "T_Category", "T_Category_Essay",
                              "T_Catetory_Diary", "T_Essay", "T_EssayCategory", "T_EssayImages",
                              "T_Diary", "T_DiaryCategory", "T_DiaryImages"})
        deleteUserRows(archive, table, userIdReal);
    forgetSearchTexts(archive, userIdReal, SearchIndex::Scope::Everything);
}

} // namespace kelvara::store
