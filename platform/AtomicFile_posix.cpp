#include "platform/AtomicFile.h"

#include "core/Error.h"
#include "platform/HandleReader.h"
#include "platform/NativePath.h"
#include "platform/Posix.h"
#include "platform/TemporaryName.h"
#include "platform/TerminationCleanUp.h"

#include <QDir>
#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

[[noreturn]] void fail(const QString& target, const char* what)
{
    throw core::Error(std::string(what) + " " + QDir::toNativeSeparators(target).toStdString() + ": " +
                      posix::systemMessage(errno));
}

// Whether the error means that another program holds the file. A Windows file server refuses to
// rename a file that a program there opened without letting others delete it, and Linux reports
// that as EBUSY. A running program's file is busy too.
bool heldByAnother(int error)
{
    return error == EBUSY || error == ETXTBSY;
}

// Tries until attempt succeeds, fails for a reason other than a holder, or patience runs out.
// Returns 0, or the errno of the last attempt.
template <typename Attempt> int untilLetGo(Patience& patience, Attempt attempt)
{
    for (;;) {
        if (attempt())
            return 0;
        const int error = errno;
        if (!heldByAnother(error) || !patience.pause())
            return error;
    }
}

// Throws the failure of a rename or removal that untilLetGo gave up on.
[[noreturn]] void failAfterWaiting(const QString& path, const char* what, int error, const QStringList& files,
                                   const Patience& patience)
{
    if (heldByAnother(error))
        throw FileHeldError::naming(std::string(what) + " " + QDir::toNativeSeparators(path).toStdString() + ": " +
                                        posix::systemMessage(error),
                                    files, patience);
    errno = error;
    fail(path, what);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether path still names the open file. The clean-up of another launcher may have removed it
// between its creation and our lock.
bool stillThere(int fd, const char* path)
{
    struct stat opened
    {
    };
    struct stat named
    {
    };
    return fstat(fd, &opened) == 0 && lstat(path, &named) == 0 && sameFile(opened, named);
}

// Random letters of the kind mkstemp uses, from the system's generator, so that another launcher
// cannot guess the names ahead.
QByteArray randomLetters()
{
    std::array<unsigned char, kTemporaryRandomLength> random{};
    if (::getrandom(random.data(), random.size(), 0) != ssize_t(random.size()))
        return {};
    constexpr std::string_view letters = kTemporaryRandomLetters;
    QByteArray name;
    for (const unsigned char byte : random)
        name += letters[byte % letters.size()];
    return name;
}

} // namespace

struct AtomicFile::Native
{
    File file;
};

AtomicFile::AtomicFile(QString target, Kind kind) : m_target(std::move(target)), m_kind(kind)
{
    const QByteArray prefix = QFile::encodeName(m_target) + kTemporaryMarker;
    try {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray letters = randomLetters();
            if (letters.isEmpty())
                fail(m_target, "Cannot create a file beside");
            std::optional<File> file = File::open(
                (prefix + letters).toStdString(),
                {.failure = "Cannot write", .access = File::Access::ReadWrite, .opening = File::Opening::New});
            if (!file)
                continue;
            // Where the file system has no locks, the file stays unlocked. The clean-up cannot lock
            // it either, so it leaves the file alone.
            const bool locked = flock(file->handle(), LOCK_EX | LOCK_NB) == 0;
            if ((locked || errno != EWOULDBLOCK) && stillThere(file->handle(), file->path().c_str())) {
                m_temporary = QFile::decodeName(QByteArray::fromStdString(file->path()));
                m_native = std::make_unique<Native>(Native{std::move(*file)});
                m_terminationTicket = removeAtTermination(m_temporary);
                return;
            }
        }
    } catch (const FileError& error) {
        throw core::Error("Cannot create a file beside " + QDir::toNativeSeparators(m_target).toStdString() + ": " +
                          error.reason());
    }
    errno = EEXIST;
    fail(m_target, "Cannot create a file beside");
}

AtomicFile::AtomicFile(QString target, Kind kind, std::unique_ptr<Native> native, QString temporary)
    : m_target(std::move(target)), m_temporary(std::move(temporary)), m_kind(kind), m_native(std::move(native))
{
}

std::unique_ptr<AtomicFile> AtomicFile::reopenKept(const QString& kept, QString target, Kind kind)
{
    File file = *File::open(nativePath(kept),
                            {.failure = "Cannot open", .access = File::Access::ReadWrite, .singleName = true});
    // Lock it as a new file is locked, so that no clean-up removes it. If another launcher has it,
    // that launcher carries on with it.
    if (flock(file.handle(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        throw core::Error("Cannot open " + kept.toStdString() + ": another launcher has it");
    if (!stillThere(file.handle(), file.path().c_str()))
        throw core::Error("Cannot open " + kept.toStdString() + ": it was removed meanwhile");
    return std::unique_ptr<AtomicFile>(
        new AtomicFile(std::move(target), kind, std::make_unique<Native>(Native{std::move(file)}), kept));
}

AtomicFile::~AtomicFile()
{
    // The members close the file after this, so its lock keeps other launchers' clean-up away
    // until the file is gone.
    if (!m_committed)
        ::unlink(QFile::encodeName(m_temporary).constData());
    forgetAtTermination(m_terminationTicket);
}

std::int64_t AtomicFile::size() const
{
    return m_native->file.size();
}

std::unique_ptr<QFile> AtomicFile::reader() const
{
    // Opening the descriptor's own entry makes a handle of its own, with a position of its own,
    // on the very file this one writes, whatever its name now leads to.
    const QByteArray own = "/proc/self/fd/" + QByteArray::number(m_native->file.handle());
    const int reading = ::open(own.constData(), O_RDONLY | O_CLOEXEC);
    if (reading < 0)
        fail(m_temporary, "Cannot read");
    return std::make_unique<HandleReader>(reading, m_temporary);
}

void AtomicFile::write(std::string_view bytes)
{
    if (!posix::writeAll(m_native->file.handle(), bytes))
        fail(m_target, "Cannot write");
}

void AtomicFile::commit(Patience& patience)
{
    const QByteArray target = QFile::encodeName(m_target);
    // Keep the rights of the old file, because a temporary file's rights are for the owner alone.
    struct stat old
    {
    };
    mode_t mode = stat(target.constData(), &old) == 0 ? old.st_mode & 07777 : 0644;
    if (m_kind == Kind::Program)
        mode |= (mode & 0444) >> 2; // whoever may read it may run it
    const int file = m_native->file.handle();
    if (fchmod(file, mode) != 0 || fsync(file) != 0)
        fail(m_target, "Cannot write");
    // Move it while it is still locked, so that no clean-up can remove it on the way.
    const QByteArray temporary = QFile::encodeName(m_temporary);
    if (const int error =
            untilLetGo(patience, [&] { return ::rename(temporary.constData(), target.constData()) == 0; }))
        failAfterWaiting(m_target, "Cannot replace", error, {m_temporary, m_target}, patience);
    settled();
}

void AtomicFile::keepAs(const QString& kept, Patience& patience)
{
    if (fsync(m_native->file.handle()) != 0)
        fail(kept, "Cannot keep");
    // Move it while it is still locked, so that no clean-up can remove it on the way.
    const QByteArray from = QFile::encodeName(m_temporary);
    const QByteArray to = QFile::encodeName(kept);
    if (const int error = untilLetGo(patience, [&] { return ::rename(from.constData(), to.constData()) == 0; }))
        failAfterWaiting(kept, "Cannot keep", error, {m_temporary, kept}, patience);
    m_temporary = kept;
    settled();
}

void AtomicFile::removeUnlessHeld(const QString& path)
{
    try {
        const std::optional<File> file = File::open(nativePath(path), {.failure = "Cannot remove",
                                                                       .access = File::Access::Remove,
                                                                       .opening = File::Opening::ExistingOrNone,
                                                                       .singleName = true});
        // A live AtomicFile holds its lock until the file is gone or committed.
        if (file && flock(file->handle(), LOCK_EX | LOCK_NB) == 0 && stillThere(file->handle(), file->path().c_str()))
            ::unlink(file->path().c_str());
    } catch (const FileError&) {
        // A file that is not ours, or cannot be opened, stays.
    }
}

bool removeFile(const QString& path, Patience& patience)
{
    const QByteArray name = QFile::encodeName(path);
    const int error = untilLetGo(patience, [&] { return ::unlink(name.constData()) == 0 || errno == ENOENT; });
    return error == 0;
}

} // namespace platform
