#pragma once

#include <string>
#include <utility>
#include <vector>

#include "store/archive.h"

namespace kelvara::store {

// Essays (T_Essay, T_EssayCategory, T_EssayImages) or diaries (T_Diary, T_DiaryCategory,
// T_DiaryImages): the same shapes under other names.
enum class NoteKind { Essay, Diary };

// What a stage stores of an essay or diary; its text lives in the archive.
struct NewNote {
    std::string id;
    std::string content;
    std::string createDate;
    std::string fileName;
    std::string loginName;
    std::string userIdReal;
};

// An essay or diary as the viewer page shows it.
struct NoteRecord {
    std::string id;
    std::string createDate;
    std::string content;
    std::string fileName;
};

// An image row still to be fetched (status 0). The id and the location may be null, which
// no update can reach.
struct PendingImage {
    std::string rowId;
    Value noteId;
    Value url;
    std::string createDate;
};

// The rows of one user's essays or diaries. Every call throws kelvara::Error with SQLite's
// text when its statement fails.
class NoteTables {
public:
    NoteTables(Archive& archive, NoteKind kind) : m_archive(archive), m_kind(kind) {}

    // The item row, already marked downloaded ("1", "已下载"), and its text in the search
    // index, in the caller's transaction. When the search text fails, the row stays.
    void insertNote(const NewNote& note);
    // The item's category link; the category id goes in as given ("0" for diaries).
    void link(const std::string& id, const std::string& categoryId, const std::string& loginName,
              const std::string& userIdReal);
    // One image row, pending ("0", "未下载", no file) until an image pass has tried it.
    void insertPendingImage(const std::string& id, const std::string& createDate,
                            const std::string& url, const std::string& loginName,
                            const std::string& userIdReal);

    // Deletes the user's rows of the item (its row and category link; with `images` its image
    // rows too), so that it can be stored again.
    void removeNote(const std::string& id, const std::string& userIdReal, bool images);
    // The distinct item ids of the user's rows in the three tables, as stored (nullopt for
    // rows without one).
    std::vector<Value> noteIds(const std::string& userIdReal);
    // Deletes the user's rows that name no item.
    void removeRowsWithoutId(const std::string& userIdReal);

    // The user's pending image rows by item id, then in the order they were stored.
    std::vector<PendingImage> pendingImages(const std::string& userIdReal);
    // Marks every row of the item with that location done ("1", "已下载") with its file.
    void markImageDone(const std::string& id, const std::string& url, const std::string& fileName);
    // True when the row is still pending.
    bool stillPending(const std::string& rowId);
    // Turns the user's image rows of the item saved as `fileName` back to pending ("0",
    // "未下载"), so that the next image pass fetches them again.
    void markImagePending(const std::string& id, const std::string& fileName,
                          const std::string& userIdReal);

    // The user's items by date, their (item id, category id) links and their saved
    // pictures as (item id, file), in the order they were stored.
    std::vector<NoteRecord> all(const std::string& userIdReal);
    std::vector<std::pair<std::string, std::string>> links(const std::string& userIdReal);
    std::vector<std::pair<std::string, std::string>> savedImages(const std::string& userIdReal);

private:
    // "T_Essay" or "T_Diary", then the suffix.
    std::string table(const char* suffix = "") const;

    Archive& m_archive;
    NoteKind m_kind;
};

} // namespace kelvara::store
