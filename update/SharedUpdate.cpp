/*
 * Runs an update on its own thread and lets many callers follow it through one shared RunState.
 * The run stores its latest news there through tell and wakes the waiting callers, while each
 * Caller remembers what it has passed on and picks up the rest under the run's mutex. Once a run
 * has ended, the next join starts another with a fresh state, and callers of the old one keep
 * theirs alive.
 */
#include "update/SharedUpdate.h"

namespace update {

struct SharedUpdate::RunState
{
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<service::VersionsChecked> versions;
    std::optional<service::Progress> progress;
    // Progress is overwritten, not queued, so callers compare this count with their own: one last
    // told at 3 when it stands at 7 gets a single message, the latest.
    std::uint64_t progressCount = 0;
    std::optional<service::Message> end;

    void tell(const service::Message& message)
    {
        {
            const std::lock_guard lock(mutex);
            if (const auto* checked = std::get_if<service::VersionsChecked>(&message))
                versions = *checked;
            else if (const auto* moved = std::get_if<service::Progress>(&message)) {
                progress = *moved;
                ++progressCount;
            } else if (service::isEnd(message))
                end = message;
        }
        changed.notify_all();
    }
};

std::optional<service::Message> SharedUpdate::Caller::next(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_run->mutex);
    const auto untold = [&] {
        return (m_run->versions && !m_versionsTold) || m_run->progressCount > m_progressTold ||
               (m_run->end && !m_endTold);
    };
    // The condition is tested before the clock, so a message already there is returned even when
    // the deadline has passed.
    if (!m_run->changed.wait_until(lock, deadline, untold))
        return std::nullopt;
    if (m_run->versions && !m_versionsTold) {
        m_versionsTold = true;
        return *m_run->versions;
    }
    if (m_run->progressCount > m_progressTold) {
        m_progressTold = m_run->progressCount;
        return *m_run->progress;
    }
    m_endTold = true;
    return *m_run->end;
}

SharedUpdate::SharedUpdate(UpdateRun run) : m_run(std::move(run)) {}

SharedUpdate::~SharedUpdate()
{
    *m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
}

std::unique_ptr<SharedUpdate::Caller> SharedUpdate::join()
{
    const std::lock_guard lock(m_mutex);
    bool ended = true;
    if (m_current) {
        // tell takes this mutex but not m_mutex, so holding m_mutex here does not keep a run from
        // telling its end.
        const std::lock_guard runLock(m_current->mutex);
        ended = m_current->end.has_value();
    }
    if (ended) {
        // The last run has told its end, so its thread returns at once.
        if (m_thread.joinable())
            m_thread.join();
        m_current = std::make_shared<RunState>();
        m_thread = std::thread([run = m_run, state = m_current, stopping = m_stopping] {
            // The callers wait for an end, so the run must tell one whatever else it told.
            runToTheEnd(
                run, [&state](const service::Message& message) { state->tell(message); }, [&] { return !*stopping; });
        });
    }
    return std::make_unique<Caller>(m_current);
}

} // namespace update
