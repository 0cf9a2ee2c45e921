// Times how long the built launcher takes from its start until its login window is mapped on a
// private Xvfb, while the update server (a) answers with an empty version list, (b) refuses the
// connection or (c) accepts and then says nothing. (b) is the reference: the version check fails
// at once, so what is left is the launcher's own start-up, measured in the same run. The window
// should not wait for the update server, so it should appear in under a second in every case.
//
// (d) is (c) with a user at the keyboard who types the password again and again from the moment
// the window is mapped until the launcher hands over to the main program. It measures the time
// until the log-in is possible, which the silent server's stall time-out holds back. Keys that a
// busy window drops are lost, and the attempts come 50 ms apart, which limits the figure's
// resolution.
//
//   bench_startup [--runs N] [--silent-runs N] [--windows EXE]
//                                                  (defaults: 5 each of (a) and (b), 2 each of (c), (d))
//   bench_startup --smoke                          (one run each of (a) and (d), to check that they run)
//
// With --windows, the Windows build's executable is also timed under Wine as (w), with the server
// refusing as in (b), taking turns with it. Its Wine prefix is LAUNCHER_WINE_PREFIX, or one made
// for the run. Either is made ready before the first start, since Wine shows a window of its own
// while it makes a prefix. One uncounted start under Wine also comes first.
//
// The moment of mapping is taken from the MapNotify that the X server sends to a connection of
// ours listening on the root window, not from polling. Every run starts a fresh copy of the
// launcher in a folder of its own and expects exit code 0. It closes the login window as its
// close box does (in (c) while the version check still waits) or, in (d), logs in. One uncounted
// run of (b) comes first, so that the first counted run does not pay for a cold disk cache. Then
// (a) and (b) alternate, and so do (c) and (d), so that drift of the machine falls on both alike.

#include "servers/http/HttpTestServer.h"
#include "support/LauncherInstallation.h"
#include "support/LoginDatabase.h"
#include "support/TestFiles.h"
#include "support/X11Session.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Xlib defines names that Qt uses, so this header comes last.
#include "support/X11WindowTitle.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QString kLoginTitle = QStringLiteral("TAVRIN_ERP 로그인");
const QString kMessageTitle = QStringLiteral("zelvora-launcher");
constexpr std::chrono::seconds kConnectTimeout{5};
// Shorter than the default, so that a silent server costs a few seconds per run rather than a
// quarter of a minute.
constexpr std::chrono::seconds kStallTimeout{3};
// A download window would follow the login window at once, and this is long enough to see it.
constexpr std::chrono::milliseconds kSettleTime{150};
// A new prefix takes Wine some 30 s on two busy cores; this leaves room for a slower machine.
constexpr std::chrono::seconds kWinePrefixPatience{300};

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double maximum(const std::vector<double>& values)
{
    return *std::max_element(values.begin(), values.end());
}

// A window can be gone before we read its name; that is no reason to stop.
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

// A connection of our own to the X server that hears of every top-level window being mapped.
// Without a window manager the top-level windows are the root's children, so SubstructureNotify
// on the root brings their MapNotify.
class MapWatcher final
{
public:
    struct Map
    {
        Clock::time_point when;
        QString title;
    };

    explicit MapWatcher(const QString& displayName)
        : m_display(XOpenDisplay(displayName.toLocal8Bit().constData()), &XCloseDisplay)
    {
        if (!m_display)
            throw std::runtime_error("cannot open X display " + displayName.toStdString());
        XSetErrorHandler(&ignoreXErrors);
        XSelectInput(m_display.get(), XDefaultRootWindow(m_display.get()), SubstructureNotifyMask);
        XSync(m_display.get(), False);
    }

    // Forgets what was mapped before now.
    void drain()
    {
        XSync(m_display.get(), False);
        XEvent event;
        while (XPending(m_display.get()))
            XNextEvent(m_display.get(), &event);
    }

    // Returns the next titled window to be mapped, with the time it arrived, and reads its name
    // after that. Returns nothing if none is mapped by the deadline. Wine maps untitled helper
    // windows of its own, which are not ours to count.
    std::optional<Map> next(Clock::time_point deadline)
    {
        Display* display = m_display.get();
        for (;;) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != MapNotify)
                    continue;
                const Clock::time_point when = Clock::now();
                const QString title = x11WindowTitle(m_display.get(), event.xmap.window);
                if (!title.isEmpty())
                    return Map{when, title};
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline)
                return std::nullopt;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            pollfd fd{XConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, int(left.count()));
        }
    }

private:
    std::unique_ptr<Display, decltype(&XCloseDisplay)> m_display;
};

QByteArray siteLines(const QByteArray& updateServer)
{
    return "update_server=" + updateServer + "\nconnect_timeout=" + QByteArray::number(kConnectTimeout.count()) +
           "\nstall_timeout=" + QByteArray::number(kStallTimeout.count()) + "\n";
}

struct Started
{
    Clock::time_point start;
    MapWatcher::Map login;
    QStringList others; // titles of the windows mapped before the login window
};

// Starts the launcher and waits for its login window to be mapped.
Started startUntilLoginWindow(const X11Session& x11, MapWatcher& watcher, LauncherInstallation& launcher,
                              std::chrono::seconds patience)
{
    watcher.drain();
    Started started;
    started.start = Clock::now();
    launcher.start(x11.display());
    const Clock::time_point deadline = started.start + patience;
    for (;;) {
        std::optional<MapWatcher::Map> map = watcher.next(deadline);
        if (!map)
            throw std::runtime_error(
                "no login window within " + std::to_string(patience.count()) + " s" +
                (started.others.isEmpty() ? "" : ", only: " + started.others.join(", ").toStdString()));
        if (map->title == kLoginTitle) {
            started.login = *map;
            return started;
        }
        started.others << map->title;
    }
}

void expectExitZero(QProcess& process)
{
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("the launcher ended with " + std::to_string(process.exitCode()) +
                                 (process.exitStatus() == QProcess::NormalExit ? "" : " (crashed)"));
}

// Starts a fresh launcher once and returns the milliseconds from starting the process to its
// login window.
double startOnce(const X11Session& x11, MapWatcher& watcher, const QByteArray& updateServer,
                 std::chrono::seconds patience, const LauncherUnderTest& which = {})
{
    LauncherInstallation launcher(which);
    launcher.writeSiteSettings(siteLines(updateServer));
    // No version to read, so an empty version list leaves nothing to update.
    launcher.install(QStringLiteral("ExZelvora.exe"), "not an executable");

    Started started = startUntilLoginWindow(x11, watcher, launcher, patience);
    QStringList& others = started.others;
    const Clock::time_point settled = Clock::now() + kSettleTime;
    while (const std::optional<MapWatcher::Map> map = watcher.next(settled))
        others << map->title;
    if (!others.isEmpty())
        throw std::runtime_error("other windows appeared: " + others.join(", ").toStdString());

    if (!x11.closeWindow(kLoginTitle))
        throw std::runtime_error("the login window could not be closed");
    QProcess& process = launcher.process();
    if (!process.waitForFinished(10000))
        throw std::runtime_error("the launcher did not end after its window was closed");
    expectExitZero(process);
    return milliseconds(started.login.when - started.start);
}

struct LogInTimes
{
    double window = 0;  // ms from start to the login window
    double handOff = 0; // ms from start to the launcher's exit after handing over
};

// Starts a fresh launcher once, with a user who logs in as soon as it lets them (d).
LogInTimes startAndLogIn(const X11Session& x11, MapWatcher& watcher, const QByteArray& updateServer,
                         const LoginDatabase& database, std::chrono::seconds patience)
{
    LauncherInstallation launcher;
    launcher.writeSiteSettings(siteLines(updateServer) + database.siteLines());
    launcher.install(QStringLiteral("delsl.dll"), LoginDatabase::rememberedLogin());
    // It has no version, so a failed version check leaves nothing to update.
    launcher.installMainProgramRecorder();

    const Started started = startUntilLoginWindow(x11, watcher, launcher, patience);
    QProcess& process = launcher.process();
    Clock::time_point ended;
    const auto handedOver = [&process, &ended] {
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(0))
            return false;
        ended = Clock::now();
        return true;
    };
    if (!x11.typeUntil(kLoginTitle, LoginDatabase::passwordKeys(), kMessageTitle, handedOver,
                       int(std::chrono::milliseconds(patience).count())))
        throw std::runtime_error("the log-in did not go through within " + std::to_string(patience.count()) + " s");
    expectExitZero(process);
    if (!readFile(launcher.installedFile(QStringLiteral("delsl.dll"))).contains("SNO=1002"))
        throw std::runtime_error("the launcher ended without logging in");
    return {milliseconds(started.login.when - started.start), milliseconds(ended - started.start)};
}

struct Options
{
    int runs = 5;
    int silentRuns = 2;
    bool smoke = false;
    QString windowsExecutable;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: bench_startup [--runs N] [--silent-runs N] [--windows EXE] | --smoke\n");
    std::exit(2);
}

Options parse(int argc, char* argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--smoke") {
            options.smoke = true;
        } else if ((argument == "--runs" || argument == "--silent-runs") && i + 1 < argc) {
            const int n = std::atoi(argv[++i]);
            if (n < 1)
                usage();
            (argument == "--runs" ? options.runs : options.silentRuns) = n;
        } else if (argument == "--windows" && i + 1 < argc) {
            options.windowsExecutable = QFileInfo(QString::fromLocal8Bit(argv[++i])).absoluteFilePath();
        } else {
            usage();
        }
    }
    return options;
}

void printRow(const char* name, const std::vector<double>& times, const std::string& bound, double reference)
{
    std::printf("%-34s %4zu %11.1f %10.1f   %-28s %6.2f\n", name, times.size(), median(times), maximum(times),
                bound.c_str(), median(times) / reference);
}

int run(const Options& options)
{
    X11Session x11;
    if (!x11.isRunning())
        throw std::runtime_error("Xvfb did not start");
    MapWatcher watcher(x11.display());

    testservers::HttpTestServer answering;
    answering.serveBody("/quenlo/KVersionList.txt", "");
    const QByteArray answeringAddress = "127.0.0.1:" + QByteArray::number(answering.port());
    const auto refusedAddress = [] { return "127.0.0.1:" + QByteArray::number(testservers::refusedPort()); };
    testservers::HttpTestServer silent;
    silent.setSilent(true);
    const QByteArray silentAddress = "127.0.0.1:" + QByteArray::number(silent.port());
    const LoginDatabase database;
    const std::chrono::seconds patience{20};
    const std::chrono::seconds silentPatience = kConnectTimeout + kStallTimeout + patience;

    std::printf("site.ini: connect_timeout=%lld stall_timeout=%lld (every case); X server %s\n",
                static_cast<long long>(kConnectTimeout.count()), static_cast<long long>(kStallTimeout.count()),
                qPrintable(x11.display()));

    if (options.smoke) {
        const double ms = startOnce(x11, watcher, answeringAddress, patience);
        std::printf("(a) server answers, empty list: %.1f ms to the login window\n", ms);
        const LogInTimes times = startAndLogIn(x11, watcher, silentAddress, database, silentPatience);
        std::printf("(d) server silent: %.1f ms to the login window, %.1f ms to the hand-off\n", times.window,
                    times.handOff);
        return 0;
    }

    startOnce(x11, watcher, refusedAddress(), patience);

    QTemporaryDir winePrefix;
    LauncherUnderTest windows{
        options.windowsExecutable, qEnvironmentVariable("LAUNCHER_WINE_PREFIX"), {}, {}, {}, {}, {}, {}};
    if (windows.winePrefix.isEmpty())
        windows.winePrefix = winePrefix.filePath(QStringLiteral("prefix"));
    if (windows.underWine()) {
        if (!windows.prepareWinePrefix(x11.display(), int(std::chrono::milliseconds(kWinePrefixPatience).count())))
            throw std::runtime_error("Wine did not make its prefix ready: " + windows.winePrefix.toStdString());
        startOnce(x11, watcher, refusedAddress(), std::chrono::seconds(120), windows);
    }

    std::vector<double> answered;
    std::vector<double> refused;
    std::vector<double> underWine;
    for (int i = 0; i < options.runs; ++i) {
        answered.push_back(startOnce(x11, watcher, answeringAddress, patience));
        refused.push_back(startOnce(x11, watcher, refusedAddress(), patience));
        if (windows.underWine())
            underWine.push_back(startOnce(x11, watcher, refusedAddress(), patience, windows));
    }

    std::vector<double> silence;
    std::vector<double> silentWindow;
    std::vector<double> silentHandOff;
    for (int i = 0; i < options.silentRuns; ++i) {
        silence.push_back(startOnce(x11, watcher, silentAddress, silentPatience));
        const LogInTimes times = startAndLogIn(x11, watcher, silentAddress, database, silentPatience);
        silentWindow.push_back(times.window);
        silentHandOff.push_back(times.handOff);
    }

    const double reference = median(refused);
    const std::string stall = std::to_string(int(milliseconds(kStallTimeout))) + " ms";
    std::printf("\nms from process start to the login window mapped (MapNotify on the root window)\n");
    std::printf("%-34s %4s %11s %10s   %-28s %6s\n", "case", "runs", "median", "max", "bound", "/(b)");
    printRow("(a) server answers, empty list", answered, "under 1000 ms", reference);
    printRow("(b) server refuses (reference)", refused, "under 1000 ms", reference);
    printRow("(c) server silent", silence, "under 1000 ms", reference);
    printRow("(d) server silent", silentWindow, "under 1000 ms", reference);
    if (windows.underWine()) {
        printRow("(w) Windows .exe in Wine, refuses", underWine, "Wine's start + (b)", reference);
        std::printf("\n%s: %.1f MiB\n", qPrintable(QFileInfo(windows.windowsExecutable).fileName()),
                    double(QFileInfo(windows.windowsExecutable).size()) / (1 << 20));
    }
    std::printf("\nms from process start to the hand-off (the launcher's exit after the log-in)\n");
    printRow("(d) server silent", silentHandOff, "stall_timeout " + stall + " + (b)", reference);
    std::printf("\n(d) hand-off - login window, medians: %.1f ms, the version check's wait before the log-in is "
                "possible; stall_timeout %s\n",
                median(silentHandOff) - median(silentWindow), stall.c_str());
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const Options options = parse(argc, argv);
    QCoreApplication app(argc, argv);
    try {
        return run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_startup: %s\n", error.what());
        return 1;
    }
}
