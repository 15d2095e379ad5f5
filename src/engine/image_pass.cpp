#include "engine/image_pass.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "engine/disk_guard.h"
#include "engine/essay_folders.h"
#include "engine/image_fetch_queue.h"
#include "engine/item_rows.h"
#include "engine/resource_type.h"
#include "engine/written_files.h"
#include "service/client_api.h"
#include "store/file_digests.h"
#include "store/picture_validators.h"
#include "text/error.h"
#include "text/file_io.h"
#include "text/helpers.h"

namespace kelvara::engine {

namespace fs = std::filesystem;

namespace {

struct PendingImage {
    std::string rowId; // the row's rowid: whether the update reached it
    std::string id;
    std::string location;
    std::string createDate;
};

// One image the pass tries, with the places it derives from its row.
struct Visit {
    PendingImage row;
    std::string address;
    std::string folder;
    std::string base;
    std::string fallback;
    std::string part;
    bool queued = false; // false: the folder is missing, nothing is fetched
    std::string folderError;
    std::size_t fetch = 0;
    std::optional<std::string> kept; // the copy in the backup the fetch asks about
};

std::string lastPart(const std::string& address)
{
    const auto slash = address.rfind('/');
    return slash == std::string::npos ? address : address.substr(slash + 1);
}

// The pending rows in the order the pass takes them. A row whose item and location an
// earlier row shares is left out: the update of that earlier row marks it too.
std::deque<PendingImage> pendingRows(RunContext& run, const ImagePassKind& kind)
{
    std::deque<PendingImage> pending;
    std::set<std::pair<std::string, std::string>> seen;
    for (const store::PendingImage& row :
         store::NoteTables(run.archive, kind.rows).pendingImages(run.settings.userIdReal)) {
        PendingImage image{row.rowId, row.noteId.value_or(""), row.url.value_or(""),
                           row.createDate};
        // Rows the update cannot reach (a null id or location) are tried like any other.
        if (row.noteId && row.url && !seen.insert({image.id, image.location}).second)
            continue;
        pending.push_back(std::move(image));
    }
    return pending;
}

constexpr const char* kPartPrefix = ".kelvara-image-";

// The copy of the picture an earlier run saved, when the file still holds what was written:
// only then is the service asked whether it changed. A damaged or missing file is fetched
// whole.
std::optional<ImageFetchQueue::Kept> keptCopy(RunContext& run, store::PictureValidators* validators,
                                              const ImagePassKind& kind, const PendingImage& row)
{
    if (validators == nullptr || run.digests == nullptr)
        return std::nullopt;
    const auto validator = validators->find(kind.rows, row.id, row.location);
    if (!validator)
        return std::nullopt;
    const auto recorded = run.digests->stillMatching(validator->path);
    if (!recorded)
        return std::nullopt;
    return ImageFetchQueue::Kept{validator->path, recorded->sha256, validator->etag};
}

Visit prepareVisit(RunContext& run, const ImagePassKind& kind, PendingImage row,
                   ImageFetchQueue& queue, std::size_t number, std::set<std::string>& swept,
                   store::PictureValidators* validators)
{
    Visit visit;
    visit.address = service::api::imageFetchAddress(run.config, row.location);
    visit.base = monthPath(run.settings.saveRoot, row.createDate, kind.folderName);
    visit.folder = monthFolder(run.settings.saveRoot, row.createDate, kind.folderName);
    visit.fallback = visit.base + text::SafePathPart(lastPart(visit.address));
    std::error_code ec;
    fs::create_directories(visit.folder, ec);
    if (ec)
        visit.folderError = "Cannot create the folder " + visit.folder + ": " + diskErrorText(ec);
    if (fs::is_directory(visit.folder, ec)) {
        // What killed runs left here, once per folder and pass.
        if (swept.insert(visit.folder).second)
            text::removeStaleTemporaries(visit.folder, kPartPrefix, '-', ".part", true);
        // Hidden, tagged and numbered, so that fetches in flight, of this program or another,
        // never share a file or a final name.
        visit.part = (fs::path(visit.folder) /
                      (kPartPrefix + text::processTag() + "-" + std::to_string(number) + ".part"))
                         .string();
        auto kept = keptCopy(run, validators, kind, row);
        if (kept)
            visit.kept = kept->path;
        visit.fetch = queue.add(visit.address, visit.part, std::move(kept));
        visit.queued = true;
    } else if (visit.folderError.empty()) {
        visit.folderError = "Cannot create the folder " + visit.folder;
    }
    visit.row = std::move(row);
    return visit;
}

// Renames the fetched file once its type is known, so no half-written file ever carries a
// final name. Returns the path to record, or nullopt when no file was saved; `failure` then
// says why.
std::optional<std::string> placeImage(const Visit& visit, const ImageFetchQueue::Result& result,
                                      int& fileNumber, std::string& failure)
{
    const std::string& part = visit.part;
    std::error_code ec;
    if (result.failed || result.size == 0) {
        fs::remove(part, ec);
        failure = "Picture " + visit.address + ": " +
                  (result.failed ? result.error : std::string("the answer was empty"));
        return std::nullopt;
    }
    std::string target = visit.fallback;
    const std::string type = recogniseType(result.head);
    if (isSavable(type)) {
        target = visit.base + text::SafePathPart(text::SafePathPart(visit.row.id) + "_" +
                                                 std::to_string(fileNumber) + extensionFor(type));
        ++fileNumber;
    }
    if (result.notModified && visit.kept) {
        // Unchanged: the same bytes under the same name stay as they are; under another name
        // (the numbering moved) they are copied there as a download would have written them.
        if (store::digestKey(*visit.kept) == store::digestKey(target))
            return target;
        fs::copy_file(*visit.kept, part, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            failure = "Picture " + visit.address + ": cannot be saved as " + target + ": " +
                      diskErrorText(ec);
            fs::remove(part, ec);
            return std::nullopt;
        }
    }
    fs::rename(part, target, ec);
    if (ec) {
        failure = "Picture " + visit.address + ": cannot be saved as " + target + ": " +
                  diskErrorText(ec);
        fs::remove(part, ec);
        return std::nullopt;
    }
    return target;
}

} // namespace

Tally runImagePass(RunContext& run, const ImagePassKind& kind)
{
    store::NoteTables tables(run.archive, kind.rows);
    const int jobs = std::max(run.settings.jobs, 1);
    const std::size_t window = static_cast<std::size_t>(jobs) * 2;
    int imageNumber = 0;
    int fileNumber = 1;
    Tally tally;
    // A failing select or update ends the pass; the rows it did not reach stay pending.
    ignoreFailure([&] {
        std::deque<PendingImage> rows = pendingRows(run, kind);
        std::optional<store::PictureValidators> validators;
        if (run.digests)
            validators.emplace(run.archive);
        ImageFetchQueue queue(run.fetchPool());
        std::deque<Visit> ahead;
        std::size_t queued = 0;
        std::set<std::string> swept;
        std::set<std::string> placed; // the files this pass saved, by digestKey()
        auto fillWindow = [&] {
            while (ahead.size() < window && !rows.empty() && run.running() &&
                   !run.stopConfirmed()) {
                ahead.push_back(prepareVisit(run, kind, std::move(rows.front()), queue, queued++,
                                             swept, validators ? &*validators : nullptr));
                rows.pop_front();
            }
        };
        fillWindow();
        while (!ahead.empty() && run.running() && !run.stopConfirmed()) {
            Visit visit = std::move(ahead.front());
            ahead.pop_front();

            ++imageNumber;
            run.status(kind.statusPrefix + std::to_string(imageNumber) + "个");
            run.pump();
            std::optional<std::string> target;
            std::string failure = "Picture " + visit.address + ": " + visit.folderError;
            if (visit.queued) {
                auto result = queue.take(visit.fetch);
                // A kept copy that this pass wrote over (the numbering moved) no longer holds
                // the picture the service said is unchanged.
                if (result.notModified && placed.count(store::digestKey(*visit.kept)) != 0) {
                    visit.kept.reset();
                    result = queue.fetchWhole(visit.fetch);
                }
                target = placeImage(visit, result, fileNumber, failure);
                if (target) {
                    placed.insert(store::digestKey(*target));
                    noteWrittenFile(run, *target, result.sha256, result.size, kind.fileKind,
                                    visit.row.id);
                    if (validators)
                        validators->remember(kind.rows, visit.row.id, visit.row.location,
                                             {*target, result.etag});
                }
            }
            if (target)
                ++tally.done;
            else
                tally.fail(failure);
            run.pump();

            // No row is marked downloaded without its file: one whose fetch or file failed
            // stays pending, with its reason, and the pass goes on with the next.
            const std::string& uid = run.settings.userIdReal;
            const store::FailureKind failed = pictureFailureKind(kind.rows);
            if (target) {
                {
                    // The picture's row and its digest in one commit.
                    store::Archive::CommitOnExit commit(run.archive);
                    recordWrittenFiles(run);
                    tables.markImageDone(visit.row.id, visit.row.location, *target);
                    run.failures.clear(uid, failed, visit.row.id, visit.row.location);
                }
                // A row the update could not reach would come back for ever.
                if (tables.stillPending(visit.row.rowId))
                    break;
            } else if (!run.stopConfirmed()) { // a stop's cut transfer is no failure of its own
                run.failures.record(uid, failed, visit.row.id, visit.row.location, failure);
            }
            fillWindow();
        }
    });
    return tally;
}

} // namespace kelvara::engine
