#include "platform/FileHolders.h"

#include "platform/Posix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

using FileId = std::pair<dev_t, ino_t>;

// The name of the process's program. Falls back to the system's short name for it where that
// cannot be read, and to its number where neither can.
QString processName(const QString& pid)
{
    const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!program.isEmpty())
        return QFileInfo(program).fileName();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    const QString name =
        comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readLine(256)).trimmed() : QString();
    return name.isEmpty() ? pid : name;
}

bool holdsAny(const QString& pid, const std::vector<FileId>& files)
{
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    // We cannot see the open files of another user's process, so such a process is not named.
    for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat opened
        {
        };
        if (::stat(QFile::encodeName(descriptors.filePath(fd)).constData(), &opened) == 0 &&
            std::find(files.begin(), files.end(), FileId(opened.st_dev, opened.st_ino)) != files.end())
            return true;
    }
    return false;
}

} // namespace

std::vector<FileHolder> findFileHolders(const QStringList& paths)
{
    std::vector<FileId> files;
    for (const QString& path : paths) {
        struct stat named
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &named) == 0 && S_ISREG(named.st_mode))
            files.emplace_back(named.st_dev, named.st_ino);
    }
    std::vector<FileHolder> holders;
    if (files.empty())
        return holders;
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 id = pid.toLongLong(&number);
        if (number && pid != self && holdsAny(pid, files))
            holders.push_back({processName(pid), id});
    }
    return holders;
}

} // namespace platform
