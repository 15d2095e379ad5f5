#include "engine/image_fetch_queue.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "service/http_client.h"
#include "text/error.h"

namespace fs = std::filesystem;

namespace kelvara::engine {

namespace {

struct Fetch {
    std::string address;
    std::string file;
    std::optional<ImageFetchQueue::Kept> kept;
    bool started = false;
    bool done = false;
    bool taken = false;
    ImageFetchQueue::Result result;
    std::optional<std::string> body; // kept in memory; its file is written by take()
};

// The time of a file as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), whatever the locale.
std::string httpDateOf(const fs::path& file)
{
    const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(file));
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::seconds>(written));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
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
    in.read(head, sizeof head);
    if (in.bad())
        throw Error("Could not read the file " + kept.path);
    result.head.assign(head, static_cast<std::size_t>(in.gcount()));
    result.size = fs::file_size(kept.path);
    result.sha256 = kept.sha256;
    result.notModified = true;
}

// Fetches `job` into its file on `client`; a failed fetch leaves no file.
void fetchInto(HeldBodies& held, const FetchPool& pool, const Fetch& job,
               std::unique_ptr<service::HttpClient>& client, ImageFetchQueue::Result& result,
               std::optional<std::string>& body)
{
    try {
        std::optional<service::HttpClient::Conditions> ifChanged;
        if (job.kept)
            ifChanged = service::HttpClient::Conditions{job.kept->etag, httpDateOf(job.kept->path)};
        auto saved = held.fetch(client, pool.backoff(), pool.config(), pool.userIdReal(),
                                pool.timeoutMs(), job.address, job.file, pool.digests(), body,
                                ifChanged ? &*ifChanged : nullptr);
        result.etag = std::move(saved.etag);
        if (saved.notModified) {
            if (result.etag.empty())
                result.etag = job.kept->etag;
            takeKeptCopy(*job.kept, result);
            return;
        }
        result.size = saved.size;
        result.head = std::move(saved.head);
        result.sha256 = std::move(saved.sha256);
    } catch (const std::exception& e) {
        result = {};
        result.failed = true;
        result.error = e.what();
        std::error_code ec;
        fs::remove(job.file, ec);
    }
}

// Hands the fetched file to the caller: a body kept in memory is written out now.
ImageFetchQueue::Result handOver(FetchPool& pool, Fetch& job)
{
    std::optional<std::string> body;
    ImageFetchQueue::Result result = pool.locked([&] {
        job.taken = true;
        body = std::exchange(job.body, std::nullopt);
        return job.result;
    });
    try {
        pool.held().writeOut(body, job.file);
    } catch (const std::exception& e) {
        ignoreFailure([&] { fs::remove(job.file); });
        result = {};
        result.failed = true;
        result.error = e.what();
    }
    return result;
}

} // namespace

// What the jobs publish under the pool's lock.
struct ImageFetchQueue::State {
    std::deque<Fetch> fetches; // by number; never shrinks while jobs may run
    int inFlight = 0;
    bool closing = false; // the queue goes away: jobs not begun are dropped
};

class ImageFetchQueue::ImageJob : public FetchPool::Job {
public:
    ImageJob(FetchPool& pool, std::shared_ptr<State> state, std::size_t number)
        : m_pool(pool), m_state(std::move(state)), m_number(number)
    {
    }

    bool begin(bool stopped) override
    {
        if (m_state->closing)
            return false;
        // Under the lock: the pass may be adding to the list meanwhile.
        m_fetch = &m_state->fetches[m_number];
        if (stopped) {
            m_fetch->done = true; // not started: take() makes it if it still wants it
            return false;
        }
        m_fetch->started = true;
        ++m_state->inFlight;
        return true;
    }

    void fetch(FetchPool::Connections& connections) noexcept override
    {
        // Address and file are not written after add(), so they are read without the lock.
        fetchInto(m_pool.held(), m_pool, *m_fetch, connections.resource, m_result, m_body);
    }

    bool end(FetchPool&) override
    {
        m_fetch->result = std::move(m_result);
        m_fetch->body = std::move(m_body);
        m_fetch->done = true;
        --m_state->inFlight;
        return true;
    }

private:
    FetchPool& m_pool;
    std::shared_ptr<State> m_state;
    std::size_t m_number;
    Fetch* m_fetch = nullptr; // stays put: the list only grows at its end
    Result m_result;
    std::optional<std::string> m_body;
};

ImageFetchQueue::ImageFetchQueue(FetchPool& pool) : m_pool(pool), m_state(std::make_shared<State>())
{
}

ImageFetchQueue::~ImageFetchQueue()
{
    m_pool.locked([&] { m_state->closing = true; });
    m_pool.waitFor([&] { return m_state->inFlight == 0; });
    m_pool.locked([&] {
        for (Fetch& job : m_state->fetches) {
            if (job.started && !job.taken) {
                m_pool.held().drop(job.body);
                ignoreFailure([&] { fs::remove(job.file); });
            }
        }
    });
}

std::size_t ImageFetchQueue::add(const std::string& address, const std::string& file,
                                 std::optional<Kept> kept)
{
    const std::size_t number = m_pool.locked([&] {
        Fetch job;
        job.address = address;
        job.file = file;
        job.kept = std::move(kept);
        m_state->fetches.push_back(std::move(job));
        return m_state->fetches.size() - 1;
    });
    m_pool.submit({m_pool.nextTicket(), 0}, std::make_unique<ImageJob>(m_pool, m_state, number));
    return number;
}

ImageFetchQueue::Result ImageFetchQueue::take(std::size_t number)
{
    m_pool.waitFor([&] { return m_state->fetches[number].done; });
    Fetch& job = m_state->fetches[number];
    // Workers never come back to a done fetch, so this thread may make it alone.
    const bool started = m_pool.locked([&] { return std::exchange(job.started, true); });
    if (!started) {
        std::unique_ptr<service::HttpClient> client;
        Result result;
        std::optional<std::string> body;
        fetchInto(m_pool.held(), m_pool, job, client, result, body);
        m_pool.locked([&] {
            job.result = std::move(result);
            job.body = std::move(body);
        });
    }
    return handOver(m_pool, job);
}

ImageFetchQueue::Result ImageFetchQueue::fetchWhole(std::size_t number)
{
    Fetch& job = m_state->fetches[number];
    std::unique_ptr<service::HttpClient> client;
    Result result;
    std::optional<std::string> body;
    job.kept.reset(); // workers are done with it: take() came first
    fetchInto(m_pool.held(), m_pool, job, client, result, body);
    m_pool.locked([&] {
        job.result = std::move(result);
        job.body = std::move(body);
    });
    return handOver(m_pool, job);
}

} // namespace kelvara::engine
