#include "platform/TerminationCleanUp.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <QFile>

#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif

namespace platform {

namespace {

#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif

enum SlotState : int {
    Free,
    Filling,
    Set,
};

// An install folder's path is short; a longer one is simply not registered.
constexpr std::size_t kPathCapacity = 1024;

struct Slot
{
    std::atomic<int> state{Free};
    std::array<NativeChar, kPathCapacity> path{};
};

// A handful of files live at once: the version list, the download, the settings.
std::array<Slot, 16> g_slots;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the table");

#ifndef _WIN32
extern "C" void onTerminationSignal(int signal)
{
    const int savedErrno = errno;
    removeRegisteredFiles();
    // The handler was reset on entry: the signal now ends the process the way it always would.
    ::raise(signal);
    errno = savedErrno;
}
#endif

} // namespace

int removeAtTermination(const QString& path)
{
#ifdef _WIN32
    const std::wstring native = path.toStdWString();
#else
    const QByteArray native = QFile::encodeName(path);
#endif
    if (std::size_t(native.size()) >= kPathCapacity)
        return -1;
    for (std::size_t i = 0; i < g_slots.size(); ++i) {
        int expected = Free;
        if (!g_slots[i].state.compare_exchange_strong(expected, Filling, std::memory_order_acquire))
            continue;
        NativeChar* const target = g_slots[i].path.data();
        std::copy(native.data(), native.data() + native.size(), target);
        target[native.size()] = 0;
        g_slots[i].state.store(Set, std::memory_order_release);
        return int(i);
    }
    return -1;
}

void forgetAtTermination(int ticket)
{
    if (ticket >= 0)
        g_slots[std::size_t(ticket)].state.store(Free, std::memory_order_release);
}

// Only async-signal-safe calls: a signal handler runs this.
void removeRegisteredFiles() noexcept
{
    for (Slot& slot : g_slots)
        if (slot.state.load(std::memory_order_acquire) == Set) {
#ifdef _WIN32
            DeleteFileW(slot.path.data());
#else
            ::unlink(slot.path.data());
#endif
        }
}

void removeRegisteredFilesWhenEnded(QCoreApplication& app)
{
#ifndef _WIN32
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old
        {
        };
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action
        {
        };
        action.sa_handler = onTerminationSignal;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
#endif
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, &removeRegisteredFiles);
}

} // namespace platform
