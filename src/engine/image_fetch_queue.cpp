/*
 * Lets an image pass fetch pictures ahead on the shared fetch pool, through OrderedFetches and
 * each worker's resource connection. On a worker, fetchInto() makes the request conditional when a
 * kept copy exists and fetches through HeldBodies, so a small body may stay in memory. A 304 fills
 * the result from the kept file instead. Any failure is recorded in the result, never thrown, and
 * the part file is removed. On the run's thread, take() and fetchWhole() pass the outcome through
 * handOver(), which writes out a held body before the caller sees the file.
 */
#include "engine/image_fetch_queue.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "service/http_client.h"
#include "text/error.h"

namespace fs = std::filesystem;

namespace kelvara::engine {

namespace {

// The time of a file as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), whatever the locale.
std::string httpDateOf(const fs::path& file)
{
    // Cut to whole seconds, since an HTTP date carries none smaller.
    const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(file));
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::seconds>(written));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Fixed English names rather than strftime(), so the locale never changes the text; tm_wday 0
    // is Sunday and tm_mon 0 is January.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The format gives 29 characters for a four-digit year, so 40 leaves room.
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                  utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

// What a 304 leaves: the kept copy, as if its bytes had come again.
void takeKeptCopy(const ImageFetchQueue::Kept& kept, ImageFetchQueue::Result& result)
{
    std::ifstream in(kept.path, std::ios::binary);
    char head[8];
    // Only a read error throws: a file shorter than 8 bytes just sets eof, and gcount() then gives
    // its length, e.g. a 5-byte head.
    in.read(head, sizeof head);
    if (in.bad())
        throw Error("Could not read the file " + kept.path);
    result.head.assign(head, static_cast<std::size_t>(in.gcount()));
    result.size = fs::file_size(kept.path);
    // The recorded digest stands for the bytes; the file is not read again to hash it.
    result.sha256 = kept.sha256;
    result.notModified = true;
}

// Fetches `job` into its file on `client`; a failed fetch leaves no file.
void fetchInto(FetchPool& pool, const ImageFetchQueue::Request& job,
               std::unique_ptr<service::HttpClient>& client, ImageFetchQueue::Fetched& fetched)
{
    ImageFetchQueue::Result& result = fetched.result;
    try {
        std::optional<service::HttpClient::Conditions> ifChanged;
        if (job.kept)
            ifChanged = service::HttpClient::Conditions{job.kept->etag, httpDateOf(job.kept->path)};
        auto saved = pool.held().fetch(client, pool.backoff(), pool.config(), pool.userIdReal(),
                                       pool.timeoutMs(), job.address, job.file, pool.digests(),
                                       fetched.body, ifChanged ? &*ifChanged : nullptr);
        result.etag = std::move(saved.etag);
        if (saved.notModified) {
            // A 304 without an ETag keeps the kept copy's, so the next run can still ask with it.
            if (result.etag.empty())
                result.etag = job.kept->etag;
            takeKeptCopy(*job.kept, result);
            return;
        }
        result.size = saved.size;
        result.head = std::move(saved.head);
        result.sha256 = std::move(saved.sha256);
    } catch (const std::exception& e) {
        // Clears anything set before the throw, such as the etag.
        result = {};
        result.failed = true;
        result.error = e.what();
        std::error_code ec;
        // The error_code overload keeps cleanup from throwing out of the handler.
        fs::remove(job.file, ec);
    }
}

// Hands the fetched file to the caller: a body kept in memory is written out now.
ImageFetchQueue::Result handOver(FetchPool& pool, const ImageFetchQueue::Request& job,
                                 ImageFetchQueue::Fetched fetched)
{
    try {
        // With no held body, nothing is written and the file the worker streamed stays as it is.
        pool.held().writeOut(fetched.body, job.file,
                             pool.digests() ? &fetched.result.sha256 : nullptr);
    } catch (const std::exception& e) {
        // A half-written file is removed, so a failed result still means no file.
        ignoreFailure([&] { fs::remove(job.file); });
        fetched.result = {};
        fetched.result.failed = true;
        fetched.result.error = e.what();
    }
    return std::move(fetched.result);
}

} // namespace

ImageFetchQueue::ImageFetchQueue(FetchPool& pool)
    : m_pool(pool),
      m_fetches(pool, &FetchPool::Connections::resource,
                [&pool](const Request& job, std::unique_ptr<service::HttpClient>& client,
                        Fetched& fetched) { fetchInto(pool, job, client, fetched); })
{
}

ImageFetchQueue::~ImageFetchQueue()
{
    // For each fetch left over, its held memory is given back and its file removed.
    m_fetches.close();
    m_fetches.forEachLeft([&](const Request& job, Fetched& fetched) {
        m_pool.held().drop(fetched.body);
        ignoreFailure([&] { fs::remove(job.file); });
    });
}

std::size_t ImageFetchQueue::add(const std::string& address, const std::string& file,
                                 std::optional<Kept> kept)
{
    return m_fetches.add(Request{address, file, std::move(kept)});
}

ImageFetchQueue::Result ImageFetchQueue::take(std::size_t number)
{
    Fetched fetched = m_fetches.take(number);
    return handOver(m_pool, m_fetches.request(number), std::move(fetched));
}

ImageFetchQueue::Result ImageFetchQueue::fetchWhole(std::size_t number)
{
    // Without a kept copy, the repeated request is unconditional and brings the whole body.
    Fetched fetched = m_fetches.fetchAgain(number, [](Request& request) { request.kept.reset(); });
    return handOver(m_pool, m_fetches.request(number), std::move(fetched));
}

} // namespace kelvara::engine
