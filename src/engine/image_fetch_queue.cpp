#include "engine/image_fetch_queue.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include "engine/article_stage.h"
#include "service/http_client.h"
#include "text/error.h"

namespace fs = std::filesystem;

namespace kelvara::engine {

namespace {

// How often the run's thread pumps events while it waits for a fetch.
constexpr auto kPumpInterval = std::chrono::milliseconds(100);

} // namespace

ImageFetchQueue::ImageFetchQueue(const RunContext& run, int jobs)
    : m_config(run.config), m_userIdReal(run.settings.userIdReal),
      m_timeoutMs(run.settings.timeoutMs), m_control(run.control)
{
    for (int i = 0; i < std::max(jobs, 1); ++i)
        m_workers.emplace_back([this] { work(); });
}

ImageFetchQueue::~ImageFetchQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_work.notify_all();
    for (auto& worker : m_workers)
        worker.join();
    for (const Fetch& job : m_fetches) {
        if (job.started && !job.taken)
            ignoreFailure([&] { fs::remove(job.file); });
    }
}

std::size_t ImageFetchQueue::add(const std::string& address, const std::string& file)
{
    std::size_t number = 0;
    {
        std::lock_guard lock(m_mutex);
        number = m_fetches.size();
        Fetch job;
        job.address = address;
        job.file = file;
        m_fetches.push_back(std::move(job));
    }
    m_work.notify_one();
    return number;
}

ImageFetchQueue::Result ImageFetchQueue::take(RunContext& run, std::size_t number)
{
    Fetch& job = m_fetches[number];
    bool started = false;
    while (true) {
        {
            std::unique_lock lock(m_mutex);
            if (m_done.wait_for(lock, kPumpInterval, [&] { return job.done; })) {
                started = job.started;
                job.started = true;
                break;
            }
        }
        run.pump();
    }
    // Workers never come back to a done fetch, so this thread may make it alone.
    if (!started) {
        std::unique_ptr<service::HttpClient> client;
        fetch(job, client);
    }
    std::optional<std::string> body;
    Result result;
    {
        std::lock_guard lock(m_mutex);
        job.taken = true;
        body = std::exchange(job.body, std::nullopt);
        result = job.result;
    }
    try {
        m_held.writeOut(body, job.file);
    } catch (const std::exception&) {
        ignoreFailure([&] { fs::remove(job.file); });
        result = {};
        result.failed = true;
    }
    return result;
}

void ImageFetchQueue::work()
{
    // One connection for this worker's fetches; a failed one is not used again.
    std::unique_ptr<service::HttpClient> client;
    while (true) {
        Fetch* job = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [&] { return m_ending || m_next < m_fetches.size(); });
            if (m_ending)
                return;
            job = &m_fetches[m_next++];
            // Fetches are picked in queue order, so a stop leaves every later one unstarted.
            job->started = !m_control.stopConfirmed() && m_control.running();
        }
        if (job->started)
            fetch(*job, client);
        {
            std::lock_guard lock(m_mutex);
            job->done = true;
        }
        m_done.notify_all();
    }
}

void ImageFetchQueue::fetch(Fetch& job, std::unique_ptr<service::HttpClient>& client)
{
    // Address and file are not written after add(), so they are read without the lock.
    Result result;
    std::optional<std::string> body;
    try {
        auto saved = m_held.fetch(client, m_control, m_config, m_userIdReal, m_timeoutMs,
                                  job.address, job.file, body);
        result.size = saved.size;
        result.head = std::move(saved.head);
    } catch (const std::exception&) {
        result = {};
        result.failed = true;
        std::error_code ec;
        fs::remove(job.file, ec);
    }
    std::lock_guard lock(m_mutex);
    job.result = result;
    job.body = std::move(body);
}

} // namespace kelvara::engine
