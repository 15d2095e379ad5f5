/*
 * Downloads an article's resources one URL at a time. Each resource goes into a temporary part
 * file. Once its type is known from its first bytes and the disk has room, the part file is
 * renamed to its final name. Each saved resource's URL in the content is replaced with a relative
 * link into the image or document folder, and the file is recorded with its digest and size. The
 * run is pumped between steps so a pause or stop can take effect. A confirmed stop, the end of the
 * URL list or a failed disk-space check ends the loop.
 */
#include <filesystem>
#include <optional>

#include "engine/resource_fetch.h"

#include "engine/backup_paths.h"
#include "engine/disk_guard.h"
#include "engine/resource_type.h"
#include "engine/written_files.h"
#include "service/article_docs.h"
#include "text/error.h"
#include "text/file_io.h"
#include "text/helpers.h"

namespace fs = std::filesystem;

namespace kelvara::engine {

namespace {

// Every occurrence, left to right; a link never re-forms the URL.
std::string replaceEvery(const std::string& text, const std::string& from, const std::string& to)
{
    // An empty pattern would match at every position without advancing, so the text comes back
    // unchanged instead.
    if (from.empty())
        return text;
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const auto hit = text.find(from, pos);
        if (hit == std::string::npos)
            break;
        // Copies the text between the previous match's end and this hit: replacing "ab" with "Z"
        // in "xabyab" appends "x", "Z", "y", "Z" and then the empty tail, giving "xZyZ".
        out.append(text, pos, hit - pos);
        out += to;
        // Searching resumes past the whole match, so overlapping occurrences such as "aa" in "aaa"
        // are replaced once.
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

} // namespace

std::string resourcePartPath(const ArticleItem& item, const std::string& folder, int n)
{
    // The folder is joined without adding a separator: folder "img/", id "42" and n 3 give
    // "img/.42_<tag>_3.part".
    return folder + "." + item.id + "_" + text::processTag() + "_" + std::to_string(n) + ".part";
}

const std::string& resourceFolder(const ArticleItem& item)
{
    // Returns a reference into `item`, valid only while the item lives.
    return isImageKind(item.artType) ? item.imageFolder : item.documentFolder;
}

std::string fetchResources(RunContext& run, const ArticleItem& item, std::string block,
                           const std::string& documentFileName, const std::string& countText,
                           std::string content, ArticleSource& source)
{
    const bool images = isImageKind(item.artType);
    const std::string& folder = resourceFolder(item);
    const std::string prefix = images ? "../Image/" : "../Document/";
    const std::string documentBase = fs::path(item.filePath).stem().string();
    std::error_code ec;
    // With an error code, an already existing folder is not an error.
    fs::create_directories(folder, ec);
    if (ec)
        throw Error("Cannot create the folder " + folder + ": " + ec.message());

    int n = 0;
    while (true) {
        // Tested before each URL, so a confirmed stop ends the loop between resources and never
        // inside one.
        if (run.stopConfirmed())
            break;
        run.pump();
        const auto url = service::takeResourceUrl(block);
        if (!url)
            break;
        // Counts every URL taken, skipped and failed ones included, so the numbers in part and
        // image names follow the URL's position in the block.
        ++n;
        // A document article's later resources must not overwrite its first one.
        std::string base = images ? item.id + "_" + std::to_string(n) : documentBase;
        // Image id "42" gives "42_1", "42_2"; document base "report" gives "report", "report_2",
        // "report_3".
        if (!images && n >= 2)
            base.append("_").append(std::to_string(n));
        run.pump();
        run.status("正在下载文章[" + std::to_string(run.articles.counter) + "]" + item.title +
                   " ( 正在下载图片：第" + std::to_string(n) + "个/ 共" + countText + "个)");
        run.pump();

        const std::string part = resourcePartPath(item, folder, n);
        std::optional<std::string> saved; // the file, once it has its final name
        FetchedResource fetched;
        try {
            fetched = source.resource(n, *url, part);
            run.pump();
            std::string type = recogniseType(fetched.head);
            if (!images)
                type = documentType(type, documentFileName);
            // An unrecognised or empty resource is dropped, and its URL stays in the content as it
            // was.
            if (!isSavable(type)) {
                ignoreFailure([&] { fs::remove(part); });
                continue;
            }
            const std::string name = text::SafePathPart(base + extensionFor(type));
            const std::string file = folder + name;
            // A failed space check ends the whole loop, not only this resource, after deleting its
            // part file.
            if (!ensureDiskSpace(run, file)) {
                ignoreFailure([&] { fs::remove(part); });
                break;
            }
            fs::rename(part, file);
            saved = file;
            run.pump();
            // A "#", "?" or quote in a document's name would otherwise end its link early.
            content = replaceEvery(content, *url, prefix + linkOf(name));
        } catch (const std::exception&) {
            // Any failure before the rename deletes the part file and moves on to the next URL,
            // leaving that URL's link unchanged.
            ignoreFailure([&] { fs::remove(part); });
        }
        // Recording happens outside the try, so only files that reached their final name are
        // noted, and a failure while recording is not swallowed by the catch above.
        if (saved)
            noteWrittenFile(run, *saved, fetched.sha256, fetched.size, kArticleFiles, item.id);
    }
    return content;
}

} // namespace kelvara::engine
