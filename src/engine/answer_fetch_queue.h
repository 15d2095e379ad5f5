#pragma once

#include <exception>
#include <string>

#include "engine/ordered_fetches.h"

namespace kelvara::engine {

// A stage's use of the fetch pool for answers of known addresses (list pages): fetched
// ahead, taken by the stage in the order it queued them (see OrderedFetches).
class AnswerFetchQueue {
public:
    explicit AnswerFetchQueue(FetchPool& pool);

    // Queues the request of `url`; returns its number, from 0 in call order.
    std::size_t add(const std::string& url);
    // The answer's body; throws what the request threw.
    std::string take(std::size_t number);

private:
    struct Answer {
        std::string body;
        std::exception_ptr error;
    };

    OrderedFetches<std::string, Answer> m_fetches;
};

} // namespace kelvara::engine
