/*
 * Reads a small regular file through one descriptor. It opens the path without following a final
 * link, checks type and size on the open file, then reads with a bound. A missing file gives
 * nullopt, and other failures throw Error through the two refuse helpers.
 */
#include "platform/SmallFile.h"

#include "platform/Error.h"
#include "platform/Posix.h"
#include "platform/ReadUpTo.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

[[noreturn]] void refuse(const QString& path, const QString& why)
{
    throw Error(QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), why).toStdString());
}

[[noreturn]] void refuseSystemError(const QString& path)
{
    refuse(path, QString::fromStdString(posix::systemMessage(errno)));
}

} // namespace

std::optional<std::string> readSmallFile(const QString& path, std::size_t maxBytes)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer that never comes.
    const posix::Descriptor file(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        // ENOTDIR means a parent in the path is not a folder, so the file cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        // lstat may overwrite errno, so the error from open is kept for the message. The lstat
        // only finds a better reason, such as a link that O_NOFOLLOW refused.
        const int error = errno;
        struct stat link
        {
        };
        if (::lstat(name.constData(), &link) == 0 && !S_ISREG(link.st_mode))
            refuse(path, QLatin1String(posix::notARegularFile(link.st_mode)));
        errno = error;
        refuseSystemError(path);
    }
    struct stat status
    {
    };
    if (::fstat(file.get(), &status) != 0)
        refuseSystemError(path);
    if (!S_ISREG(status.st_mode))
        refuse(path, QLatin1String(posix::notARegularFile(status.st_mode)));
    const auto tooLarge = [&] { refuse(path, QStringLiteral("it is larger than %1 bytes").arg(maxBytes)); };
    if (std::size_t(status.st_size) > maxBytes)
        tooLarge();

    std::string bytes = readUpTo(std::size_t(status.st_size), maxBytes, [&](char* data, std::size_t n) {
        for (;;) {
            const ssize_t got = ::read(file.get(), data, n);
            if (got >= 0)
                return std::size_t(got);
            // A signal can interrupt a read before any data arrives; that read is simply repeated.
            if (errno != EINTR)
                refuseSystemError(path);
        }
    });
    // The file may have grown since fstat, so the limit is checked again on what was read.
    if (bytes.size() > maxBytes)
        tooLarge();
    return bytes;
}

} // namespace platform
