#include "platform/FileLock.h"

#include "platform/Error.h"
#include "platform/Win32.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <future>
#include <thread>
#include <utility>

#include <windows.h>

namespace platform {

namespace {

// Another launcher holds it for a few milliseconds; one that holds it for seconds is stuck, and
// waiting on it would hang the window.
constexpr DWORD kPatience = 10000; // ms

// How the wait for the mutex ended, and the error of a wait that failed.
struct WaitOutcome
{
    DWORD result;
    DWORD error;
};

} // namespace

// A mutex lets the thread that owns it in again, where a second FileLock must wait like any
// other: each lock's mutex is owned by a thread of the lock's own, which holds it until released.
struct FileLock::Native
{
    Native(win32::Handle mutex, win32::Handle released) : mutex(std::move(mutex)), released(std::move(released)) {}
    ~Native()
    {
        SetEvent(released.get());
        if (owner.joinable())
            owner.join();
    }

    win32::Handle mutex;
    win32::Handle released;
    std::thread owner;
};

// A lock file would stay behind in a folder that belongs to another program, and a lock on the
// settings file itself would go with the file at its next replacement: a mutex named after the
// file's path it is. Named in the session's namespace, where a user's own launchers meet.
FileLock::FileLock(const QString& path)
{
    const QString fullPath = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toLower();
    const QString name =
        QStringLiteral("Local\\settings-file-") +
        QString::fromLatin1(QCryptographicHash::hash(fullPath.toUtf8(), QCryptographicHash::Sha256).toHex());
    const auto failed = [&](const QString& why) {
        return Error(QStringLiteral("Cannot lock %1: %2").arg(QDir::toNativeSeparators(path), why).toStdString());
    };
    win32::Handle mutex(CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(name.utf16())));
    if (!mutex.valid())
        throw failed(QString::fromStdString(win32::systemMessageUtf8(GetLastError())));
    win32::Handle released(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!released.valid())
        throw failed(QString::fromStdString(win32::systemMessageUtf8(GetLastError())));
    auto native = std::make_unique<Native>(std::move(mutex), std::move(released));

    std::promise<WaitOutcome> waited;
    std::future<WaitOutcome> waiting = waited.get_future();
    native->owner = std::thread([held = native.get(), waited = std::move(waited)]() mutable {
        // A launcher that ended while holding the mutex leaves it abandoned, and then ours.
        const DWORD result = WaitForSingleObject(held->mutex.get(), kPatience);
        const bool owned = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
        waited.set_value(WaitOutcome{result, owned ? DWORD(ERROR_SUCCESS) : GetLastError()});
        if (!owned)
            return;
        WaitForSingleObject(held->released.get(), INFINITE);
        ReleaseMutex(held->mutex.get());
    });
    const WaitOutcome outcome = waiting.get();
    if (outcome.result != WAIT_OBJECT_0 && outcome.result != WAIT_ABANDONED)
        throw failed(outcome.result == WAIT_TIMEOUT ? QStringLiteral("another program keeps it locked")
                                                    : QString::fromStdString(win32::systemMessageUtf8(outcome.error)));
    m_native = std::move(native);
}

FileLock::~FileLock() = default;

} // namespace platform
