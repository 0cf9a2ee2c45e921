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

// Hands the PC over to the employee who logged in: records who it is in the settings file, where
// the main program reads it, and starts the main program. One hand-off at a time on the PC, in
// every session: the PC's hand-off lock is taken before SNO and EMPNAME are written and held until
// the main program that reads them is ready, so that another employee's log-in cannot write over
// them meanwhile. A lock that cannot be had in time is gone without, so that a stuck holder does
// not stop every log-in of the PC for good.
class HandOff final
{
public:
    // Another launcher hands over for as long as its main program takes to be ready, 10 s at most.
    static constexpr std::chrono::seconds kLockPatience{10};

    HandOff(platform::InstallFolder folder, update::ProgramTrust trust, update::ReleaseRecord record,
            std::chrono::milliseconds lockPatience = kLockPatience);

    // Settings work, in turn with the rest: takes the lock, then records the employee, the record
    // with a patience of its own once the lock is had; both give up when beforeExit says so.
    // Returns why the hand-off goes on without the lock, empty when it holds it. Throws
    // core::Error when the employee cannot be recorded.
    QString lockAndRecord(login::LoginSettings& settings, const login::Employee& employee,
                          const std::function<bool()>& beforeExit);

    // Starts the main program and waits until it is ready for its user; the lock goes then, or
    // when the start fails. Returns why the release started could not be recorded as the newest,
    // empty when it was. Throws core::Error when the program is not started.
    std::string startMainProgram();

private:
    platform::InstallFolder m_folder;
    update::ProgramTrust m_trust;
    update::ReleaseRecord m_record;
    std::chrono::milliseconds m_lockPatience;
    std::optional<platform::RangeLock> m_lock;
};

} // namespace app
