/*
 * Implements File over Win32 handles. open tries to get a handle, repeats that while another
 * program's sharing mode prevents it and whileHeld agrees, and then examines the opened object
 * instead of the path: its type, its attributes and, on request, its number of names. The File
 * owns the handle from the start, so each refusal closes it on the way out. Failures are worded
 * from GetLastError, which has to be read before another system call replaces it.
 */
#include "platform/File.h"

#include "platform/Win32.h"

#include <windows.h>

namespace platform {

namespace {

DWORD accessRights(File::Access access)
{
    // Every handle may read the attributes, because they tell what was opened.
    switch (access) {
    case File::Access::Read:
        return GENERIC_READ;
    case File::Access::Write:
        // GENERIC_WRITE does not include reading the attributes, whereas GENERIC_READ does, so
        // ReadWrite below needs no addition.
        return GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    case File::Access::ReadWrite:
        return GENERIC_READ | GENERIC_WRITE;
    case File::Access::Append:
        // Having FILE_APPEND_DATA without FILE_WRITE_DATA is what makes the system put each write
        // at the end. GENERIC_WRITE would bring both and lose that.
        return FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    case File::Access::Remove:
        return DELETE | FILE_READ_ATTRIBUTES;
    case File::Access::Rights:
        return READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES;
    }
    return GENERIC_READ;
}

// Sharing is checked in both directions: opening fails with ERROR_SHARING_VIOLATION when a handle
// that is already open uses an access not shared here, or does not share the access asked for
// here.
DWORD shareMode(File::Sharing sharing)
{
    switch (sharing) {
    case File::Sharing::Everything:
        return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    case File::Sharing::ReadingAndDeleting:
        return FILE_SHARE_READ | FILE_SHARE_DELETE;
    case File::Sharing::ReadingAndWriting:
        return FILE_SHARE_READ | FILE_SHARE_WRITE;
    case File::Sharing::Nothing:
        break;
    }
    return 0;
}

DWORD disposition(File::Opening opening)
{
    switch (opening) {
    case File::Opening::CreatedIfMissing:
        // Keeps the contents of a file that already exists.
        return OPEN_ALWAYS;
    case File::Opening::New:
        return CREATE_NEW;
    case File::Opening::Existing:
    case File::Opening::ExistingOrNone:
        break;
    }
    return OPEN_EXISTING;
}

} // namespace

std::optional<File> File::open(const NativePath& path, const Options& options)
{
    // Open the link itself, not what it names. A folder opened for reading opens too, so that it
    // can be told apart. A device name such as "NUL" or a pipe opens as the device, which is never
    // a disk file.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
                        (options.access == Access::Read ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    // The error is read at the call, before anything that allocates can overwrite it.
    DWORD refused = ERROR_SUCCESS;
    // Makes the first attempt and each retry. Setting refused every time lets the loop below stop
    // as soon as the reason is no longer a sharing violation. A retry overwrites no open handle,
    // because it runs only while there is none.
    const auto attempt = [&] {
        const HANDLE handle = CreateFileW(path.c_str(), accessRights(options.access), shareMode(options.sharing),
                                          options.security, disposition(options.opening), flags, nullptr);
        // The last error counts only on failure: OPEN_ALWAYS sets ERROR_ALREADY_EXISTS even when
        // it succeeds in opening an existing file.
        refused = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        return handle;
    };
    File file(path, options.failure, attempt());
    // Wait for a program that holds the file without sharing it, such as a scanner in its first
    // moments.
    while (file.m_handle == noHandle() && refused == ERROR_SHARING_VIOLATION && options.whileHeld &&
           options.whileHeld())
        file.m_handle = attempt();
    if (file.m_handle == noHandle()) {
        // The first code means that the file is missing, the second that a folder on the way is.
        if (options.opening == Opening::ExistingOrNone &&
            (refused == ERROR_FILE_NOT_FOUND || refused == ERROR_PATH_NOT_FOUND))
            return std::nullopt;
        if (options.opening == Opening::New && refused == ERROR_FILE_EXISTS)
            return std::nullopt;
        throw file.error(FileRefusal::SystemError, win32::systemMessageUtf8(refused));
    }
    const HANDLE handle = file.m_handle;
    // This comes first because the attributes and link count read below are meaningful for disk
    // files only.
    if (GetFileType(handle) != FILE_TYPE_DISK)
        throw file.error(FileRefusal::NotRegularFile, "it is not a regular file");
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information))
        file.failWithSystemError();
    // Tested before the folder attribute, because a link to a folder carries both and should be
    // reported as a link.
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        throw file.error(FileRefusal::Link, "it is a symbolic link");
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        throw file.error(FileRefusal::NotRegularFile, "it is not a regular file");
    if (options.singleName && information.nNumberOfLinks != 1)
        throw file.error(FileRefusal::SecondName, "it is not a file of its own");
    return file;
}

NativeHandle File::noHandle()
{
    // CreateFileW reports failure with this value and not with null.
    return INVALID_HANDLE_VALUE;
}

std::string File::shown(const NativePath& path)
{
    return win32::utf8(path);
}

File::~File()
{
    if (m_handle != noHandle())
        CloseHandle(m_handle);
}

void File::failWithSystemError() const
{
    throw error(FileRefusal::SystemError, win32::systemMessageUtf8(GetLastError()));
}

std::int64_t File::size() const
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_handle, &size))
        failWithSystemError();
    return size.QuadPart;
}

std::chrono::system_clock::time_point File::lastWritten() const
{
    FILETIME written{};
    if (!GetFileTime(m_handle, nullptr, nullptr, &written))
        failWithSystemError();
    // Windows counts hundreds of nanoseconds since 1601, the start of the calendar's 400-year cycle
    // before 1970.
    constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
    // Joins the two 32-bit halves and moves the start to 1970. A file written one second into 1970
    // has the count 116444736010000000, which leaves 10000000 ticks, and times 100 that is
    // 1000000000 nanoseconds. Earlier times come out negative.
    const std::int64_t ticks = (std::int64_t(written.dwHighDateTime) << 32 | written.dwLowDateTime) - kFrom1601To1970;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ticks * 100)));
}

std::size_t File::readSome(char* data, std::size_t n)
{
    DWORD got = 0;
    // ReadFile takes a 32-bit count. Without the cap of 1 GiB, an n of 4294967296 would become 0,
    // and the empty read would look like the end of the file. Callers have to expect fewer bytes
    // than they asked for anyway.
    if (!ReadFile(m_handle, data, DWORD(std::min<std::size_t>(n, 1u << 30)), &got, nullptr))
        failWithSystemError();
    return std::size_t(got);
}

void File::write(std::string_view bytes)
{
    if (!win32::writeAll(m_handle, bytes))
        failWithSystemError();
}

void File::resize(std::int64_t size)
{
    LARGE_INTEGER at{};
    at.QuadPart = size;
    // SetEndOfFile cuts or extends the file at the current position, so the position is moved
    // first. It stays at the new end afterwards, and reading from the start needs rewind().
    if (!SetFilePointerEx(m_handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(m_handle))
        failWithSystemError();
}

void File::rewind()
{
    if (!SetFilePointerEx(m_handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN))
        failWithSystemError();
}

// While the lock is held, Windows also keeps other handles from reading or writing that byte. The
// byte may lie past the end of the file, where it blocks no contents.
bool File::tryLockByte(std::int64_t byte)
{
    OVERLAPPED at{};
    // The offset is passed in two 32-bit halves: byte 4294967297 becomes Offset 1 and OffsetHigh
    // 1.
    at.Offset = DWORD(byte);
    at.OffsetHigh = DWORD(std::uint64_t(byte) >> 32);
    if (LockFileEx(m_handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return true;
    const DWORD error = GetLastError();
    // LOCKFILE_FAIL_IMMEDIATELY makes the call return at once instead of waiting for the other
    // holder.
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        return false;
    // No system call has run since the lock failed, so the same error is read again here. The
    // function never returns, so no result is needed after it.
    failWithSystemError();
}

} // namespace platform
