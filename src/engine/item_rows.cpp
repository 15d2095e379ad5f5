/*
 * Stores and removes the archive rows of essays and diaries through store::NoteTables, tagging
 * each stored row with the run's login name and real user id. The three store functions pass their
 * work to ignoreFailure, so a stage goes on after a duplicate row, while the removals let a failed
 * statement throw. removeUnlistedItems matches the user's stored ids against the fetched list in
 * canonical form and removes each item the list no longer names, with its image rows and picture
 * failure reasons, under one CommitOnExit.
 */
#include "engine/item_rows.h"

#include "text/error.h"

#include <algorithm>

namespace kelvara::engine {

void storeItemRow(RunContext& run, store::NoteKind kind, const std::string& id,
                  const std::string& content, const std::string& created,
                  const std::string& fileName)
{
    ignoreFailure([&] {
        store::NoteTables(run.archive, kind)
            .insertNote(
                {id, content, created, fileName, run.settings.loginName, run.settings.userIdReal});
    });
}

void storeCategoryLink(RunContext& run, store::NoteKind kind, const std::string& id,
                       const std::string& categoryId)
{
    ignoreFailure([&] {
        store::NoteTables(run.archive, kind)
            .link(id, categoryId, run.settings.loginName, run.settings.userIdReal);
    });
}

void storePendingImage(RunContext& run, store::NoteKind kind, const std::string& id,
                       const std::string& created, const std::string& url)
{
    ignoreFailure([&] {
        store::NoteTables(run.archive, kind)
            .insertPendingImage(id, created, url, run.settings.loginName, run.settings.userIdReal);
    });
}

store::FailureKind pictureFailureKind(store::NoteKind kind)
{
    return kind == store::NoteKind::Essay ? store::FailureKind::EssayPicture
                                          : store::FailureKind::DiaryPicture;
}

namespace {

// Ids as the archive compares them: the id columns of the link and image tables are numbers,
// so "0042" and "42" are one item there.
std::string canonicalId(const std::string& id)
{
    // Only ids made of digits alone are normalized; an empty id or one such as "a01" is compared
    // as it stands.
    if (id.empty() ||
        !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return id;
    const auto first = id.find_first_not_of('0');
    // For example "0042" becomes "42", while "000" has no other digit and becomes "0".
    return first == std::string::npos ? "0" : id.substr(first);
}

} // namespace

void removeItemRows(RunContext& run, store::NoteKind kind, const std::string& id, bool withImages)
{
    store::NoteTables(run.archive, kind).removeNote(id, run.settings.userIdReal, withImages);
    // Picture failure reasons are cleared only together with the image rows, so no reason is left
    // behind for a picture whose row is gone.
    if (withImages)
        run.failures.clearItem(run.settings.userIdReal, pictureFailureKind(kind), id);
}

void removeUnlistedItems(RunContext& run, store::NoteKind kind, const std::set<std::string>& listed)
{
    std::set<std::string> kept;
    // The listed ids are canonicalized too, so a listed "0042" keeps a stored 42.
    for (const std::string& id : listed)
        kept.insert(canonicalId(id));
    store::NoteTables notes(run.archive, kind);
    // Every deletion in the loop below falls under this one CommitOnExit, held until the function
    // returns.
    store::Archive::CommitOnExit commit(run.archive);
    for (const store::Value& id : notes.noteIds(run.settings.userIdReal)) {
        // Rows without an id name no item the service could list.
        if (!id)
            notes.removeRowsWithoutId(run.settings.userIdReal);
        else if (kept.count(canonicalId(*id)) == 0)
            removeItemRows(run, kind, *id, true);
    }
}

} // namespace kelvara::engine
