#include <algorithm>
#include <filesystem>

#include "engine/article_download.h"

#include "engine/disk_guard.h"
#include "engine/resource_fetch.h"
#include "service/article_docs.h"
#include "store/article_table.h"
#include "store/download_log.h"
#include "text/error.h"
#include "text/file_io.h"
#include "text/helpers.h"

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

// The file appears under its final name only when it is complete.
void writeArticleFile(const ArticleItem& item, const std::string& content)
{
    const std::string part =
        item.articleFolder + "." + item.id + "." + text::processTag() + ".html.part";
    text::WriteTextFile(part, content, true);
    std::error_code ec;
    fs::rename(part, item.filePath, ec);
    if (ec) {
        ignoreFailure([&] { fs::remove(part); });
        throw Error("Cannot save the article file " + item.filePath + ": " + ec.message());
    }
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
        const std::string answer = source.content();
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
        if (!ensureDiskSpace(run, item.filePath))
            return true;
        run.pump();
        writeArticleFile(item, content);
        {
            // The log and the status in one commit; nothing waits on the network meanwhile.
            store::Archive::CommitOnExit commit(run.archive);
            store::DownloadLog(run.archive)
                .record(run.settings.loginName, run.settings.userIdReal, text::UtcDateText());
            if (!run.stopConfirmed()) {
                // A failed success update leaves status 0: the next resume fetches it again.
                ignoreFailure([&] {
                    store::ArticleTable(run.archive)
                        .markDownloaded(item.id, item.filePath, text::UtcDateText(), content);
                    ++run.articles.tally.done;
                });
            }
        }
        run.pump();
        ++run.articles.counter;
        return true;
    } catch (const FatalError&) {
        removeLeftoverParts(item);
        throw;
    } catch (const std::exception&) {
        removeLeftoverParts(item);
        // A transfer cut short by a stop: the article stays to be fetched, as after any stop.
        if (run.control.endsTransfers())
            return true;
        ++run.articles.tally.failed;
        store::ArticleTable(run.archive).markFailed(item.id, text::UtcDateText());
        ++run.articles.counter;
        return false;
    }
}

} // namespace kelvara::engine
