/*
 * Reads small files whole under a size limit, appends to files, and takes an exclusive lock on a
 * file's folder, all through POSIX descriptors. The readers and writers open the path without
 * following a link in its last part, then judge the opened descriptor, so later checks concern the
 * file really in use. While a constructor can still throw, a local Descriptor owns the handle; its
 * last step hands the handle to the object, whose destructor closes it.
 */
#include "platform/SharedFile.h"

#include "platform/Error.h"
#include "platform/SharedFileRead.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

[[noreturn]] void refuse(const QString& path, const QString& why)
{
    throw Error(QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), why).toStdString());
}

// Reads errno, so no call that may change it can stand between the failing one and this.
[[noreturn]] void refuseSystemError(const QString& path)
{
    refuse(path, qt_error_string(errno));
}

// The link answer can come up for a mode from lstat; fstat describes what was opened, which
// O_NOFOLLOW keeps from being a link.
QString notARegularFile(mode_t mode)
{
    return S_ISLNK(mode) ? QStringLiteral("it is a symbolic link") : QStringLiteral("it is not a regular file");
}

class Descriptor final
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Leaves -1 behind, so the destructor closes nothing and the caller owns the descriptor.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

} // namespace

std::optional<std::string> readSmallFile(const QString& path, std::size_t maxBytes)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer that never comes.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that a parent in the path is no folder, so the file is just as absent as
        // with ENOENT.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        // The lstat below may overwrite errno, and the message must give the reason open failed.
        const int error = errno;
        struct stat link
        {
        };
        // O_NOFOLLOW makes open fail on a link with an error that reads oddly to a user; lstat
        // finds the plainer reason.
        if (::lstat(name.constData(), &link) == 0 && !S_ISREG(link.st_mode))
            refuse(path, notARegularFile(link.st_mode));
        errno = error;
        refuseSystemError(path);
    }
    const Descriptor file(fd);
    struct stat status
    {
    };
    // Asks the descriptor, not the path, which may name another file by now.
    if (::fstat(file.get(), &status) != 0)
        refuseSystemError(path);
    if (!S_ISREG(status.st_mode))
        refuse(path, notARegularFile(status.st_mode));
    const auto tooLarge = [&] { refuse(path, QStringLiteral("it is larger than %1 bytes").arg(maxBytes)); };
    if (std::size_t(status.st_size) > maxBytes)
        tooLarge();

    std::string bytes = readUpTo(std::size_t(status.st_size), maxBytes, [&](char* data, std::size_t n) {
        for (;;) {
            const ssize_t got = ::read(file.get(), data, n);
            if (got >= 0)
                return std::size_t(got);
            if (errno != EINTR)
                refuseSystemError(path);
        }
    });
    // The file may have grown since fstat, so what was really read is measured too.
    if (bytes.size() > maxBytes)
        tooLarge();
    return bytes;
}

// A file created here is readable and writable by its owner alone; an existing one keeps its mode.
// O_APPEND puts each write at the current end, also after another process has written.
AppendFile::AppendFile(const QString& path) : m_path(path), m_handle(-1)
{
    const QByteArray name = QFile::encodeName(path);
    const auto refused = [&](const QString& why) {
        return Error(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), why).toStdString());
    };
    Descriptor file(
        ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        const int error = errno;
        struct stat link
        {
        };
        if (::lstat(name.constData(), &link) == 0 && !S_ISREG(link.st_mode))
            throw refused(notARegularFile(link.st_mode));
        throw refused(qt_error_string(error));
    }
    struct stat status
    {
    };
    if (::fstat(file.get(), &status) != 0)
        throw refused(qt_error_string(errno));
    if (!S_ISREG(status.st_mode))
        throw refused(notARegularFile(status.st_mode));
    // Last, because the destructor does not run for a constructor that throws; until here the
    // Descriptor closes the file.
    m_handle = file.release();
}

AppendFile::~AppendFile()
{
    ::close(int(m_handle));
}

std::int64_t AppendFile::size() const
{
    struct stat status
    {
    };
    return ::fstat(int(m_handle), &status) == 0 ? std::int64_t(status.st_size) : 0;
}

void AppendFile::append(std::string_view bytes)
{
    // A write may take only part: of 10 bytes with 4 written, the next round offers the other 6.
    // If a later round fails, the part already written stays in the file.
    while (!bytes.empty()) {
        const ssize_t written = ::write(int(m_handle), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw Error(QStringLiteral("Cannot write %1: %2")
                            .arg(QDir::toNativeSeparators(m_path), qt_error_string(errno))
                            .toStdString());
        bytes.remove_prefix(std::size_t(written));
    }
}

// The folder holding the file outlives every replacement of the file in it, and locking it
// leaves nothing behind in a folder that belongs to another program.
FileLock::FileLock(const QString& path) : m_handle(-1)
{
    const QString folder = QFileInfo(path).absolutePath();
    const auto failed = [&](const QString& why) {
        return Error(QStringLiteral("Cannot lock %1: %2").arg(QDir::toNativeSeparators(folder), why).toStdString());
    };
    // The lock covers the whole folder, so locks for two different files in it exclude each other,
    // even within one process.
    Descriptor held(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (held.get() < 0)
        throw failed(qt_error_string(errno));
    // Another launcher holds it for a few milliseconds; one that holds it for seconds is stuck,
    // and waiting on it would hang the window.
    constexpr auto kPatience = std::chrono::seconds(10);
    constexpr auto kPause = std::chrono::milliseconds(10);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // flock has no timeout of its own, so the lock is polled without blocking, and tried at least
    // once before the deadline counts.
    while (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            throw failed(qt_error_string(errno));
        if (std::chrono::steady_clock::now() > deadline)
            throw failed(QStringLiteral("another program keeps it locked"));
        std::this_thread::sleep_for(kPause);
    }
    // The lock lives as long as this open descriptor; closing it in the destructor releases the
    // lock.
    m_handle = held.release();
}

FileLock::~FileLock()
{
    ::close(int(m_handle));
}

} // namespace platform
