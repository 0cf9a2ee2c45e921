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

// One run at a time, shared by every caller that asks while it runs: callers who ask at the same
// moment share one download. Each caller hears the run from its start, at its own pace, and
// never holds the run or the other callers up: one who reads slowly is told only the latest
// progress, and one who stops reading is only left behind.
class SharedUpdate final
{
public:
    explicit SharedUpdate(UpdateRun run);
    // Gives the run up and waits for it to end.
    ~SharedUpdate();
    SharedUpdate(const SharedUpdate&) = delete;
    SharedUpdate& operator=(const SharedUpdate&) = delete;

    struct RunState;

    // What one caller hears.
    class Caller final
    {
    public:
        explicit Caller(std::shared_ptr<RunState> run) : m_run(std::move(run)) {}
        // The next message, in the run's order: the versions, the latest progress, then the end.
        // None when the deadline comes first, and after the end.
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
