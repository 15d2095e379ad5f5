#pragma once

#include <map>
#include <string>

#include "store/archive.h"

namespace kelvara::store {

// What failed: an article, or one picture of an essay or a diary.
enum class FailureKind { Article, EssayPicture, DiaryPicture };

// Why items of a user were not saved, as the user reads it: what was fetched or written and
// what went wrong. One reason per item (an article by its id, a picture by its item's id and
// its location); a later failure replaces it, a success removes it. The table K_Failure is
// the program's own and is created when missing, in new and old archives alike; the fifteen
// tables of the archive are not touched. Every call throws kelvara::Error with SQLite's text
// when its statement fails.
class FailureTable {
public:
    explicit FailureTable(Archive& archive);

    void record(const std::string& userIdReal, FailureKind kind, const std::string& id,
                const std::string& location, const std::string& reason);
    // The item (with `location`, the picture) was saved.
    void clear(const std::string& userIdReal, FailureKind kind, const std::string& id,
               const std::string& location = {});
    // Every reason of the item, all its pictures included.
    void clearItem(const std::string& userIdReal, FailureKind kind, const std::string& id);
    // Every reason of the user (a reset).
    void clearUser(const std::string& userIdReal);

    // The reasons of the user's articles that failed, by article id as T_Article holds it.
    std::map<std::string, std::string> articleReasons(const std::string& userIdReal);

private:
    Archive& m_archive;
};

} // namespace kelvara::store
