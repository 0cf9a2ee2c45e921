#pragma once

#include "app/SupportLog.h"
#include "login/EmployeeCheck.h"
#include "update/ServiceProtocol.h"

#include <QString>

#include <optional>

namespace app {

// The support log lines that one start writes, in the words the README documents. There is one
// function per event so that the log's vocabulary lives here and nowhere else. Writing never
// fails the caller.
class StartLog final
{
public:
    explicit StartLog(const QString& userFolder) : m_log(userFolder) {}

    void started(const QString& version, qint64 pid) const;
    // Later starts by the same user cannot reach this one and will run beside it.
    void singleInstanceNotAnswering(const QString& reason) const;
    // Writes the version-list line if the list could not be fetched, then the version line.
    void versions(const update::service::VersionsChecked& checked) const;

    enum class DownloadOutcome { Ok, Failed, Cancelled };
    struct Download
    {
        DownloadOutcome outcome = DownloadOutcome::Ok;
        std::optional<qint64> bytes; // The installed program's size, once it is in place.
        QString reason;
        qint64 ms = 0;
        bool byService = false; // True when the update service did the download.
        std::optional<update::service::Delivery> delivery;
    };
    void download(const Download& download) const;

    void loginVerdict(const QString& id, const login::LoginVerdict& verdict) const;
    void loginFailed(const QString& id, const QString& text) const;
    // The log-in went on without the hand-off lock.
    void handOffLockNotHeld(const QString& reason) const;
    void handOffStarted() const;
    void handOffFailed(const QString& text) const;
    // The release that started could not be recorded as the newest.
    void releaseRecordFailed(const QString& reason) const;
    // Written for every error box, with the cause the box shows beneath the error.
    void error(const QString& text, const QString& cause = {}) const;

private:
    SupportLog m_log;
};

} // namespace app
