#pragma once

#include "core/Error.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace app {

// What a piece of background work came to: its value, or the error it failed with, which the
// receiver only reads and never throws again. Errors other than Error become one with their text.
template <typename T> class Outcome final
{
public:
    static Outcome of(const std::function<T()>& work)
    {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<T>)
                work();
            else
                outcome.m_value = work();
        } catch (const core::Error& error) {
            outcome.m_failure.emplace(error.what(), error.cause());
        } catch (const std::exception& error) {
            outcome.m_failure.emplace(error.what());
        } catch (...) {
            outcome.m_failure.emplace("unknown error");
        }
        return outcome;
    }

    bool succeeded() const { return !m_failure; }
    // Only when it succeeded.
    template <typename U = T> const U& value() const { return *m_value; }
    // Only when it failed.
    const core::Error& failure() const { return *m_failure; }

private:
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> m_value;
    std::optional<core::Error> m_failure;
};

// Runs blocking work off the receiver's thread and hands each outcome back to the receiver's
// thread through its event loop, one of two ways:
// - run(): at once, on a pool of threads, for work that waits on a peer (a network transfer, a
//   database query);
// - runInTurn(): one at a time and in the order asked, on a thread of its own, for work on files
//   that other processes use too (the settings file), where order matters and a lock may wait.
//
// One stop source for all: stop() asks every piece of work to give up (each reads stopToken()
// while it waits) and lets no new work in, though work already asked to run in turn still runs,
// so that what the user typed last is stored. From the first stop() on, everything has the
// patience given to end, once: file work in turn may wait for a lock or a held file until then
// (beforeExit()), and the destructor waits for the threads no longer and joins them. A thread
// whose work is still busy then (a database that never answers, whose driver cannot be
// interrupted) is left to end with the process, its outcome dropped: the exit must not wait for a
// peer.
class Background final
{
public:
    explicit Background(QObject* receiver, std::chrono::milliseconds patience = std::chrono::seconds(2),
                        int poolThreads = 4);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // done later gets the outcome on the receiver's thread, unless the receiver has gone.
    template <typename T> void run(std::function<T()> work, std::function<void(const Outcome<T>&)> done)
    {
        pushToPool(job(std::move(work), std::move(done)));
    }
    template <typename T> void runInTurn(std::function<T()> work, std::function<void(const Outcome<T>&)> done)
    {
        pushInTurn(job(std::move(work), std::move(done)));
    }

    std::stop_token stopToken() const { return m_stop.get_token(); }
    void stop();
    // For file work that waits (Patience): true until the patience after stop() is nearly over.
    std::function<bool()> beforeExit() const;
    // When everything must be over: the patience after the first stop(); the end of time before.
    std::chrono::steady_clock::time_point exitDeadline() const;
    // Waits until the work asked to run in turn so far has run, or deadline comes first: false then.
    bool waitForWorkInTurn(std::chrono::steady_clock::time_point deadline);

    // Hands functions to the receiver's thread from any thread, for work that reports as it
    // goes; it outlives this object, and what it hands over then is dropped.
    std::function<void(std::function<void()>)> poster() const
    {
        return [channel = m_channel](std::function<void()> f) { channel->post(std::move(f)); };
    }

private:
    struct Channel
    {
        explicit Channel(QObject* r) : receiver(r) {}

        void post(std::function<void()> f)
        {
            // Held while posting, so the receiver cannot be destroyed half-way: ~Background
            // takes it first, and events already posted die with the receiver.
            const std::lock_guard lock(mutex);
            if (receiver)
                QMetaObject::invokeMethod(receiver, std::move(f), Qt::QueuedConnection);
        }

        std::mutex mutex;
        QObject* receiver;
    };

    // Threads that take jobs from one queue (Background.cpp).
    class Queue;
    void pushToPool(std::function<void()> job);
    void pushInTurn(std::function<void()> job);

    template <typename T>
    std::function<void()> job(std::function<T()> work, std::function<void(const Outcome<T>&)> done)
    {
        return [channel = m_channel, work = std::move(work), done = std::move(done)] {
            const Outcome<T> outcome = Outcome<T>::of(work);
            channel->post([done, outcome] { done(outcome); });
        };
    }

    using Clock = std::chrono::steady_clock;

    std::chrono::milliseconds m_patience;
    std::stop_source m_stop;
    std::shared_ptr<std::atomic<Clock::rep>> m_exitDeadline =
        std::make_shared<std::atomic<Clock::rep>>(Clock::time_point::max().time_since_epoch().count());
    std::shared_ptr<Channel> m_channel;
    std::shared_ptr<Queue> m_pool;
    std::shared_ptr<Queue> m_inTurn;
};

} // namespace app
