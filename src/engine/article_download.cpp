#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "engine/article_download.h"

#include "engine/disk_guard.h"
#include "engine/resource_fetch.h"
#include "engine/written_files.h"
#include "service/article_docs.h"
#include "store/article_table.h"
#include "store/download_log.h"
#include "text/error.h"
#include "text/file_io.h"
#include "text/helpers.h"
#include "text/sha256.h"

namespace fs = std::filesystem;

namespace kelvara::engine {

namespace {

bool allDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether `name` is an article's temporary file (of article `id`, or of any when empty)
// that may go: one of a process that is gone, of this process when `own`, or an older
// version's name without a tag. The names: ".<id>.<tag>.html.part" and
// ".<id>_<tag>_<n>.part"; older versions wrote ".<id>.html.part" and ".<id>_<n>.part".
bool isRemovablePart(std::string_view name, std::string_view id, bool own)
{
    constexpr std::string_view kEnd = ".part";
    if (name.size() < 1 + kEnd.size() || name.front() != '.' || !name.ends_with(kEnd))
        return false;
    std::string_view rest = name.substr(1, name.size() - 1 - kEnd.size());
    const std::size_t idEnd = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (idEnd == 0 || (!id.empty() && rest.substr(0, idEnd) != id))
        return false;
    rest.remove_prefix(idEnd);
    if (rest == ".html")
        return true;
    if (rest.empty() || (rest.front() != '.' && rest.front() != '_'))
        return false;
    const char separator = rest.front();
    rest.remove_prefix(1);
    const std::size_t tagEnd = rest.find(separator);
    if (tagEnd == std::string_view::npos)
        return separator == '_' && allDigits(rest);
    const std::string_view tag = rest.substr(0, tagEnd);
    if (!allDigits(tag))
        return false;
    return (own && tag == text::processTag()) || text::isStaleTag(tag);
}

void removeParts(const std::string& folder, std::string_view id, bool own)
{
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code removeEc;
        if (isRemovablePart(it->path().filename().string(), id, own))
            fs::remove(it->path(), removeEc);
    }
}

// The file appears under its final name only when it is complete. Returns what it holds
// when the run keeps digests.
text::FileDigest writeArticleFile(const RunContext& run, const ArticleItem& item,
                                  const std::string& content)
{
    const std::string part =
        item.articleFolder + "." + item.id + "." + text::processTag() + ".html.part";
    // Not written whole in either mode (a full disk, say): a part file must not become the
    // article.
    if (text::WriteTextFile(part, content, true) != 1) {
        const int err = errno;
        ignoreFailure([&] { fs::remove(part); });
        throw Error("Cannot write the article file " + item.filePath + ": " +
                    (err != 0 ? diskErrorText(std::error_code(err, std::generic_category()))
                              : std::string("it was not written whole")));
    }
    text::FileDigest written;
    if (run.digests) {
        text::Sha256 digest;
        digest.add(text::kUtf8Bom);
        digest.add(content);
        written = {digest.finish(), text::kUtf8Bom.size() + content.size()};
    }
    std::error_code ec;
    fs::rename(part, item.filePath, ec);
    if (ec) {
        ignoreFailure([&] { fs::remove(part); });
        throw Error("Cannot save the article file " + item.filePath + ": " + diskErrorText(ec));
    }
    return written;
}

} // namespace

// A run killed in the middle of this article may have left its temporary files behind;
// a failed attempt must not keep them for ever.
void removeLeftoverParts(const ArticleItem& item)
{
    removeParts(resourceFolder(item), item.id, true);
    removeParts(item.articleFolder, item.id, true);
}

void removeStaleParts(const std::string& monthFolder)
{
    for (const char* folder : {"Article/", "Image/", "Document/"})
        removeParts(monthFolder + folder, {}, false);
}

bool downloadArticle(RunContext& run, const ArticleItem& item, ArticleSource& source)
{
    run.pump();
    run.host.setCurrentTitle(item.title);
    try {
        run.pump();
        run.status("正在下载文章[" + std::to_string(run.articles.counter) + "]" + item.title);
        run.pump();
        std::string answer;
        try {
            answer = source.content();
        } catch (const std::exception& e) {
            throw Error(std::string("The article's content: ") + e.what());
        }
        run.pump();
        run.pump();
        const auto document = service::readContentDocument(answer);
        run.pump();
        store::ArticleTable(run.archive).setAbstract(item.id, document.abstract);
        run.pump();

        std::string content = item.artType == "9" ? "视频格式不支持下载" : document.content;
        if (!document.resourceBlock.empty())
            content = fetchResources(run, item, document.resourceBlock, document.documentFileName,
                                     document.resourceCountText, std::move(content), source);

        ignoreFailure(
            [&] { fs::remove(item.monthFolder + fs::path(item.filePath).filename().string()); });
        if (!ensureDiskSpace(run, item.filePath)) {
            recordWrittenFiles(run); // its resources are saved all the same
            return true;
        }
        run.pump();
        const text::FileDigest written = writeArticleFile(run, item, content);
        noteWrittenFile(run, item.filePath, written.sha256, written.size, kArticleFiles, item.id);
        {
            // The log, the status and the digests in one commit; nothing waits on the network
            // meanwhile.
            store::Archive::CommitOnExit commit(run.archive);
            recordWrittenFiles(run);
            store::DownloadLog(run.archive)
                .record(run.settings.loginName, run.settings.userIdReal, text::UtcDateText());
            if (!run.stopConfirmed()) {
                // A failed success update leaves status 0: the next resume fetches it again.
                ignoreFailure([&] {
                    store::ArticleTable(run.archive)
                        .markDownloaded(item.id, item.filePath, text::UtcDateText(), content);
                    ++run.articles.tally.done;
                    run.failures.clear(run.settings.userIdReal, store::FailureKind::Article,
                                       item.id);
                });
            }
        }
        run.pump();
        ++run.articles.counter;
        return true;
    } catch (const FatalError&) {
        removeLeftoverParts(item);
        throw;
    } catch (const std::exception& e) {
        removeLeftoverParts(item);
        // A stop cut it short (a transfer ended by the stop, or a busy service's wait): the
        // article stays to be fetched, as after any stop.
        if (run.stopConfirmed()) {
            recordWrittenFiles(run); // the resources saved before it
            return true;
        }
        store::Archive::CommitOnExit commit(run.archive);
        recordWrittenFiles(run); // the resources saved before the failure
        recordArticleFailure(run, item, e.what());
        return false;
    }
}

void recordArticleFailure(RunContext& run, const ArticleItem& item, const std::string& reason)
{
    run.articles.tally.fail(reason);
    {
        store::Archive::CommitOnExit transaction(run.archive);
        store::ArticleTable(run.archive).markFailed(item.id, text::UtcDateText());
        run.failures.record(run.settings.userIdReal, store::FailureKind::Article, item.id, "",
                            reason);
    }
    ++run.articles.counter;
}

} // namespace kelvara::engine
