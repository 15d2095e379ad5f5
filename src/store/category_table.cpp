/*
 * CategoryTable runs the same calls against either T_Category or T_Category_Essay, choosing the
 * table by m_kind, and scopes each statement to one user by UserIDReal. Inserts always store " "
 * as the description. Reads return the fields in rowid order, with nulls turned into "".
 */
#include "store/category_table.h"

namespace kelvara::store {

void CategoryTable::removeAll(const std::string& userIdReal)
{
    // Deletes only the given user's rows, from whichever table m_kind selects.
    if (m_kind == CategoryKind::Article)
        m_archive.exec("delete from T_Category where UserIDReal=:uidreal",
                       {{"uidreal", userIdReal}});
    else
        m_archive.exec("delete from  T_Category_Essay where UserIDReal=:uidr",
                       {{"uidr", userIdReal}});
}

void CategoryTable::insert(const NewCategory& c)
{
    if (m_kind == CategoryKind::Essay) {
        // The essay table takes no sortdate, so any sortDate is ignored here.
        m_archive.exec("insert into T_Category_Essay "
                       "(categoryID,UserID,ParentCategoryID,CategoryName,Description,"
                       "UserIDReal) values (:cid, :uid, :pcid, :cname, :desc, :uidr)",
                       {{"cid", c.id},
                        {"uid", c.loginName},
                        {"pcid", c.parentId},
                        {"cname", c.name},
                        {"desc", " "},
                        {"uidr", c.userIdReal}});
        return;
    }
    Params params{{"cid", c.id},     {"uid", c.loginName}, {"pid", c.parentId},
                  {"cname", c.name}, {"desc", " "},        {"uidreal", c.userIdReal}};
    // The statement text is chosen to match the parameters, because the Archive throws when a
    // bound value names no parameter of the statement. Without a sortDate, the column is left out
    // of the insert.
    if (c.sortDate) {
        params.push_back({"sdate", *c.sortDate});
        m_archive.exec("INSERT INTO T_Category (categoryID, UserID, ParentCategoryID, "
                       "CategoryName, Description, sortdate, UserIDReal) VALUES (:cid, "
                       ":uid, :pid, :cname, :desc, :sdate, :uidreal)",
                       params);
    } else {
        m_archive.exec("INSERT INTO T_Category (categoryID, UserID, ParentCategoryID, "
                       "CategoryName, Description, UserIDReal) VALUES (:cid, :uid, "
                       ":pid, :cname, :desc, :uidreal)",
                       params);
    }
}

std::vector<CategoryRecord> CategoryTable::all(const std::string& userIdReal)
{
    // Only one of two fixed table names is pasted into the text, and the user value is still bound
    // as a parameter.
    const char* table = m_kind == CategoryKind::Article ? "T_Category" : "T_Category_Essay";
    const std::string sql = std::string("select categoryID, ParentCategoryID, CategoryName, "
                                        "sortdate from ") +
                            table + " where UserIDReal=:uid order by rowid";
    std::vector<CategoryRecord> categories;
    for (const Row& row : m_archive.query(sql, {{"uid", userIdReal}})) {
        categories.push_back({row.at(0).value_or(""), row.at(1).value_or(""),
                              row.at(2).value_or(""), row.at(3).value_or("")});
    }
    return categories;
}

} // namespace kelvara::store
