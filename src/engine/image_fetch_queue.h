#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/article_stage.h"
#include "engine/run_context.h"

namespace kelvara::engine {

// Fetches the images of an image pass into temporary files, `jobs` at a time, each worker
// on one connection whose cookies are forgotten before every fetch. It touches only the
// network, memory and those files (small ones are written by take()); the pass takes the results in
// the order it queued them. No worker starts a fetch once the run is stopped; one the pass then
// still takes is made on the pass's thread, as it would have been without fetching ahead.
class ImageFetchQueue {
public:
    struct Result {
        bool failed = false;     // the fetch failed; the file is gone
        std::uintmax_t size = 0; // bytes in the file
        std::string head;        // its first bytes
    };

    ImageFetchQueue(const RunContext& run, int jobs);
    // Waits for the fetches in transfer and removes every file no one took.
    ~ImageFetchQueue();
    ImageFetchQueue(const ImageFetchQueue&) = delete;
    ImageFetchQueue& operator=(const ImageFetchQueue&) = delete;

    // Queues the fetch of `address` into `file`; returns its number, from 0 in call order.
    std::size_t add(const std::string& address, const std::string& file);

    // Waits for the fetch, pumping events, or makes it when no worker started it; the file
    // then belongs to the caller.
    Result take(RunContext& run, std::size_t number);

private:
    struct Fetch {
        std::string address;
        std::string file;
        bool started = false;
        bool done = false;
        bool taken = false;
        Result result;
        std::optional<std::string> body; // kept in memory; its file is written by take()
    };

    void work();
    void fetch(Fetch& job, std::unique_ptr<service::HttpClient>& client);

    const service::Config m_config;
    const std::string m_userIdReal;
    const long m_timeoutMs;
    RunControl& m_control;

    std::mutex m_mutex;
    std::condition_variable m_work; // a fetch was queued or the workers are to end
    std::condition_variable m_done; // a fetch ended
    std::deque<Fetch> m_fetches;    // by number; never shrinks while workers run
    std::size_t m_next = 0;         // the first fetch no worker has picked
    HeldBodies m_held;
    bool m_ending = false;
    std::vector<std::thread> m_workers;
};

} // namespace kelvara::engine
