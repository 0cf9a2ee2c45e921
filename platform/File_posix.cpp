/*
 * Implements File over POSIX descriptors. open builds the File before it looks at the result, so
 * that error() can word a refusal and the destructor closes the descriptor on every way out. What
 * was opened is then judged by fstat on the descriptor, and the other methods use that descriptor
 * without looking up the path again. failWithSystemError reads errno, so no other call may come
 * between the failing one and it.
 */
#include "platform/File.h"

#include "platform/Posix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Remove and Rights open for reading, because POSIX has no open mode for them: unlink works on a
// name, and fchmod accepts a read-only descriptor.
int accessFlags(File::Access access)
{
    switch (access) {
    case File::Access::Write:
        return O_WRONLY;
    case File::Access::ReadWrite:
        return O_RDWR;
    case File::Access::Append:
        return O_WRONLY | O_APPEND;
    case File::Access::Read:
    case File::Access::Remove:
    case File::Access::Rights:
        break;
    }
    return O_RDONLY;
}

// Existing and ExistingOrNone open alike. They differ only in how open() treats the error for a
// missing file.
int openingFlags(File::Opening opening)
{
    switch (opening) {
    case File::Opening::CreatedIfMissing:
        return O_CREAT;
    case File::Opening::New:
        // With O_EXCL the name must be free: even a symbolic link that leads nowhere gives EEXIST.
        return O_CREAT | O_EXCL;
    case File::Opening::Existing:
    case File::Opening::ExistingOrNone:
        break;
    }
    return 0;
}

} // namespace

std::optional<File> File::open(const NativePath& path, const Options& options)
{
    // O_NONBLOCK is set because opening a FIFO would otherwise wait for a peer that never comes.
    // Close-on-exec is set because a program started later must not inherit the file, nor a lock
    // on it. The error is read at the call, before anything that allocates can overwrite it.
    int refused = 0;
    File file(path, options.failure, [&] {
        // O_NOFOLLOW concerns the last part of the path only, so links among the folders before it
        // are still followed.
        const int fd = ::open(path.c_str(),
                              accessFlags(options.access) | openingFlags(options.opening) | O_NOFOLLOW | O_NONBLOCK |
                                  O_NOCTTY | O_CLOEXEC,
                              options.everyoneWrites ? 0666 : 0600);
        refused = errno;
        return fd;
    }());
    const auto refusedAs = [&](mode_t mode) {
        return file.error(S_ISLNK(mode) ? FileRefusal::Link : FileRefusal::NotRegularFile,
                          posix::notARegularFile(mode));
    };
    if (file.m_handle == noHandle()) {
        // ENOTDIR means that something on the way is not a folder, as for "a/b" where "a" is a
        // file.
        if (options.opening == Opening::ExistingOrNone && (refused == ENOENT || refused == ENOTDIR))
            return std::nullopt;
        if (options.opening == Opening::New && refused == EEXIST)
            return std::nullopt;
        // This second lookup only picks the wording. A link, for instance, fails with ELOOP, which
        // says less than naming it as a link.
        struct stat link
        {
        };
        if (::lstat(path.c_str(), &link) == 0 && !S_ISREG(link.st_mode))
            throw refusedAs(link.st_mode);
        throw file.error(FileRefusal::SystemError, posix::systemMessage(refused));
    }
    struct stat status
    {
    };
    if (::fstat(file.m_handle, &status) != 0)
        file.failWithSystemError();
    // A folder or a FIFO can be opened for reading, so a successful open does not yet prove a
    // regular file.
    if (!S_ISREG(status.st_mode))
        throw refusedAs(status.st_mode);
    // A count of 0 is refused too: the file's name was removed after it was opened.
    if (options.singleName && status.st_nlink != 1)
        throw file.error(FileRefusal::SecondName, "it is not a file of its own");
    return file;
}

NativeHandle File::noHandle()
{
    return -1;
}

std::string File::shown(const NativePath& path)
{
    return path;
}

File::~File()
{
    if (m_handle != noHandle())
        ::close(m_handle);
}

void File::failWithSystemError() const
{
    throw error(FileRefusal::SystemError, posix::systemMessage(errno));
}

std::int64_t File::size() const
{
    struct stat status
    {
    };
    if (::fstat(m_handle, &status) != 0)
        failWithSystemError();
    return std::int64_t(status.st_size);
}

std::chrono::system_clock::time_point File::lastWritten() const
{
    struct stat status
    {
    };
    if (::fstat(m_handle, &status) != 0)
        failWithSystemError();
    // Seconds and nanoseconds are added before the cast, which drops only what is finer than the
    // clock's own unit.
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

std::size_t File::readSome(char* data, std::size_t n)
{
    for (;;) {
        const ssize_t got = ::read(m_handle, data, n);
        if (got >= 0)
            return std::size_t(got);
        // A signal that arrives before any byte was read gives EINTR, and the read is simply
        // repeated.
        if (errno != EINTR)
            failWithSystemError();
    }
}

void File::write(std::string_view bytes)
{
    if (!posix::writeAll(m_handle, bytes))
        failWithSystemError();
}

void File::resize(std::int64_t size)
{
    // ftruncate leaves the read and write position where it was.
    while (::ftruncate(m_handle, off_t(size)) != 0)
        if (errno != EINTR)
            failWithSystemError();
}

void File::rewind()
{
    if (::lseek(m_handle, 0, SEEK_SET) != 0)
        failWithSystemError();
}

// The descriptor must be open for writing, or the system refuses an exclusive lock. The byte may
// lie past the end of the file. The lock ends when the open file is closed.
bool File::tryLockByte(std::int64_t byte)
{
    // The lock belongs to the open file, not to the process, so two handles in one process also
    // exclude each other.
    struct flock range
    {
    };
    // l_pid stays 0 from the initialisation above, as F_OFD_SETLK requires.
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(byte);
    range.l_len = 1;
    while (::fcntl(m_handle, F_OFD_SETLK, &range) != 0) {
        // POSIX allows either code for a lock that another holder has.
        if (errno == EAGAIN || errno == EACCES)
            return false;
        if (errno != EINTR)
            failWithSystemError();
    }
    return true;
}

} // namespace platform
