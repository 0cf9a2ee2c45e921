#include "platform/AppendFile.h"

#include "platform/Error.h"
#include "platform/Posix.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

struct AppendFile::Native
{
    posix::Descriptor file;
};

AppendFile::AppendFile(const QString& path) : m_path(path)
{
    const QByteArray name = QFile::encodeName(path);
    const auto refused = [&](const QString& why) {
        return Error(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), why).toStdString());
    };
    posix::Descriptor file(
        ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!file.valid()) {
        const int error = errno;
        struct stat link
        {
        };
        if (::lstat(name.constData(), &link) == 0 && !S_ISREG(link.st_mode))
            throw refused(QLatin1String(posix::notARegularFile(link.st_mode)));
        throw refused(QString::fromStdString(posix::systemMessage(error)));
    }
    struct stat status
    {
    };
    if (::fstat(file.get(), &status) != 0)
        throw refused(QString::fromStdString(posix::systemMessage(errno)));
    if (!S_ISREG(status.st_mode))
        throw refused(QLatin1String(posix::notARegularFile(status.st_mode)));
    m_native = std::make_unique<Native>(Native{std::move(file)});
}

AppendFile::~AppendFile() = default;

std::int64_t AppendFile::size() const
{
    struct stat status
    {
    };
    // 0 means either an empty file or a failed fstat().
    return ::fstat(m_native->file.get(), &status) == 0 ? std::int64_t(status.st_size) : 0;
}

void AppendFile::append(std::string_view bytes)
{
    if (!posix::writeAll(m_native->file.get(), bytes))
        throw Error(QStringLiteral("Cannot write %1: %2")
                        .arg(QDir::toNativeSeparators(m_path), QString::fromStdString(posix::systemMessage(errno)))
                        .toStdString());
}

} // namespace platform
