/*
 * Maps the launcher's remembered values and the logged-in employee to keys of one section in the
 * settings file. A missing key reads as empty text.
 */
#include "login/LoginSettings.h"

namespace login {

namespace {

const QString kSection = QStringLiteral("LOGIN");

} // namespace

LoginSettings::LoginSettings(const platform::InstallFolder& folder) : m_file(folder.filePath(kSettingsFileName)) {}

QString LoginSettings::server() const
{
    return m_file.readString(kSection, QStringLiteral("SERVER"), QString());
}

QString LoginSettings::id() const
{
    return m_file.readString(kSection, QStringLiteral("ID"), QString());
}

void LoginSettings::rememberServer(const QString& server)
{
    m_file.writeString(kSection, QStringLiteral("SERVER"), server);
}

void LoginSettings::rememberId(const QString& id)
{
    m_file.writeString(kSection, QStringLiteral("ID"), id);
}

// Number and name go in as two separate writes, so the pair is complete only once this returns.
void LoginSettings::recordEmployee(const Employee& employee)
{
    m_file.writeString(kSection, QStringLiteral("SNO"), employee.number);
    m_file.writeString(kSection, QStringLiteral("EMPNAME"), employee.name);
}

} // namespace login
