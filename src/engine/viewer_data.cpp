#include "engine/viewer_data.h"

#include <fstream>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "text/error.h"

namespace kelvara::engine {

namespace {

using nlohmann::json;

std::string text(const store::Value& value)
{
    return value.value_or("");
}

std::string fileUserId(const std::string& userIdReal)
{
    std::string name = userIdReal;
    for (char& c : name) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
        if (!plain) {
            c = '_';
        }
    }
    return name;
}

json categories(store::Archive& archive, const char* table, const std::string& uid)
{
    json list = json::array();
    const std::string sql = std::string("select categoryID, ParentCategoryID, CategoryName, "
                                        "sortdate from ") +
                            table + " where UserIDReal=:uid order by rowid";
    for (const auto& row : archive.query(sql, {{"uid", uid}})) {
        list.push_back({{"id", text(row.at(0))},
                        {"parent", text(row.at(1))},
                        {"name", text(row.at(2))},
                        {"sort", text(row.at(3))}});
    }
    return list;
}

// Item id -> the ids of the categories it lies in.
std::map<std::string, json> links(store::Archive& archive, const std::string& sql,
                                  const std::string& uid)
{
    std::map<std::string, json> byItem;
    for (const auto& row : archive.query(sql, {{"uid", uid}})) {
        auto& list = byItem[text(row.at(0))];
        if (list.is_null()) {
            list = json::array();
        }
        list.push_back(text(row.at(1)));
    }
    return byItem;
}

json articles(store::Archive& archive, const std::string& uid)
{
    auto categoryOf = links(archive,
                            "select ArticleID, CategoryID from T_ArticleCategory"
                            " where UserIDReal=:uid order by ArticleID, CategoryID",
                            uid);
    json list = json::array();
    for (const auto& row :
         archive.query("select ArticleId, Title, CreateDate, Status, StatusCN, FileName, savetime,"
                       " ArtType from T_Article where UserIDReal=:uid order by ArticleId",
                       {{"uid", uid}})) {
        const std::string id = text(row.at(0));
        const auto found = categoryOf.find(id);
        list.push_back({{"id", id},
                        {"title", text(row.at(1))},
                        {"date", text(row.at(2))},
                        {"status", text(row.at(3))},
                        {"statusText", text(row.at(4))},
                        {"file", text(row.at(5))},
                        {"saved", text(row.at(6))},
                        {"type", text(row.at(7))},
                        {"categories", found == categoryOf.end() ? json::array() : found->second}});
    }
    return list;
}

// Essays and diaries share their shape; `kind` is "Essay" or "Diary".
json notes(store::Archive& archive, const std::string& kind, const std::string& uid,
           bool withCategories)
{
    const std::string items = "T_" + kind;
    const std::string images = "T_" + kind + "Images";
    const std::string idColumn = kind + "ID";

    std::map<std::string, json> categoryOf;
    if (withCategories) {
        categoryOf = links(archive,
                           "select " + idColumn + ", CategoryID from T_" + kind +
                               "Category where UserIDReal=:uid order by " + idColumn,
                           uid);
    }
    auto picturesOf = links(archive,
                            "select " + idColumn + ", FileName from " + images +
                                " where UserIDReal=:uid and Status=1 and FileName<>''"
                                " order by rowid",
                            uid);

    json list = json::array();
    for (const auto& row :
         archive.query("select " + idColumn + ", CreateDate, Content, FileName from " + items +
                           " where UserIDReal=:uid order by CreateDate, " + idColumn,
                       {{"uid", uid}})) {
        const std::string id = text(row.at(0));
        json item = {{"id", id},
                     {"date", text(row.at(1))},
                     {"text", text(row.at(2))},
                     {"file", text(row.at(3))}};
        const auto pictures = picturesOf.find(id);
        item["images"] = pictures == picturesOf.end() ? json::array() : pictures->second;
        if (withCategories) {
            const auto found = categoryOf.find(id);
            item["categories"] = found == categoryOf.end() ? json::array() : found->second;
        }
        list.push_back(std::move(item));
    }
    return list;
}

} // namespace

std::filesystem::path viewerDataFile(const std::filesystem::path& home,
                                     const std::string& userIdReal)
{
    return home / "viewer" / (fileUserId(userIdReal) + ".js");
}

std::string scriptSafeJson(const std::string& json)
{
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        // These bytes only occur inside JSON strings, where a \u escape means the same.
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                   (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

void writeViewerData(store::Archive& archive, const std::filesystem::path& home,
                     const std::string& userIdReal)
{
    if (userIdReal.empty()) {
        return;
    }
    json data = {{"uid", userIdReal},
                 {"categories", categories(archive, "T_Category", userIdReal)},
                 {"articles", articles(archive, userIdReal)},
                 {"essayCategories", categories(archive, "T_Category_Essay", userIdReal)},
                 {"essays", notes(archive, "Essay", userIdReal, true)},
                 {"diaries", notes(archive, "Diary", userIdReal, false)}};
    const std::string body =
        "window.KELVARA_DATA = " +
        scriptSafeJson(data.dump(-1, ' ', false, json::error_handler_t::replace)) + ";\n";

    const auto file = viewerDataFile(home, userIdReal);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        throw Error("无法创建文件夹 " + file.parent_path().string() + "：" + ec.message());
    }
    auto temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << body;
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, ec);
            throw Error("无法写入文件 " + temporary.string());
        }
    }
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw Error("无法写入文件 " + file.string() + "：" + ec.message());
    }
}

} // namespace kelvara::engine
