/*
 * Opens a file once, lets callers read it through a duplicate of that descriptor, and on request
 * compares the kernel's name for the open file with the path it was opened by.
 */
#include "platform/HeldFile.h"

#include "core/Error.h"
#include "platform/Posix.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

struct HeldFile::Handle
{
    posix::Descriptor file;
};

HeldFile::HeldFile(const QString& path)
{
    posix::Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        throw core::Error(QStringLiteral("Cannot hold %1 unchanged: %2")
                              .arg(path, QString::fromStdString(posix::systemMessage(errno)))
                              .toStdString());
    const int reading = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0);
    if (reading < 0)
        throw core::Error(QStringLiteral("Cannot read %1: %2")
                              .arg(path, QString::fromStdString(posix::systemMessage(errno)))
                              .toStdString());
    m_content = std::make_unique<HandleReader>(reading, path);
    m_handle = std::make_unique<Handle>(Handle{std::move(file)});
}

// Defined here because unique_ptr needs the complete Handle to delete it, and the header only
// declares that type.
HeldFile::~HeldFile() = default;

void HeldFile::requireNamedByItsPath() const
{
    // The kernel's own name for what the descriptor holds, with every link resolved, and with
    // " (deleted)" added once the path has been taken from it.
    const QString held = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(m_handle->file.get()));
    // cleanPath works on the text alone and follows no link, so /opt/x/../tool becomes /opt/tool;
    // if that is a link to /srv/tool, held is /srv/tool and the check throws.
    const QString named = QDir::cleanPath(QFileInfo(m_content->fileName()).absoluteFilePath());
    if (held != named)
        throw core::Error(QStringLiteral("%1 leads through a link to %2, not straight to the file that was checked")
                              .arg(QDir::toNativeSeparators(named), held)
                              .toStdString());
}

} // namespace platform
