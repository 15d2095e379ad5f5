#include "store/user_history.h"

namespace kelvara::store {

namespace {

void deleteUserRows(Archive& archive, const char* table, const std::string& userIdReal)
{
    // Table names come from the fixed lists below; the user is always bound.
    archive.exec(std::string("delete from  ") + table + " where UserIDReal=:uidreal",
                 {{"uidreal", userIdReal}});
}

} // namespace

void deleteHistory(Archive& archive, const std::string& userIdReal)
{
    for (const char* table : {"T_Article", "T_ArticleCategory", "T_Category", "T_Category_Essay",
                              "T_Catetory_Diary", "T_Essay", "T_EssayCategory", "T_EssayImages",
                              "T_Diary", "T_DiaryCategory", "T_DiaryImages"})
        deleteUserRows(archive, table, userIdReal);
}

void deleteEssaysAndDiaries(Archive& archive, const std::string& userIdReal)
{
    for (const char* table : {"T_Essay", "T_EssayCategory", "T_EssayImages", "T_Diary",
                              "T_DiaryCategory", "T_DiaryImages"})
        deleteUserRows(archive, table, userIdReal);
}

} // namespace kelvara::store
