#include "platform/AtomicFile.h"

#include "platform/Error.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

[[noreturn]] void fail(const QString& target, const char* what)
{
    throw Error(std::string(what) + " " + QDir::toNativeSeparators(target).toStdString() + ": " +
                std::strerror(errno));
}

} // namespace

AtomicFile::AtomicFile(QString target, Kind kind) : m_target(std::move(target)), m_kind(kind), m_handle(-1)
{
    QByteArray pattern = QFile::encodeName(m_target) + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        fail(m_target, "cannot create a file beside");
    m_handle = fd;
    m_temporary = QFile::decodeName(pattern);
}

AtomicFile::~AtomicFile()
{
    if (m_handle >= 0)
        ::close(int(m_handle));
    if (!m_committed)
        ::unlink(QFile::encodeName(m_temporary).constData());
}

void AtomicFile::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(int(m_handle), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(m_target, "cannot write");
        bytes.remove_prefix(std::size_t(n));
    }
}

void AtomicFile::commit()
{
    const QByteArray target = QFile::encodeName(m_target);
    // Keep the rights the old file had; mkstemp's are for the owner alone.
    struct stat old
    {
    };
    mode_t mode = stat(target.constData(), &old) == 0 ? old.st_mode & 07777 : 0644;
    if (m_kind == Kind::Program)
        mode |= (mode & 0444) >> 2; // whoever may read it may run it
    if (fchmod(int(m_handle), mode) != 0 || fsync(int(m_handle)) != 0)
        fail(m_target, "cannot write");
    const int fd = int(m_handle);
    m_handle = -1;
    if (::close(fd) != 0)
        fail(m_target, "cannot write");
    if (::rename(QFile::encodeName(m_temporary).constData(), target.constData()) != 0)
        fail(m_target, "cannot replace");
    m_committed = true;
}

} // namespace platform
