/*
 * Fetches list-page answers ahead through OrderedFetches. Each connection slot owns an HttpClient
 * that is created lazily, and every request is retried through the pool's backoff. A failure is
 * stored in the Answer instead of escaping the worker. take() rethrows it, so the stage meets the
 * error at that answer's place in queue order.
 */
#include "engine/answer_fetch_queue.h"

#include <utility>

#include "service/http_client.h"

namespace kelvara::engine {

namespace {

// A request on `client` (made when empty; dropped when it fails), waited out by the backoff.
void fetchAnswer(const FetchPool& pool, const std::string& url,
                 std::unique_ptr<service::HttpClient>& client, std::string& body,
                 std::exception_ptr& error)
{
    // The outer catch also keeps the exception of backoff giving up, so nothing throws out of this
    // function.
    try {
        // The lambda runs once per attempt, so a client dropped by a failed attempt is rebuilt on
        // the next one.
        body = pool.backoff().send([&] {
            if (!client)
                client = runClient(service::HttpClient::Kind::Request, pool.config(),
                                   pool.userIdReal(), pool.timeoutMs(), pool.control());
            try {
                return client->get(url);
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

// The lambda captures the pool by reference, so the pool must outlive this queue.
AnswerFetchQueue::AnswerFetchQueue(FetchPool& pool)
    : m_fetches(
          pool, &FetchPool::Connections::request,
          [&pool](const std::string& url, std::unique_ptr<service::HttpClient>& client,
                  Answer& answer) { fetchAnswer(pool, url, client, answer.body, answer.error); })
{
}

std::size_t AnswerFetchQueue::add(const std::string& url)
{
    return m_fetches.add(url);
}

std::string AnswerFetchQueue::take(std::size_t number)
{
    Answer answer = m_fetches.take(number);
    if (answer.error)
        std::rethrow_exception(answer.error);
    return std::move(answer.body);
}

} // namespace kelvara::engine
