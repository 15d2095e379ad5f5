#include "engine/answer_fetch_queue.h"

#include <deque>
#include <exception>
#include <utility>

#include "service/http_client.h"

namespace kelvara::engine {

namespace {

struct Fetch {
    std::string url;
    bool started = false;
    bool done = false;
    std::string body;
    std::exception_ptr error;
};

// A request on `client` (made when empty; dropped when it fails), waited out by the backoff.
void fetchInto(const FetchPool& pool, std::unique_ptr<service::HttpClient>& client, Fetch& job,
               std::string& body, std::exception_ptr& error)
{
    try {
        body = pool.backoff().send([&] {
            if (!client)
                client = runClient(service::HttpClient::Kind::Request, pool.config(),
                                   pool.userIdReal(), pool.timeoutMs(), pool.control());
            try {
                return client->get(job.url);
            } catch (...) {
                client.reset(); // a connection that failed is not used again
                throw;
            }
        });
    } catch (...) {
        error = std::current_exception();
    }
}

} // namespace

struct AnswerFetchQueue::State {
    std::deque<Fetch> fetches; // by number; never shrinks while jobs may run
    int inFlight = 0;
    bool closing = false;
};

class AnswerFetchQueue::AnswerJob : public FetchPool::Job {
public:
    AnswerJob(FetchPool& pool, std::shared_ptr<State> state, std::size_t number)
        : m_pool(pool), m_state(std::move(state)), m_number(number)
    {
    }

    bool begin(bool stopped) override
    {
        if (m_state->closing)
            return false;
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
        fetchInto(m_pool, connections.request, *m_fetch, m_body, m_error);
    }

    bool end(FetchPool&) override
    {
        m_fetch->body = std::move(m_body);
        m_fetch->error = m_error;
        m_fetch->done = true;
        --m_state->inFlight;
        return true;
    }

private:
    FetchPool& m_pool;
    std::shared_ptr<State> m_state;
    std::size_t m_number;
    Fetch* m_fetch = nullptr;
    std::string m_body;
    std::exception_ptr m_error;
};

AnswerFetchQueue::AnswerFetchQueue(FetchPool& pool)
    : m_pool(pool), m_state(std::make_shared<State>())
{
}

AnswerFetchQueue::~AnswerFetchQueue()
{
    m_pool.locked([&] { m_state->closing = true; });
    m_pool.waitFor([&] { return m_state->inFlight == 0; });
}

std::size_t AnswerFetchQueue::add(const std::string& url)
{
    const std::size_t number = m_pool.locked([&] {
        Fetch job;
        job.url = url;
        m_state->fetches.push_back(std::move(job));
        return m_state->fetches.size() - 1;
    });
    m_pool.submit({m_pool.nextTicket(), 0}, std::make_unique<AnswerJob>(m_pool, m_state, number));
    return number;
}

std::string AnswerFetchQueue::take(std::size_t number)
{
    m_pool.waitFor([&] { return m_state->fetches[number].done; });
    Fetch& job = m_state->fetches[number];
    // Workers never come back to a done fetch, so this thread may make it alone.
    const bool started = m_pool.locked([&] { return std::exchange(job.started, true); });
    if (!started) {
        std::unique_ptr<service::HttpClient> client;
        std::string body;
        std::exception_ptr error;
        fetchInto(m_pool, client, job, body, error);
        m_pool.locked([&] {
            job.body = std::move(body);
            job.error = error;
        });
    }
    std::string body;
    std::exception_ptr error;
    m_pool.locked([&] {
        body = std::move(job.body);
        error = job.error;
    });
    if (error)
        std::rethrow_exception(error);
    return body;
}

} // namespace kelvara::engine
