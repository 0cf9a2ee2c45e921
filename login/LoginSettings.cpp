#include "login/LoginSettings.h"

#include "platform/Process.h"

namespace login {

namespace {

const QString kSection = QStringLiteral("LOGIN");

} // namespace

LoginSettings::LoginSettings(const platform::InstallFolder& folder)
    : m_file(folder.filePath(QStringLiteral("delsl.dll")))
{
}

QString LoginSettings::server() const
{
    return m_file.ReadString(kSection, QStringLiteral("SERVER"), QString());
}

QString LoginSettings::id() const
{
    return m_file.ReadString(kSection, QStringLiteral("ID"), QString());
}

void LoginSettings::rememberServer(const QString& server)
{
    m_file.WriteString(kSection, QStringLiteral("SERVER"), server);
}

void LoginSettings::rememberId(const QString& id)
{
    m_file.WriteString(kSection, QStringLiteral("ID"), id);
}

void LoginSettings::recordEmployee(const Employee& employee)
{
    m_file.WriteString(kSection, QStringLiteral("SNO"), employee.number);
    m_file.WriteString(kSection, QStringLiteral("EMPNAME"), employee.name);
}

void startMainProgram(const platform::InstallFolder& folder)
{
    platform::startDetached(folder.filePath(QStringLiteral("ExZelvora.EXE")), {QStringLiteral("/1")}, folder.path());
}

} // namespace login
