#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/run_context.h"
#include "service/http_client.h"

// The article stage's own pieces, shared by the list sync, the download and the
// resource fetch. Not used outside the engine.
namespace kelvara::engine {

// One "article" element of a list page with the paths derived from it. Folders end in "/".
struct ArticleItem {
    std::string id;
    std::string title;
    std::string createDate;
    std::string categoryId;
    std::string artType;
    std::string baseName;
    std::string monthFolder;
    std::string articleFolder;
    std::string imageFolder;
    std::string documentFolder;
    std::string filePath; // the article's HTML file
};

// "0", "1", "2", "7" and "8" carry pictures; every other type an attached document.
bool isImageKind(const std::string& artType);

// The title made into a file base name: entities and blanks to "_", CleanFileName,
// and never a path of its own.
std::string articleBaseName(const std::string& title);

// Fills the derived fields of `item` (id, title, date and type already set) below `saveRoot`.
void deriveArticlePaths(ArticleItem& item, const std::string& saveRoot);

// Folds every "//" into "/".
std::string foldSeparators(std::string path);

// True when the free space where `path` goes is at least 1 MiB; otherwise stops the run
// for lack of disk space (TForm17, run flag cleared, stop answer "2") and returns false.
bool ensureDiskSpace(RunContext& run, const std::string& path);

// The current UTC date as yyyy-mm-dd.
std::string utcDateText();

// Where the network answers of one article come from: fetched on the spot (one fetch at
// a time) or fetched ahead by the workers of an ArticlePrefetch. Everything else of an
// article (statements, file names, files) stays on the run's thread.
class ArticleSource {
public:
    virtual ~ArticleSource() = default;
    // The content answer, converted to UTF-8. Throws when the request failed.
    virtual std::string content() = 0;
    // Leaves the body of the n-th resource (from 1), `url`, in the file `part` and returns
    // its first bytes. Throws when the fetch failed; a partial file may remain.
    virtual std::string resource(int n, const std::string& url, const std::string& part) = 0;
};

// A client for the run's requests: a stop by the user ends the transfer in progress at once
// (RunControl::endsTransfers()).
std::unique_ptr<service::HttpClient> runClient(service::HttpClient::Kind kind,
                                               const service::Config& config,
                                               const std::string& userIdReal, long timeoutMs,
                                               const RunControl& control);

// Fetches a resource into `part` on `client` (made by runClient() when empty) as a new client
// would: without the cookies of earlier answers, but on the connection they kept open. A
// failed connection is dropped and the error rethrown. With `held`, a body of at most
// `holdBytes` is kept there instead (see HttpClient::getHeldOrToFile).
service::HttpClient::SavedFile
fetchResourceTo(std::unique_ptr<service::HttpClient>& client, const RunControl& control,
                const service::Config& config, const std::string& userIdReal, long timeoutMs,
                const std::string& url, const std::string& part, std::string* held = nullptr,
                std::size_t holdBytes = 0);

// The resource bodies one fetcher keeps in memory: up to 1 MiB each and 8 MiB in all, so
// that its workers go on to their next fetch at once and the run's thread, which mostly
// waits for them, writes their files. Anything beyond streams to its file. Thread-safe.
class HeldBodies {
public:
    // Fetches as fetchResourceTo() does; a body that fits is left in `body` and no file is
    // made. Throws what the fetch throws.
    service::HttpClient::SavedFile fetch(std::unique_ptr<service::HttpClient>& client,
                                         const RunControl& control, const service::Config& config,
                                         const std::string& userIdReal, long timeoutMs,
                                         const std::string& url, const std::string& part,
                                         std::optional<std::string>& body);
    // Writes a kept body to `part` (nothing when there is none) and gives its memory back.
    // Throws when the file cannot be written.
    void writeOut(std::optional<std::string>& body, const std::string& part);
    // Gives a kept body's memory back unwritten.
    void drop(std::optional<std::string>& body);

private:
    std::mutex m_mutex;
    std::size_t m_bytes = 0; // kept, and reserved by fetches in transfer
};

// The temporary file in which the n-th resource of an article arrives; the process's tag
// in its name keeps two programs writing into one folder apart.
std::string resourcePartPath(const ArticleItem& item, const std::string& folder, int n);

// Removes the temporary files of `item` (article file and resources) that this process or
// one that is gone left behind; those of a program that still runs stay. Never throws.
void removeLeftoverParts(const ArticleItem& item);

// Removes the temporary files that processes which are gone left in the folders of a month.
// Never throws.
void removeStaleParts(const std::string& monthFolder);

// The folder that takes an article's resources: images or its document.
const std::string& resourceFolder(const ArticleItem& item);

// Part of the article stage: fetches one article and records its outcome. True when it
// ended without error (file written, or the disk-space stop) or a stop cut it short (it
// stays to be fetched); false when the failure was recorded. Throws only when recording
// the failure fails, and a FatalError of the archive.
bool downloadArticle(RunContext& run, const ArticleItem& item, ArticleSource& source);

// Fetches the resources listed in `block`, saves them beside the article and returns
// `content` with the links of the saved ones rewritten.
std::string fetchResources(RunContext& run, const ArticleItem& item, std::string block,
                           const std::string& documentFileName, const std::string& countText,
                           std::string content, ArticleSource& source);

} // namespace kelvara::engine
