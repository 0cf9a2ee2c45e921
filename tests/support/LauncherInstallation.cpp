#include "support/LauncherInstallation.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>

LauncherUnderTest LauncherUnderTest::fromEnvironment()
{
    return {qEnvironmentVariable("LAUNCHER_WINDOWS_EXE"),  qEnvironmentVariable("LAUNCHER_WINE_PREFIX"),
            qEnvironmentVariable("MAIN_PROGRAM_RECORDER"), qEnvironmentVariable("RUNNING_MAIN_PROGRAM"),
            qEnvironmentVariable("RANGE_LOCK_HOLDER"),     qEnvironmentVariable("EMPLOYEE_READER")};
}

bool LauncherUnderTest::prepareWinePrefix(const QString& display, int timeoutMs) const
{
    QProcess wine;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    wine.setProcessEnvironment(environment);
    wine.setProcessChannelMode(QProcess::ForwardedChannels);
    wine.start(QStringLiteral(WINE_RUN_PROGRAM), {winePrefix});
    return wine.waitForFinished(timeoutMs) && wine.exitStatus() == QProcess::NormalExit && wine.exitCode() == 0;
}

void LauncherUnderTest::start(QProcess& process, const QString& program) const
{
    if (underWine())
        process.start(QStringLiteral(WINE_RUN_PROGRAM), {winePrefix, program});
    else
        process.start(program, {});
}

QString LauncherUnderTest::launcherPath(const QString& path) const
{
    // Wine's drive Z: is the host's root.
    return underWine() ? QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')) : path;
}

QString LauncherUnderTest::wineSupportLog() const
{
    // Wine names the profile after the Unix user and makes it on its first start.
    const QDir users(winePrefix + QStringLiteral("/drive_c/users"));
    QStringList profiles = users.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    profiles.removeAll(QStringLiteral("Public"));
    return users.filePath(profiles.value(0) + QStringLiteral("/AppData/Local/zelvora-launcher/launcher.log"));
}

LauncherInstallation::LauncherInstallation(LauncherUnderTest launcher) : m_launcher(std::move(launcher))
{
    QDir(m_dir.path()).mkdir(QStringLiteral("install"));
    QFile::copy(underWine() ? m_launcher.windowsExecutable : QStringLiteral(LAUNCHER_EXECUTABLE), executable());
}

LauncherInstallation::~LauncherInstallation()
{
    // The lock holder lets go once its input ends.
    if (m_lockHolder.state() != QProcess::NotRunning) {
        m_lockHolder.closeWriteChannel();
        m_lockHolder.waitForFinished(10000);
    }
}

QString LauncherInstallation::installDir() const
{
    return m_sharedInstallDir.isEmpty() ? m_dir.filePath(QStringLiteral("install")) + QLatin1Char('/')
                                        : m_sharedInstallDir;
}

QString LauncherInstallation::executable() const
{
    return m_dir.filePath(underWine() ? QStringLiteral("zelvora-launcher.exe") : QStringLiteral("zelvora-launcher"));
}

QByteArray LauncherInstallation::siteInstallDir() const
{
    return m_launcher.launcherPath(installDir()).toUtf8();
}

void LauncherInstallation::writeSiteSettings(const QByteArray& extraLines)
{
    // Wine's odbc32 hands the calls to the host's driver manager, where FreeTDS is the driver.
    const QByteArray driver = underWine() ? "db_driver=FreeTDS\n" : "";
    writeSiteSettingsVerbatim("[site]\ninstall_dir=" + siteInstallDir() + "\n" + driver + extraLines);
}

void LauncherInstallation::writeSiteSettingsVerbatim(const QByteArray& content)
{
    writeFile(m_dir.filePath(QStringLiteral("site.ini")), content);
}

void LauncherInstallation::install(const QString& name, const QByteArray& content)
{
    writeFile(installedFile(name), content);
}

void LauncherInstallation::installMainProgramRecorder()
{
    const QString program = installedFile(QStringLiteral("ExZelvora.exe"));
    if (underWine()) {
        QFile::copy(m_launcher.mainProgramRecorder, program);
        return;
    }
    install(QStringLiteral("ExZelvora.exe"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started.txt\"\n");
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
}

void LauncherInstallation::installEmployeeReader()
{
    const QString program = installedFile(QStringLiteral("ExZelvora.exe"));
    if (underWine()) {
        QFile::copy(m_launcher.employeeReader, program);
        return;
    }
    install(QStringLiteral("ExZelvora.exe"),
            "#!/bin/sh\nsleep 1.5\nhere=$(dirname \"$0\")\n"
            "sed -n 's/^SNO=\\([0-9]*\\).*/\\1/p' \"$here/delsl.dll\" >> \"$here/employees.txt\"\n");
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
}

QProcess& LauncherInstallation::startRunningMainProgram(const QString& display)
{
    const QString program = installedFile(QStringLiteral("ExZelvora.exe"));
    QFile::copy(m_launcher.runningMainProgram, program);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    m_mainProgram.setProcessEnvironment(environment);
    m_mainProgram.start(QStringLiteral(WINE_RUN_PROGRAM), {m_launcher.winePrefix, program});
    return m_mainProgram;
}

QString LauncherInstallation::supportLog() const
{
    return underWine() ? m_launcher.wineSupportLog()
                       : m_dir.filePath(QStringLiteral("state/zelvora-launcher/launcher.log"));
}

bool LauncherInstallation::holdSettingsFile()
{
    // The settings file's writers take turns on byte 1 of the lock file beside it.
    const QString lockFile = QStringLiteral("handoff.lock");
    const QString settingsByte = QStringLiteral("1");
    m_lockHolder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (underWine())
        m_lockHolder.start(QStringLiteral(WINE_RUN_PROGRAM),
                           {m_launcher.winePrefix, m_launcher.rangeLockHolder,
                            QString::fromUtf8(siteInstallDir()) + lockFile, settingsByte});
    else
        m_lockHolder.start(QStringLiteral(RANGE_LOCK_HOLDER), {installedFile(lockFile), settingsByte});
    return m_lockHolder.waitForReadyRead(30000) && m_lockHolder.readLine().startsWith("locked");
}

void LauncherInstallation::start(const QString& display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Tests never write into the real home.
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       underWine() ? QStringLiteral("windows") : QStringLiteral("xcb"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.setWorkingDirectory(m_dir.path());
    m_launcher.start(m_process, executable());
}

QProcess& LauncherInstallation::startAgain()
{
    m_again.setProcessEnvironment(m_process.processEnvironment());
    m_again.setProcessChannelMode(QProcess::ForwardedChannels);
    m_again.setWorkingDirectory(m_process.workingDirectory());
    m_again.start(m_process.program(), m_process.arguments());
    return m_again;
}
