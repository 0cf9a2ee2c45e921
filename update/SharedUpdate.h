#pragma once

#include "update/BringUpToDate.h"
#include "update/ServiceProtocol.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace update {

// Runs one update at a time and shares it with every caller that asks while it runs, so callers
// who ask at the same moment share one download. Each caller hears the run from its start, at its
// own pace, and never holds up the run or the other callers. A caller who reads slowly is told only
// the latest progress, and one who stops reading is simply left behind.
class SharedUpdate final
{
public:
    explicit SharedUpdate(UpdateRun run);
    // Gives the run up and waits for it to end.
    ~SharedUpdate();
    SharedUpdate(const SharedUpdate&) = delete;
    SharedUpdate& operator=(const SharedUpdate&) = delete;

    struct RunState;

    // The messages as one caller hears them.
    class Caller final
    {
    public:
        explicit Caller(std::shared_ptr<RunState> run) : m_run(std::move(run)) {}
        // The next message, in the run's order: the versions, the latest progress, then the end.
        // Returns nothing when the deadline comes first, and after the end.
        std::optional<service::Message> next(std::chrono::steady_clock::time_point deadline);

    private:
        std::shared_ptr<RunState> m_run;
        bool m_versionsTold = false;
        std::uint64_t m_progressTold = 0;
        bool m_endTold = false;
    };

    // Joins the run under way, or starts one when none is.
    std::unique_ptr<Caller> join();

private:
    UpdateRun m_run;
    std::mutex m_mutex;
    std::shared_ptr<RunState> m_current;
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_stopping = std::make_shared<std::atomic<bool>>(false);
};

} // namespace update
