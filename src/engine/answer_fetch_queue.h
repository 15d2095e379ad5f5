#pragma once

#include <memory>
#include <string>

#include "engine/fetch_pool.h"

namespace kelvara::engine {

// A stage's use of the fetch pool for answers of known addresses (list pages): fetched
// ahead, taken by the stage in the order it queued them. An answer no worker began because
// the run was stopped is fetched by take() on the stage's thread, as it would have been
// without fetching ahead.
class AnswerFetchQueue {
public:
    explicit AnswerFetchQueue(FetchPool& pool);
    // Drops the fetches not begun and waits for those in transfer.
    ~AnswerFetchQueue();
    AnswerFetchQueue(const AnswerFetchQueue&) = delete;
    AnswerFetchQueue& operator=(const AnswerFetchQueue&) = delete;

    // Queues the request of `url`; returns its number, from 0 in call order.
    std::size_t add(const std::string& url);
    // The answer's body; throws what the request threw.
    std::string take(std::size_t number);

private:
    struct State;
    class AnswerJob;

    FetchPool& m_pool;
    std::shared_ptr<State> m_state; // shared with the queued jobs, which may outlive this
};

} // namespace kelvara::engine
