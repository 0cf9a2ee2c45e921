/*
 * Reads and writes the launcher's own keys in one section of the settings file, whose path is
 * settled from the install folder at construction. No value is kept between calls, so each getter
 * reads the file again.
 */
#include "login/LoginSettings.h"

namespace login {

namespace {

const QString kSection = QStringLiteral("LOGIN");

} // namespace

LoginSettings::LoginSettings(const platform::InstallFolder& folder) : m_file(folder.filePath(kSettingsFileName)) {}

QString LoginSettings::server() const
{
    // A missing file, section or key gives the same empty string as a stored empty value.
    return m_file.readString(kSection, QStringLiteral("SERVER"), QString());
}

QString LoginSettings::id() const
{
    return m_file.readString(kSection, QStringLiteral("ID"), QString());
}

void LoginSettings::rememberServer(const QString& server, platform::Patience& patience)
{
    m_file.writeStrings(kSection, {{QStringLiteral("SERVER"), server}}, patience);
}

void LoginSettings::rememberId(const QString& id, platform::Patience& patience)
{
    m_file.writeStrings(kSection, {{QStringLiteral("ID"), id}}, patience);
}

void LoginSettings::recordEmployee(const Employee& employee, platform::Patience& patience)
{
    m_file.writeStrings(
        kSection, {{QStringLiteral("SNO"), employee.number}, {QStringLiteral("EMPNAME"), employee.name}}, patience);
}

} // namespace login
