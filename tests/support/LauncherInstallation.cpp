/*
 * Sets up a throwaway launcher installation in temporary folders and runs the launcher there,
 * either natively or through Wine, next to helper processes that lock, hold or rewrite its files.
 * LauncherUnderTest decides how programs are started and how paths are spelled, and
 * LauncherInstallation builds on it for its files and processes. Helpers report readiness on
 * stdout and are told to stop by closing their stdin. Tests write site.ini and start any scanner
 * or file holder before start(), because the launcher's environment is settled there, and
 * startAgain() then repeats that same start.
 */
#include "support/LauncherInstallation.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>

namespace {

// Preloads the share-modes library into a Linux program, so that files under folder cannot be
// renamed while another program has them open, as on a Windows share.
QProcessEnvironment asOnAWindowsShare(QProcessEnvironment environment, const QString& folder)
{
    // insert() replaces an LD_PRELOAD already in the environment, so this library cannot be
    // combined with another one set earlier.
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SHARE_MODES));
    environment.insert(QStringLiteral("SHARE_MODES_UNDER"), QDir(folder).absolutePath());
    return environment;
}

// Runs a helper the way the launcher under test runs, on the test's X display. A Windows helper
// runs in the launcher's Wine prefix.
void startHelper(QProcess& process, const LauncherUnderTest& launcher, const QString& display, const QString& program,
                 const QStringList& arguments,
                 QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    // Set last, so the test's display wins over one in the environment passed in. Only stderr is
    // forwarded: stdout stays with the QProcess, where saysFirst reads it.
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (launcher.underWine())
        process.start(QStringLiteral(WINE_RUN_PROGRAM), QStringList{launcher.winePrefix, program} + arguments);
    else
        process.start(program, arguments);
}

// Waits up to 60 s for output. Trimming makes the "\r\n" of a Windows helper match as well, so
// line is given without a line end. Gives false on silence, an early exit or different text.
bool saysFirst(QProcess& process, const QByteArray& line)
{
    return process.waitForReadyRead(60000) && process.readLine().trimmed() == line;
}

// A helper that was never started counts as NotRunning, so this can be called on any of them. The
// end of its input is the signal to stop, and it is killed only if it is still there after 10 s.
void endHelper(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.closeWriteChannel();
    if (!process.waitForFinished(10000))
        process.kill();
}

} // namespace

LauncherUnderTest LauncherUnderTest::fromEnvironment()
{
    // An empty variable counts as unset.
    const auto helper = [](const char* variable, const char* ofThisBuild) {
        const QString named = qEnvironmentVariable(variable);
        return named.isEmpty() ? QString::fromUtf8(ofThisBuild) : named;
    };
    // The values fill the members by position and are all strings, so a changed order in the
    // struct would still compile but mix up the programs. The two main programs without a fallback
    // are used only under Wine.
    return {qEnvironmentVariable("LAUNCHER_WINDOWS_EXE"),       qEnvironmentVariable("LAUNCHER_WINE_PREFIX"),
            helper("MAIN_PROGRAM_RECORDER", ARGUMENT_RECORDER), qEnvironmentVariable("RUNNING_MAIN_PROGRAM"),
            helper("RANGE_LOCK_HOLDER", RANGE_LOCK_HOLDER),     qEnvironmentVariable("EMPLOYEE_READER"),
            helper("STAND_IN_SCANNER", STAND_IN_SCANNER),       helper("SETTINGS_WRITER", SETTINGS_WRITER)};
}

// Passes the run script the prefix alone, without a program. On a time-out waitForFinished returns
// false, and destroying the QProcess kills what still runs. The exit code means something only
// after a normal exit, so that is tested first.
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

// Returns without waiting. Environment, channels and working folder must be set on process
// beforehand, as QProcess applies them when it starts.
void LauncherUnderTest::start(QProcess& process, const QString& program) const
{
    if (underWine())
        process.start(QStringLiteral(WINE_RUN_PROGRAM), {winePrefix, program});
    else
        process.start(program, {});
}

// Expects an absolute path: under Wine "/tmp/a/site.ini" becomes "Z:\tmp\a\site.ini". The
// replacement works on a copy because replace() changes its string in place.
QString LauncherUnderTest::launcherPath(const QString& path) const
{
    // Wine's drive Z: is the host's root folder.
    return underWine() ? QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')) : path;
}

QString LauncherUnderTest::wineSupportLog() const
{
    // Wine names the profile after the Unix user and creates it on its first start.
    const QDir users(winePrefix + QStringLiteral("/drive_c/users"));
    // Use the result only once the prefix has been started. Before that there may be no profile,
    // and value(0) then yields an empty name instead of failing.
    QStringList profiles = users.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    profiles.removeAll(QStringLiteral("Public"));
    return users.filePath(profiles.value(0) + QStringLiteral("/AppData/Local/zelvora-launcher/launcher.log"));
}

// The body asks m_launcher, through underWine(), because the parameter has been moved from by
// then. No site.ini is written here.
LauncherInstallation::LauncherInstallation(LauncherUnderTest launcher) : m_launcher(std::move(launcher))
{
    QDir(m_dir.path()).mkdir(QStringLiteral("install"));
    QFile::copy(underWine() ? m_launcher.windowsExecutable : QStringLiteral(LAUNCHER_EXECUTABLE), executable());
}

// Runs before the members are destroyed, so the helpers are asked to stop while the temporary
// folders still exist. The launcher processes are not asked: their QProcess destructors end them,
// ahead of m_dir, which is declared first.
LauncherInstallation::~LauncherInstallation()
{
    // The helpers let go of what they hold once their input ends.
    for (QProcess* helper : {&m_lockHolder, &m_scanner, &m_holder, &m_writer})
        endHelper(*helper);
}

// Both results end in a slash, which installedFile() relies on when it appends a name. A shared
// folder still belongs to the other installation and goes away with it, so that one must live
// longer.
QString LauncherInstallation::installDir() const
{
    return m_sharedInstallDir.isEmpty() ? m_dir.filePath(QStringLiteral("install")) + QLatin1Char('/')
                                        : m_sharedInstallDir;
}

// Lies beside the install folder, not in it, so installations that share an install folder keep
// their own executable and site.ini.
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
    // Wine's odbc32 passes the calls to the host's driver manager, where FreeTDS is the driver.
    const QByteArray driver = underWine() ? "db_driver=FreeTDS\n" : "";
    // The extra lines come last, so they continue the [site] section unless they open one of their
    // own.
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
        // QFile::copy does not overwrite, so no main program may be installed yet.
        QFile::copy(m_launcher.mainProgramRecorder, program);
        return;
    }
    // A script can carry the .exe name because Linux goes by its first line. Arguments "a" and "b
    // c" give two lines, and no arguments give one empty line. Each start replaces started.txt.
    install(QStringLiteral("ExZelvora.exe"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started.txt\"\n");
    // Without the execute bit the script could not be started.
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
}

void LauncherInstallation::installEmployeeReader()
{
    const QString program = installedFile(QStringLiteral("ExZelvora.exe"));
    if (underWine()) {
        QFile::copy(m_launcher.employeeReader, program);
        return;
    }
    // A line "SNO=123" in delsl.dll adds "123" to employees.txt. Since the file is read after the
    // pause, a change made in the meantime is what gets recorded, and appending keeps one result
    // per start when several overlap.
    install(QStringLiteral("ExZelvora.exe"),
            "#!/bin/sh\nsleep 1.5\nhere=$(dirname \"$0\")\n"
            "sed -n 's/^SNO=\\([0-9]*\\).*/\\1/p' \"$here/delsl.dll\" >> \"$here/employees.txt\"\n");
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
}

// Does not wait: the caller reads "running" from the returned process, which belongs to this
// installation and is valid only as long as it is.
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

// The Linux path must agree with the XDG_STATE_HOME that start() sets.
QString LauncherInstallation::supportLog() const
{
    return underWine() ? m_launcher.wineSupportLog()
                       : m_dir.filePath(QStringLiteral("state/zelvora-launcher/launcher.log"));
}

bool LauncherInstallation::holdSettingsFile(const QString& display)
{
    // The settings file's writers take turns on byte 1 of the lock file beside it.
    startHelper(m_lockHolder, m_launcher, display, m_launcher.rangeLockHolder,
                {m_launcher.launcherPath(installedFile(QStringLiteral("handoff.lock"))), QStringLiteral("1")});
    return saysFirst(m_lockHolder, "locked");
}

// Waiting for "watching" ensures that files created after this returns true meet a scanner already
// at work. Call it before start(), which looks at whether the scanner runs.
bool LauncherInstallation::startScanner(const QString& display, int smallHoldMs, int largeHoldMs)
{
    startHelper(m_scanner, m_launcher, display, m_launcher.standInScanner,
                {m_launcher.launcherPath(installDir()), QString::number(smallHoldMs), QString::number(largeHoldMs)});
    return saysFirst(m_scanner, "watching");
}

// One process does the holding, so release a file before holding another. On Linux, call this
// before start() too.
bool LauncherInstallation::holdInstalledFile(const QString& display, const QString& name)
{
    startHelper(m_holder, m_launcher, display, m_launcher.standInScanner,
                {QStringLiteral("--hold"), m_launcher.launcherPath(installedFile(name))});
    return saysFirst(m_holder, "holding");
}

// A launcher already running keeps its preloaded library, but the library refuses renames only
// while another process has the file open.
void LauncherInstallation::releaseHeldFile()
{
    endHelper(m_holder);
}

// Returns at once, and the caller waits for "written" on the process's stdout. This helper does
// not count as holding files in start().
QProcess& LauncherInstallation::startSettingsWriter(const QString& display, int count)
{
    // Under Wine the slow fsync is preloaded into the Wine client itself, because that is where
    // its flush reaches fsync.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SLOW_FSYNC));
    startHelper(m_writer, m_launcher, display, m_launcher.settingsWriter,
                {m_launcher.launcherPath(installedFile(QStringLiteral("delsl.dll"))), QString::number(count)},
                environment);
    return m_writer;
}

void LauncherInstallation::start(const QString& display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Tests must never write into the real home folder.
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       underWine() ? QStringLiteral("windows") : QStringLiteral("xcb"));
    // Judged at this moment: a helper started later does not give a running launcher the library.
    const bool filesHeld = m_scanner.state() != QProcess::NotRunning || m_holder.state() != QProcess::NotRunning;
    if (filesHeld && !underWine())
        environment = asOnAWindowsShare(environment, installDir());
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.setWorkingDirectory(m_dir.path());
    m_launcher.start(m_process, executable());
}

// Call it after start(), whose program, arguments, folder and environment, including any preload,
// are read back from m_process. A separate QProcess is needed because one object can run only one
// program at a time.
QProcess& LauncherInstallation::startAgain()
{
    m_again.setProcessEnvironment(m_process.processEnvironment());
    m_again.setProcessChannelMode(QProcess::ForwardedChannels);
    m_again.setWorkingDirectory(m_process.workingDirectory());
    m_again.start(m_process.program(), m_process.arguments());
    return m_again;
}
