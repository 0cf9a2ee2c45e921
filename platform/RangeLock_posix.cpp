#include "platform/RangeLock.h"

#include "platform/Error.h"
#include "platform/Posix.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>

namespace platform {

struct RangeLock::Native
{
    posix::Descriptor file;
};

RangeLock::RangeLock(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
RangeLock::~RangeLock() = default;
RangeLock::RangeLock(RangeLock&&) noexcept = default;
RangeLock& RangeLock::operator=(RangeLock&&) noexcept = default;

std::optional<RangeLock> RangeLock::acquire(const QString& path, Patience& patience, int byte)
{
    const auto failed = [&](const QString& why) {
        return Error(QStringLiteral("Cannot lock %1: %2").arg(path, why).toStdString());
    };
    // Every user who starts the main program locks it, so every user may open it for writing.
    posix::Descriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!file.valid())
        throw failed(QString::fromStdString(posix::systemMessage(errno)));
    struct stat opened
    {
    };
    if (fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        throw failed(QStringLiteral("not a regular file"));

    // Owned by the open file, not the process: two in one process exclude each other too.
    struct flock range
    {
    };
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    while (::fcntl(file.get(), F_OFD_SETLK, &range) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EACCES)
            throw failed(QString::fromStdString(posix::systemMessage(errno)));
        if (!patience.pause())
            return std::nullopt;
    }
    return RangeLock(std::make_unique<Native>(Native{std::move(file)}));
}

} // namespace platform
