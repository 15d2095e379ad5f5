#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/archive.h"

namespace kelvara::store {

// The article categories (T_Category) or the essay categories (T_Category_Essay).
enum class CategoryKind { Article, Essay };

// What a category sync stores; the description is always " ".
struct NewCategory {
    std::string id;
    std::string parentId;
    std::string name;
    std::optional<std::string> sortDate; // article categories only; nullopt stores no value
    std::string loginName;
    std::string userIdReal;
};

// A category as the viewer page shows it.
struct CategoryRecord {
    std::string id;
    std::string parentId;
    std::string name;
    std::string sortDate;
};

// One user's categories of one kind, replaced as a whole by each sync. Every call throws
// kelvara::Error with SQLite's text when its statement fails.
class CategoryTable {
public:
    CategoryTable(Archive& archive, CategoryKind kind) : m_archive(archive), m_kind(kind) {}

    void removeAll(const std::string& userIdReal);
    void insert(const NewCategory& category);
    // The user's categories in the order they were stored.
    std::vector<CategoryRecord> all(const std::string& userIdReal);

private:
    Archive& m_archive;
    CategoryKind m_kind;
};

} // namespace kelvara::store
