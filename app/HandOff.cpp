#include "app/HandOff.h"

#include "core/Error.h"
#include "login/SettingsFile.h"
#include "platform/Patience.h"
#include "update/MainProgram.h"

#include <QScopeGuard>

namespace app {

HandOff::HandOff(platform::InstallFolder folder, update::ProgramTrust trust, update::ReleaseRecord record,
                 std::chrono::milliseconds lockPatience)
    : m_folder(std::move(folder)), m_trust(std::move(trust)), m_record(std::move(record)), m_lockPatience(lockPatience)
{
}

QString HandOff::lockAndRecord(login::LoginSettings& settings, const login::Employee& employee,
                               const std::function<bool()>& beforeExit)
{
    QString lockProblem;
    try {
        platform::Patience lockPatience(m_lockPatience, beforeExit);
        m_lock = platform::RangeLock::acquire(m_folder.filePath(login::kLockFileName), lockPatience,
                                              login::kHandOffLockByte);
        if (!m_lock)
            lockProblem = QStringLiteral("another log-in held it for %1 s")
                              .arg(std::chrono::duration_cast<std::chrono::seconds>(m_lockPatience).count());
    } catch (const core::Error& error) {
        lockProblem = QString::fromStdString(error.withCause());
    }
    // Recording waits for the settings file, with a patience of its own that does not count the
    // time spent waiting for the lock.
    platform::Patience recording(login::SettingsFile::kWritePatience, beforeExit);
    try {
        settings.recordEmployee(employee, recording);
    } catch (...) {
        // No program will read the record, so the next log-in on the PC need not wait for us.
        m_lock.reset();
        throw;
    }
    return lockProblem;
}

std::string HandOff::startMainProgram()
{
    const auto release = qScopeGuard([this] { m_lock.reset(); });
    update::StartedMainProgram started = update::startMainProgram(m_folder, m_trust, m_record);
    started.process.waitUntilReady();
    return started.unrecorded;
}

} // namespace app
