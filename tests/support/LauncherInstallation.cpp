#include "support/LauncherInstallation.h"

#include <QDir>
#include <QFile>

LauncherInstallation::LauncherInstallation()
{
    QDir(m_dir.path()).mkdir(QStringLiteral("install"));
    QFile::copy(QStringLiteral(LAUNCHER_EXECUTABLE), executable());
}

void LauncherInstallation::writeSiteSettings(const QByteArray& extraLines)
{
    writeSiteSettingsVerbatim("[site]\ninstall_dir=" + installDir().toUtf8() + "\n" + extraLines);
}

void LauncherInstallation::writeSiteSettingsVerbatim(const QByteArray& content)
{
    QFile file(m_dir.filePath(QStringLiteral("site.ini")));
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

void LauncherInstallation::install(const QString& name, const QByteArray& content)
{
    QFile file(installedFile(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

void LauncherInstallation::start(const QString& display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.setWorkingDirectory(m_dir.path());
    m_process.start(executable(), {});
}
