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

// The result of a piece of background work: its value, or the error it failed with. The receiver
// only reads the error and never throws it again. Exceptions other than core::Error are turned
// into one that carries their text.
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
    // Call only when it succeeded.
    template <typename U = T> const U& value() const { return *m_value; }
    // Call only when it failed.
    const core::Error& failure() const { return *m_failure; }

private:
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> m_value;
    std::optional<core::Error> m_failure;
};

// Runs blocking work away from the receiver's thread and hands each outcome back to that thread
// through its event loop. There are two ways to run work:
// - run() starts it at once on a pool of threads. It is meant for work that waits on a peer, such
//   as a network transfer or a database query.
// - runInTurn() runs it on a thread of its own, one piece at a time and in the order asked. It is
//   meant for work on files that other processes use too (the settings file), where order matters
//   and a lock may have to wait.
//
// All work shares one stop source. stop() asks every piece of work to give up (each one reads
// stopToken() while it waits) and lets no new work in. Work already asked to run in turn still
// runs, so that what the user typed last is stored. The first stop() starts one period of
// patience for everything. File work in turn may wait for a lock or a held file until it is
// nearly over (beforeExit()), and the destructor waits for the threads only until it ends and
// joins them. A thread that is still busy then (a database that never answers, with a driver that
// cannot be interrupted) is left to end with the process and its outcome is dropped, because the
// exit must not wait for a peer.
class Background final
{
public:
    explicit Background(QObject* receiver, std::chrono::milliseconds patience = std::chrono::seconds(2),
                        int poolThreads = 4);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // done is called later with the outcome on the receiver's thread, unless the receiver has
    // been destroyed by then.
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
    // For file work that waits (Patience). It returns true until the patience after stop() is
    // nearly over.
    std::function<bool()> beforeExit() const;
    // The time by which all work must be over: the end of the patience after the first stop(), or
    // the largest time point while nothing has asked to stop.
    std::chrono::steady_clock::time_point exitDeadline() const;
    // Waits until the work asked to run in turn so far has run. Returns false if the deadline
    // comes first.
    bool waitForWorkInTurn(std::chrono::steady_clock::time_point deadline);

    // Hands functions to the receiver's thread from any thread, for work that reports progress as
    // it goes. It may outlive this object; whatever it hands over after that is dropped.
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
            // The lock is held while posting so that the receiver cannot be destroyed half-way
            // through. ~Background takes it before clearing the receiver, and events already
            // posted are deleted with the receiver.
            const std::lock_guard lock(mutex);
            if (receiver)
                QMetaObject::invokeMethod(receiver, std::move(f), Qt::QueuedConnection);
        }

        std::mutex mutex;
        QObject* receiver;
    };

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
