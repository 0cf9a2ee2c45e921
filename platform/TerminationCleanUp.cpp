#include "platform/TerminationCleanUp.h"

#include "platform/TerminationCleanUpNative.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <atomic>

namespace platform {

namespace {

using termination::NativeChar;

// A slot's state is its phase plus four times a count of its uses, so that a reader can tell when
// the path was rewritten while it was reading it.
enum Phase : unsigned {
    Free,
    Filling,
    Set,
};

constexpr unsigned phaseOf(unsigned state)
{
    return state & 3u;
}

constexpr unsigned useOf(unsigned state)
{
    return state & ~3u;
}

// An install folder's path is short, so a longer path is simply not registered.
constexpr std::size_t kPathCapacity = 1024;

struct Slot
{
    std::atomic<unsigned> state{Free};
    std::array<NativeChar, kPathCapacity> path{};
};

// Only a handful of files exist at once, such as the version list, the download and the settings.
std::array<Slot, 16> g_slots;
static_assert(std::atomic<unsigned>::is_always_lock_free, "the signal handler reads the table");

} // namespace

int removeAtTermination(const QString& path)
{
    const std::basic_string<NativeChar> native = termination::nativePath(path);
    if (std::size_t(native.size()) >= kPathCapacity)
        return -1;
    for (std::size_t i = 0; i < g_slots.size(); ++i) {
        Slot& slot = g_slots[i];
        unsigned state = slot.state.load(std::memory_order_relaxed);
        const unsigned use = useOf(state) + 4u;
        if (phaseOf(state) != Free ||
            !slot.state.compare_exchange_strong(state, use | Filling, std::memory_order_acquire))
            continue;
        std::copy(native.data(), native.data() + native.size(), slot.path.data());
        slot.path[std::size_t(native.size())] = 0;
        slot.state.store(use | Set, std::memory_order_release);
        return int(i);
    }
    return -1;
}

void forgetAtTermination(int ticket)
{
    if (ticket < 0)
        return;
    std::atomic<unsigned>& state = g_slots[std::size_t(ticket)].state;
    state.store(useOf(state.load(std::memory_order_relaxed)) | Free, std::memory_order_release);
}

// Makes only async-signal-safe calls, because a signal handler runs this. Other threads keep
// running in the meantime, so a path is copied and used only when its slot was not reused during
// the copy.
void removeRegisteredFiles() noexcept
{
    for (const Slot& slot : g_slots) {
        const unsigned before = slot.state.load(std::memory_order_acquire);
        if (phaseOf(before) != Set)
            continue;
        std::array<NativeChar, kPathCapacity> path;
        std::copy(slot.path.begin(), slot.path.end(), path.begin());
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.state.load(std::memory_order_relaxed) != before)
            continue;
        termination::removeFile(path.data());
    }
}

void removeRegisteredFilesWhenEnded(QCoreApplication& app)
{
    termination::removeOnTerminationSignals();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, &removeRegisteredFiles);
}

} // namespace platform
