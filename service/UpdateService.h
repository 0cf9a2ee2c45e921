#pragma once

#include "platform/LocalPipe.h"
#include "platform/SystemLog.h"
#include "site/SiteSettings.h"
#include "update/ReleaseRecord.h"
#include "update/SharedUpdate.h"
#include "update/UpdateServer.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace service {

// Brings the main program up to date for whoever asks on the service's pipe. It uses only the
// site's settings, nothing that a caller sends. Callers who ask at the same time share one run,
// and each one is served on a thread of its own.
class UpdateService final
{
public:
    // The most callers served at once. Further callers are turned away until one has gone.
    static constexpr int kMaxCallers = 32;

    UpdateService(const site::SiteSettings& site, QString pipeName, const platform::SystemLog& log);
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // Serves until stop(). Throws core::Error when the pipe cannot be served, for instance
    // because another program created it first.
    void serve();
    // May be called from any thread. serve() returns once the callers' threads have ended.
    void stop();

private:
    void serveCaller(platform::PipeConnection& caller);
    // Writes what administrators need to know about a run to the system's log, in the same words
    // as the support log.
    void logForAdministrators(const update::service::Message& message) const;
    void reapFinishedCallers();

    const platform::SystemLog& m_log;
    QString m_pipeName;
    std::shared_ptr<const update::UpdateServer> m_server;
    platform::InstallFolder m_folder;
    // The newest release accepted for the folder. It is kept in the folder, where only the
    // service can write.
    update::ReleaseRecord m_record;
    // Declared before m_update because m_update's run reads it until m_update is destroyed.
    std::atomic<bool> m_stopping = false;
    update::SharedUpdate m_update;
    std::unique_ptr<platform::PipeServer> m_pipe;
    std::mutex m_mutex;

    struct CallerThread
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<CallerThread> m_callers;
};

} // namespace service
