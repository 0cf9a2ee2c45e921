#pragma once

#include <QProcess>
#include <QTemporaryDir>

// A copy of the built launcher in a folder of its own, with its own site.ini and
// installation folder, started the way a user starts it: no arguments.
class LauncherInstallation final
{
public:
    LauncherInstallation();

    // The folder the launcher's site.ini points at.
    QString installDir() const { return m_dir.filePath(QStringLiteral("install")) + QLatin1Char('/'); }
    QString installedFile(const QString& name) const { return installDir() + name; }
    QString executable() const { return m_dir.filePath(QStringLiteral("zelvora-launcher")); }

    // Writes site.ini: "[site]", install_dir, then these lines.
    void writeSiteSettings(const QByteArray& extraLines);
    void writeSiteSettingsVerbatim(const QByteArray& content);

    // Puts a file into the installation folder.
    void install(const QString& name, const QByteArray& content);

    // Starts the launcher on this X display; stdout and stderr go to the test's output.
    void start(const QString& display);
    QProcess& process() { return m_process; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};
