#pragma once

#include "login/EmployeeCheck.h"
#include "login/LoginSettings.h"
#include "platform/InstallFolder.h"
#include "platform/RangeLock.h"
#include "update/ProgramTrust.h"
#include "update/ReleaseRecord.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace app {

// Hands the PC over to the employee who logged in. It records the employee in the settings file,
// where the main program reads it, and starts the main program. Only one hand-off runs at a time
// on the PC, across all sessions. The PC's hand-off lock is taken before SNO and EMPNAME are
// written and held until the main program that reads them is ready, so that another employee's
// log-in cannot overwrite them in the meantime. If the lock cannot be taken in time, the hand-off
// goes on without it, so that a stuck holder cannot block every log-in on the PC for good.
class HandOff final
{
public:
    // Another launcher holds the lock until its main program is ready, which we wait for 10 s at
    // most.
    static constexpr std::chrono::seconds kLockPatience{10};

    HandOff(platform::InstallFolder folder, update::ProgramTrust trust, update::ReleaseRecord record,
            std::chrono::milliseconds lockPatience = kLockPatience);

    // Settings work, to be run in turn with the rest. Takes the lock, then records the employee;
    // recording has its own patience, which starts once the lock is settled. Both give up when
    // beforeExit says so. Returns why the hand-off goes on without the lock, or an empty string
    // when it holds the lock. Throws core::Error when the employee cannot be recorded.
    QString lockAndRecord(login::LoginSettings& settings, const login::Employee& employee,
                          const std::function<bool()>& beforeExit);

    // Starts the main program and waits until it is ready for its user, then releases the lock.
    // The lock is also released when the start fails. Returns why the started release could not
    // be recorded as the newest, or an empty string when it was. Throws core::Error when the
    // program is not started.
    std::string startMainProgram();

private:
    platform::InstallFolder m_folder;
    update::ProgramTrust m_trust;
    update::ReleaseRecord m_record;
    std::chrono::milliseconds m_lockPatience;
    std::optional<platform::RangeLock> m_lock;
};

} // namespace app
