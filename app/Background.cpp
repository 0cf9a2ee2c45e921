#include "app/Background.h"

namespace app {

// Threads that take jobs from one queue. A new thread starts when a job comes and no thread is
// idle, up to a maximum number.
class Background::Queue final : public std::enable_shared_from_this<Queue>
{
public:
    enum class AtClose {
        RunQueued,  // Jobs already queued still run.
        DropQueued, // Jobs that have not begun are dropped.
    };

    Queue(int maxThreads, AtClose atClose) : m_maxThreads(std::size_t(maxThreads)), m_atClose(atClose) {}

    void push(std::function<void()> job)
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_jobs.push_back(std::move(job));
        if (m_idle == 0 && m_threads.size() < m_maxThreads) {
            const std::size_t index = m_threads.size();
            m_threads.push_back({std::thread([self = shared_from_this(), index] { self->work(index); }), false});
        } else {
            m_changed.notify_all();
        }
    }

    bool waitUntilDrained(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_until(lock, deadline, [&] { return m_jobs.empty() && m_busy == 0; });
    }

    // Lets no new job in and waits for the threads until the deadline. Threads that have ended
    // are joined; the others are left to end with the process.
    void close(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        if (m_atClose == AtClose::DropQueued)
            m_jobs.clear();
        m_changed.notify_all();
        m_changed.wait_until(lock, deadline, [&] { return m_ended == m_threads.size(); });
        std::vector<Worker> threads = std::move(m_threads);
        m_threads.clear();
        lock.unlock();
        for (Worker& worker : threads) {
            if (worker.ended)
                worker.thread.join();
            else
                // The job is still busy after the patience, waiting on a peer that never
                // answers. The thread keeps its queue alive and ends once the job returns; its
                // outcome is dropped.
                worker.thread.detach();
        }
    }

private:
    struct Worker
    {
        std::thread thread;
        bool ended;
    };

    void work(std::size_t index)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_changed.wait(lock, [&] { return !m_jobs.empty() || m_closed; });
            --m_idle;
            if (m_jobs.empty())
                break;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            ++m_busy;
            lock.unlock();
            job();
            job = nullptr; // Destroy what the job holds on this thread, outside the lock.
            lock.lock();
            --m_busy;
            m_changed.notify_all();
        }
        // A thread that was detached at close is no longer in the list.
        if (index < m_threads.size())
            m_threads[index].ended = true;
        ++m_ended;
        m_changed.notify_all();
    }

    const std::size_t m_maxThreads;
    const AtClose m_atClose;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    std::vector<Worker> m_threads;
    std::size_t m_idle = 0;
    std::size_t m_busy = 0;
    std::size_t m_ended = 0;
    bool m_closed = false;
};

Background::Background(QObject* receiver, std::chrono::milliseconds patience, int poolThreads)
    : m_patience(patience), m_channel(std::make_shared<Channel>(receiver)),
      m_pool(std::make_shared<Queue>(poolThreads, Queue::AtClose::DropQueued)),
      m_inTurn(std::make_shared<Queue>(1, Queue::AtClose::RunQueued))
{
}

Background::~Background()
{
    {
        const std::lock_guard lock(m_channel->mutex);
        m_channel->receiver = nullptr;
    }
    stop();
    // Both queues share one deadline for the exit, however long ago the stop was asked for and
    // whatever still runs.
    const Clock::time_point deadline = exitDeadline();
    m_inTurn->close(deadline);
    m_pool->close(deadline);
}

void Background::pushToPool(std::function<void()> job)
{
    m_pool->push(std::move(job));
}

void Background::pushInTurn(std::function<void()> job)
{
    m_inTurn->push(std::move(job));
}

void Background::stop()
{
    Clock::rep unset = Clock::time_point::max().time_since_epoch().count();
    m_exitDeadline->compare_exchange_strong(unset, (Clock::now() + m_patience).time_since_epoch().count());
    m_stop.request_stop();
}

Background::Clock::time_point Background::exitDeadline() const
{
    return Clock::time_point(Clock::duration(m_exitDeadline->load()));
}

std::function<bool()> Background::beforeExit() const
{
    // Ends a fifth of the patience early, so that the work has ended and its thread can be joined
    // by the exit's deadline.
    return [deadline = m_exitDeadline, early = Clock::duration(m_patience / 5).count()] {
        return Clock::now().time_since_epoch().count() < deadline->load() - early;
    };
}

bool Background::waitForWorkInTurn(std::chrono::steady_clock::time_point deadline)
{
    return m_inTurn->waitUntilDrained(deadline);
}

} // namespace app
