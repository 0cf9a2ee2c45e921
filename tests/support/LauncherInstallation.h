#pragma once

#include <QProcess>
#include <QTemporaryDir>

// Which launcher to start: this build's executable, or the Windows build's executable under Wine.
struct LauncherUnderTest
{
    QString windowsExecutable; // Empty for this build's own executable.
    QString winePrefix;
    QString mainProgramRecorder; // The Windows stand-in for the main program.
    QString runningMainProgram;  // The stand-in for a main program that the user keeps open.
    QString rangeLockHolder;     // Another launcher that holds a lock in the lock file.
    QString employeeReader;      // The stand-in for a main program that reads SNO as it starts.
    QString standInScanner;      // A virus scanner or backup agent (tests/support/StandInScanner.cpp).
    QString settingsWriter;      // A launcher in another session that keeps storing a changed ID.

    // The Windows build runs the same tests on its executable under Wine. It names the executable
    // in LAUNCHER_WINDOWS_EXE and the rest in LAUNCHER_WINE_PREFIX, MAIN_PROGRAM_RECORDER,
    // RUNNING_MAIN_PROGRAM, RANGE_LOCK_HOLDER, EMPLOYEE_READER, STAND_IN_SCANNER and
    // SETTINGS_WRITER. Otherwise the helpers are this build's own.
    static LauncherUnderTest fromEnvironment();
    bool underWine() const { return !windowsExecutable.isEmpty(); }
    // Makes the Wine prefix ready on this X display, where Wine shows a window of its own while it
    // creates a new prefix. Returns false when Wine failed or took longer than timeoutMs.
    bool prepareWinePrefix(const QString& display, int timeoutMs) const;
    // Starts program as a user would: one of this build's directly, a Windows one under Wine.
    void start(QProcess& process, const QString& program) const;
    // A path on this machine as the launcher under test names it, which under Wine is on drive Z:.
    QString launcherPath(const QString& path) const;
    // The support log that the Windows launcher writes under Wine. It is in the prefix's user
    // profile, which every test there shares.
    QString wineSupportLog() const;
};

// A copy of the built launcher in a folder of its own, with its own site.ini and installation
// folder. It is started the way a user starts it, without arguments.
class LauncherInstallation final
{
public:
    explicit LauncherInstallation(LauncherUnderTest launcher = LauncherUnderTest::fromEnvironment());
    ~LauncherInstallation();

    // The folder that the launcher's site.ini points to.
    QString installDir() const;
    // From now on site.ini points to the other installation's folder, as two sessions on one PC
    // share the main program's folder.
    void shareInstallFolderWith(const LauncherInstallation& other) { m_sharedInstallDir = other.installDir(); }
    QString installedFile(const QString& name) const { return installDir() + name; }
    QString executable() const;

    // Writes site.ini with "[site]", install_dir (and the ODBC driver under Wine), then these lines.
    void writeSiteSettings(const QByteArray& extraLines);
    void writeSiteSettingsVerbatim(const QByteArray& content);
    // The install_dir value, as the launcher under test names the folder.
    QByteArray siteInstallDir() const;

    void install(const QString& name, const QByteArray& content);
    // Installs a main program that writes its arguments, one per line, into "started.txt" beside it.
    void installMainProgramRecorder();
    // Installs a main program that reads SNO from delsl.dll 1.5 s after it starts, as a main
    // program reads whom it runs for, and appends it as a line to "employees.txt" beside it. Only
    // then is it ready for its user.
    void installEmployeeReader();
    // Under Wine, installs a main program that the user keeps open and starts it on this X display
    // as the user would. It prints "running" and runs until its input is closed.
    QProcess& startRunningMainProgram(const QString& display);
    // The following helpers play other programs on the PC. Each is started on this X display,
    // because Wine shows its windows there once a prefix's first program has started there.
    //
    // Another launcher of this user holds the settings file's lock, as it does while writing,
    // until the installation is destroyed. Returns false when it did not get the lock.
    bool holdSettingsFile(const QString& display);
    // A virus scanner on this PC (under Wine, in this prefix) holds every new file in the
    // installation folder until the installation is destroyed: small files for smallHoldMs, and
    // files of 1 MiB or more for largeHoldMs. On Linux the launcher then sees those files as it
    // would on a Windows share.
    bool startScanner(const QString& display, int smallHoldMs, int largeHoldMs);
    // A backup agent holds the installed file until releaseHeldFile(), as the scanner would.
    bool holdInstalledFile(const QString& display, const QString& name);
    void releaseHeldFile();
    // In this installation's session (under Wine, its prefix, on a disk whose flush takes 300 ms),
    // stores a changed ID in the installation folder's settings file count times, like a user who
    // keeps changing the ID field. The process prints "written" once it is done.
    QProcess& startSettingsWriter(const QString& display, int count);

    // The support log that the launcher writes. On Linux it is in this installation's own folder;
    // under Wine it is in the prefix's user profile, which every test there shares.
    QString supportLog() const;

    // Starts the launcher on this X display. Its stdout and stderr go to the test's output.
    void start(const QString& display);
    QProcess& process() { return m_process; }
    // Whether the launcher has ended, or ends within ms. QProcess::waitForFinished alone says
    // false for a process that ended while the test's own event loop ran.
    bool ended(int ms) { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms); }
    // Starts the launcher once more as start() did, while the first one may still be running.
    QProcess& startAgain();
    bool underWine() const { return m_launcher.underWine(); }

private:
    LauncherUnderTest m_launcher;
    QTemporaryDir m_dir;
    QString m_sharedInstallDir;
    // The launcher's XDG_RUNTIME_DIR, because without one Qt warns on every start.
    QTemporaryDir m_runtimeDir;
    QProcess m_process;
    QProcess m_again;
    QProcess m_mainProgram;
    QProcess m_lockHolder;
    QProcess m_scanner;
    QProcess m_holder;
    QProcess m_writer;
};
