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

// The update service: brings the main program up to date for whoever asks on its pipe, with the
// site's settings and nothing a caller sends. Callers who ask at the same time share one run;
// each hears it on a thread of its own.
class UpdateService final
{
public:
    // At most this many callers at once; the next is turned away until one has gone.
    static constexpr int kMaxCallers = 32;

    UpdateService(const site::SiteSettings& site, QString pipeName, const platform::SystemLog& log);
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // Serves until stop(). Throws core::Error when the pipe cannot be served, for instance
    // because another program created it first.
    void serve();
    // From any thread: serve() returns once the callers' threads have ended.
    void stop();

private:
    void serveCaller(platform::PipeConnection& caller);
    // What the administrators read of a run: the support log's words, in the system's log.
    void logForAdministrators(const update::service::Message& message) const;
    void reapFinishedCallers();

    const platform::SystemLog& m_log;
    QString m_pipeName;
    std::shared_ptr<const update::UpdateServer> m_server;
    platform::InstallFolder m_folder;
    // The newest release accepted for the folder, kept in it, where only the service writes.
    update::ReleaseRecord m_record;
    // Before m_update, whose run reads it until m_update has gone.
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
