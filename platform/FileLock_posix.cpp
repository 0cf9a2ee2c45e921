#include "platform/FileLock.h"

#include "platform/Error.h"
#include "platform/Posix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>

namespace platform {

// An flock belongs to the open folder, and every FileLock opens it anew: a second one waits, in
// this process too.
struct FileLock::Native
{
    posix::Descriptor folder;
};

// The folder holding the file outlives every replacement of the file in it, and locking it
// leaves nothing behind in a folder that belongs to another program.
FileLock::FileLock(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    const auto failed = [&](const QString& why) {
        return Error(QStringLiteral("Cannot lock %1: %2").arg(QDir::toNativeSeparators(folder), why).toStdString());
    };
    posix::Descriptor held(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held.valid())
        throw failed(QString::fromStdString(posix::systemMessage(errno)));
    // Another launcher holds it for a few milliseconds; one that holds it for seconds is stuck,
    // and waiting on it would hang the window.
    constexpr auto kPatience = std::chrono::seconds(10);
    constexpr auto kPause = std::chrono::milliseconds(10);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            throw failed(QString::fromStdString(posix::systemMessage(errno)));
        if (std::chrono::steady_clock::now() > deadline)
            throw failed(QStringLiteral("another program keeps it locked"));
        std::this_thread::sleep_for(kPause);
    }
    m_native = std::make_unique<Native>(Native{std::move(held)});
}

FileLock::~FileLock() = default;

} // namespace platform
