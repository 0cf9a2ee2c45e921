#pragma once

#include "app/SupportLog.h"
#include "login/EmployeeCheck.h"
#include "update/ServiceProtocol.h"

#include <QString>

#include <optional>

namespace app {

// What a start tells the support log, in the words the README documents: one function per
// event, so that the log's vocabulary lives here and nowhere else. Writing never fails the caller.
class StartLog final
{
public:
    explicit StartLog(const QString& userFolder) : m_log(userFolder) {}

    void started(const QString& version, qint64 pid) const;
    // Later starts of the user cannot reach this one and will run beside it.
    void singleInstanceNotAnswering(const QString& reason) const;
    // The version-list line when the list could not be had, then the version line.
    void versions(const update::service::VersionsChecked& checked) const;

    enum class DownloadOutcome { Ok, Failed, Cancelled };
    struct Download
    {
        DownloadOutcome outcome = DownloadOutcome::Ok;
        std::optional<qint64> bytes; // the installed program's, when it is in place
        QString reason;
        qint64 ms = 0;
        bool byService = false; // the update service made it
        std::optional<update::service::Delivery> delivery;
    };
    void download(const Download& download) const;

    void loginVerdict(const QString& id, const login::LoginVerdict& verdict) const;
    void loginFailed(const QString& id, const QString& text) const;
    // The log-in went on without the hand-off's lock.
    void handOffLockNotHeld(const QString& reason) const;
    void handOffStarted() const;
    void handOffFailed(const QString& text) const;
    // The release that started could not be recorded as the newest.
    void releaseRecordFailed(const QString& reason) const;
    // One for every error box, with what the box shows beneath the error.
    void error(const QString& text, const QString& cause = {}) const;

private:
    SupportLog m_log;
};

} // namespace app
