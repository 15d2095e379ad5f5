#include "engine/item_rows.h"

#include "text/error.h"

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

} // namespace kelvara::engine
