#pragma once

#include <QProcess>
#include <QTemporaryDir>

// Which launcher to start: this build's executable, or the Windows build's under Wine.
struct LauncherUnderTest
{
    QString windowsExecutable; // empty: this build's own
    QString winePrefix;
    QString mainProgramRecorder; // the Windows stand-in for the main program
    QString runningMainProgram;  // and for one the user keeps open
    QString rangeLockHolder;     // another launcher that holds a lock of the lock file
    QString employeeReader;      // the Windows stand-in for a main program that reads SNO at once
    QString standInScanner;      // a virus scanner, or a backup agent (tests/support/StandInScanner.cpp)
    QString settingsWriter;      // another session's launcher that keeps storing a changed ID

    // The Windows build runs the same tests on its executable under Wine, naming it in
    // LAUNCHER_WINDOWS_EXE, with LAUNCHER_WINE_PREFIX, MAIN_PROGRAM_RECORDER, RUNNING_MAIN_PROGRAM,
    // RANGE_LOCK_HOLDER, EMPLOYEE_READER, STAND_IN_SCANNER and SETTINGS_WRITER; elsewhere the
    // helpers are this build's own.
    static LauncherUnderTest fromEnvironment();
    bool underWine() const { return !windowsExecutable.isEmpty(); }
    // Makes the Wine prefix ready on this X display, where Wine shows a window of its own while it
    // makes a new one. False when Wine failed or took longer than timeoutMs.
    bool prepareWinePrefix(const QString& display, int timeoutMs) const;
    // Starts program as a user starts it: this build's directly, a Windows one under Wine.
    void start(QProcess& process, const QString& program) const;
    // A file of this machine as the launcher under test names it: under Wine, on drive Z:.
    QString launcherPath(const QString& path) const;
    // The support log the Windows launcher writes under Wine, in the user profile of the prefix,
    // which every test there shares.
    QString wineSupportLog() const;
};

// A copy of the built launcher in a folder of its own, with its own site.ini and
// installation folder, started the way a user starts it: no arguments.
class LauncherInstallation final
{
public:
    explicit LauncherInstallation(LauncherUnderTest launcher = LauncherUnderTest::fromEnvironment());
    ~LauncherInstallation();

    // The folder the launcher's site.ini points at.
    QString installDir() const;
    // From now on site.ini points at the other installation's folder, as two sessions of one PC
    // share the main program's folder.
    void shareInstallFolderWith(const LauncherInstallation& other) { m_sharedInstallDir = other.installDir(); }
    QString installedFile(const QString& name) const { return installDir() + name; }
    QString executable() const;

    // Writes site.ini: "[site]", install_dir (and the ODBC driver under Wine), then these lines.
    void writeSiteSettings(const QByteArray& extraLines);
    void writeSiteSettingsVerbatim(const QByteArray& content);
    // install_dir as the launcher under test names it.
    QByteArray siteInstallDir() const;

    // Puts a file into the installation folder.
    void install(const QString& name, const QByteArray& content);
    // Installs a main program that writes its arguments, one a line, into "started.txt" beside it.
    void installMainProgramRecorder();
    // Installs a main program that reads SNO from delsl.dll 1.5 s after it starts, as a
    // main program reads whom it runs for, and adds it as a line to "employees.txt" beside it;
    // only then is it ready for its user.
    void installEmployeeReader();
    // Under Wine: installs a main program that the user keeps open and starts it on this X display
    // as the user did. It says "running" on its output and runs until its input is closed.
    QProcess& startRunningMainProgram(const QString& display);
    // Helpers of the PC, each started on this X display, where Wine shows its windows once a
    // prefix's first program has started there:
    //
    // Another launcher of this user holds the lock of the settings file, as while it writes, until
    // the installation goes. False when it did not get the lock.
    bool holdSettingsFile(const QString& display);
    // A virus scanner of this PC (under Wine: of this prefix) holds every new file of the
    // installation folder, small ones for smallHoldMs and from 1 MiB on for largeHoldMs, until the
    // installation goes. On Linux the launcher then meets those files as on a Windows share.
    bool startScanner(const QString& display, int smallHoldMs, int largeHoldMs);
    // A backup agent holds the installed file until releaseHeldFile(), as the scanner would.
    bool holdInstalledFile(const QString& display, const QString& name);
    void releaseHeldFile();
    // This installation's session (under Wine: its prefix, on a disk whose flush takes 300 ms)
    // stores a changed ID in the settings file of the installation folder count times, as a user
    // who keeps changing the ID field; the process says "written" once it is done.
    QProcess& startSettingsWriter(const QString& display, int count);

    // The support log the launcher writes: in this installation's own folder on Linux; under
    // Wine in the user profile of the prefix, which every test there shares.
    QString supportLog() const;

    // Starts the launcher on this X display; stdout and stderr go to the test's output.
    void start(const QString& display);
    QProcess& process() { return m_process; }
    // Starts the launcher once more as start() did, while the first may still run.
    QProcess& startAgain();
    bool underWine() const { return m_launcher.underWine(); }

private:
    LauncherUnderTest m_launcher;
    QTemporaryDir m_dir;
    QString m_sharedInstallDir;
    // The launcher's XDG_RUNTIME_DIR: without one Qt warns on every start.
    QTemporaryDir m_runtimeDir;
    QProcess m_process;
    QProcess m_again;
    QProcess m_mainProgram;
    QProcess m_lockHolder;
    QProcess m_scanner;
    QProcess m_holder;
    QProcess m_writer;
};
