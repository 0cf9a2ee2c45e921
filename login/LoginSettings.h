#pragma once

#include "login/EmployeeCheck.h"
#include "login/SettingsFile.h"
#include "platform/InstallFolder.h"

#include <QString>

namespace login {

// The settings file, in the main program's folder.
inline const QString kSettingsFileName = QStringLiteral("delsl.dll");
// Beside it, the file whose lock lets one log-in of the PC at a time record its employee and
// start the main program, which reads the record.
inline const QString kHandOffLockName = QStringLiteral("handoff.lock");

// The section "LOGIN" of the settings file "delsl.dll" the launcher shares with the main
// program: the last server address and user ID, and the employee who logged in.
class LoginSettings final
{
public:
    explicit LoginSettings(const platform::InstallFolder& folder);

    QString server() const;
    QString id() const;

    // Each throws platform::Error when the file cannot be written; it then stays as it was.
    void rememberServer(const QString& server);
    void rememberId(const QString& id);
    void recordEmployee(const Employee& employee);

private:
    SettingsFile m_file;
};

} // namespace login
