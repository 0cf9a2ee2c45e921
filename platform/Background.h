#pragma once

#include "platform/Error.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

// Why a piece of background work failed: its error's text, and the cause beneath it where the
// error keeps one (Error::cause).
struct Failure
{
    std::string text;
    std::string cause;
};

// What a piece of background work came to: its value, or why it failed. The error is taken apart
// on the work's own thread; the receiver never throws it again.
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
        } catch (const Error& error) {
            outcome.m_failure = Failure{error.what(), error.cause()};
        } catch (const std::exception& error) {
            outcome.m_failure = Failure{error.what(), {}};
        } catch (...) {
            outcome.m_failure = Failure{"unknown error", {}};
        }
        return outcome;
    }

    bool succeeded() const { return !m_failure; }
    // Only when it succeeded.
    template <typename U = T> const U& value() const { return *m_value; }
    // Only when it failed.
    const Failure& failure() const { return *m_failure; }

private:
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> m_value;
    std::optional<Failure> m_failure;
};

// Runs blocking work (a network transfer, a database query) on threads of its own and hands
// the outcomes back to the receiver's thread through its event loop. The threads are detached:
// once this object is gone their outcomes are dropped, so a peer that never answers costs a
// sleeping thread, never a frozen window or an exit that waits for it.
class Background final
{
public:
    explicit Background(QObject* receiver) : m_channel(std::make_shared<Channel>(receiver)) {}
    ~Background()
    {
        const std::lock_guard lock(m_channel->mutex);
        m_channel->receiver = nullptr;
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Runs work on a new thread; done later gets its outcome on the receiver's thread. The
    // future is ready once the work has returned, for callers that may wait a little for it.
    template <typename T>
    std::shared_future<void> run(std::function<T()> work, std::function<void(const Outcome<T>&)> done)
    {
        std::promise<void> finished;
        std::shared_future<void> future = finished.get_future().share();
        std::thread([channel = m_channel, work = std::move(work), done = std::move(done),
                     finished = std::move(finished)]() mutable {
            const Outcome<T> outcome = Outcome<T>::of(work);
            finished.set_value();
            channel->post([done = std::move(done), outcome] { done(outcome); });
        }).detach();
        return future;
    }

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

    std::shared_ptr<Channel> m_channel;
};

} // namespace platform
