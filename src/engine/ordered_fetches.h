#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "engine/fetch_pool.h"

namespace kelvara::engine {

// What every stage's queue of fetches through the pool has in common: fetches queued in
// order, begun by the workers unless the run was stopped first, and taken by the stage's
// thread in its own order. A fetch no worker began is made by take() on the stage's thread,
// as it would have been without fetching ahead. `Request` is what one fetch needs and
// `Outcome` what it brings; `fetch` makes one on a connection (made when empty) and never
// throws: a failure is part of its outcome.
template <typename Request, typename Outcome> class OrderedFetches {
public:
    using Connection = std::unique_ptr<service::HttpClient>;
    using FetchFn = std::function<void(const Request&, Connection&, Outcome&)>;

    // `connection`: which of a worker's connections the fetches go out on.
    OrderedFetches(FetchPool& pool, Connection FetchPool::Connections::*connection, FetchFn fetch)
        : m_pool(pool), m_state(std::make_shared<State>())
    {
        m_state->connection = connection;
        m_state->fetch = std::move(fetch);
    }
    ~OrderedFetches() { close(); }
    OrderedFetches(const OrderedFetches&) = delete;
    OrderedFetches& operator=(const OrderedFetches&) = delete;

    // Drops the fetches not begun and waits for those in transfer.
    void close()
    {
        m_pool.locked([&] { m_state->closing = true; });
        m_pool.waitFor([&] { return m_state->inFlight == 0; });
    }

    // Queues a fetch; returns its number, from 0 in call order.
    std::size_t add(Request request)
    {
        const std::size_t number = m_pool.locked([&] {
            m_state->slots.emplace_back().request = std::move(request);
            return m_state->slots.size() - 1;
        });
        m_pool.submit({m_pool.nextTicket(), 0}, std::make_unique<Job>(m_state, number));
        return number;
    }

    // Waits for fetch `number`, or makes it when no worker began it; its outcome then belongs
    // to the caller.
    Outcome take(std::size_t number)
    {
        m_pool.waitFor([&] { return m_state->slots[number].done; });
        Slot& slot = m_state->slots[number];
        // Workers never come back to a done fetch, so this thread may make it alone.
        if (!m_pool.locked([&] { return std::exchange(slot.started, true); }))
            fetchHere(slot);
        return handOver(slot);
    }

    // After take(): makes fetch `number` again on this thread, its request first changed by
    // `change`.
    Outcome fetchAgain(std::size_t number, const std::function<void(Request&)>& change)
    {
        Slot& slot = m_state->slots[number];
        change(slot.request); // the workers are done with it: take() came first
        fetchHere(slot);
        return handOver(slot);
    }

    // The request of fetch `number`, for the stage's thread.
    const Request& request(std::size_t number) const { return m_state->slots[number].request; }

    // After close(): `fn(request, outcome)` for each fetch a worker made that no one took.
    template <typename Fn> void forEachLeft(Fn&& fn)
    {
        m_pool.locked([&] {
            for (Slot& slot : m_state->slots) {
                if (slot.started && !slot.taken)
                    fn(slot.request, slot.outcome);
            }
        });
    }

private:
    struct Slot {
        Request request; // not changed while a worker may read it
        Outcome outcome;
        bool started = false;
        bool done = false;
        bool taken = false;
    };

    // What the jobs share with the queue, published under the pool's lock; the queued jobs
    // may outlive the queue.
    struct State {
        Connection FetchPool::Connections::*connection = nullptr;
        FetchFn fetch;
        std::deque<Slot> slots; // by number; never shrinks while jobs may run
        int inFlight = 0;
        bool closing = false; // the queue goes away: jobs not begun are dropped
    };

    class Job : public FetchPool::Job {
    public:
        Job(std::shared_ptr<State> state, std::size_t number)
            : m_state(std::move(state)), m_number(number)
        {
        }

        bool begin(bool stopped) override
        {
            if (m_state->closing)
                return false;
            // Under the lock: the stage may be adding to the list meanwhile.
            m_slot = &m_state->slots[m_number];
            if (stopped) {
                m_slot->done = true; // not started: take() makes it if it still wants it
                return false;
            }
            m_slot->started = true;
            ++m_state->inFlight;
            return true;
        }

        void fetch(FetchPool::Connections& connections) noexcept override
        {
            m_state->fetch(m_slot->request, connections.*(m_state->connection), m_outcome);
        }

        bool end(FetchPool&) override
        {
            m_slot->outcome = std::move(m_outcome);
            m_slot->done = true;
            --m_state->inFlight;
            return true;
        }

    private:
        std::shared_ptr<State> m_state;
        std::size_t m_number;
        Slot* m_slot = nullptr; // stays put: the list only grows at its end
        Outcome m_outcome;
    };

    void fetchHere(Slot& slot)
    {
        Connection client;
        Outcome outcome;
        m_state->fetch(slot.request, client, outcome);
        m_pool.locked([&] { slot.outcome = std::move(outcome); });
    }

    Outcome handOver(Slot& slot)
    {
        return m_pool.locked([&] {
            slot.taken = true;
            return std::exchange(slot.outcome, Outcome{});
        });
    }

    FetchPool& m_pool;
    std::shared_ptr<State> m_state;
};

} // namespace kelvara::engine
