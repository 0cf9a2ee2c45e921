#pragma once

#include "login/EmployeeCheck.h"
#include "login/SettingsFile.h"
#include "platform/InstallFolder.h"

#include <QString>

namespace login {

// The settings file lives in the main program's folder.
inline const QString kSettingsFileName = QStringLiteral("delsl.dll");

// The section "LOGIN" of the settings file "delsl.dll", which the launcher shares with the main
// program. It holds the last server address and user ID, and the employee who logged in.
class LoginSettings final
{
public:
    explicit LoginSettings(const platform::InstallFolder& folder);

    QString server() const;
    QString id() const;

    // Each throws core::Error when the file cannot be written within patience, and the file
    // then stays as it was.
    void rememberServer(const QString& server, platform::Patience& patience);
    void rememberId(const QString& id, platform::Patience& patience);
    // Writes SNO, then EMPNAME, in one replacement of the file, so that the main program never
    // reads one without the other.
    void recordEmployee(const Employee& employee, platform::Patience& patience);

private:
    SettingsFile m_file;
};

} // namespace login
