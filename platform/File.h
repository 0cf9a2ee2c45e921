#pragma once

// Standard C++ alone, so that the installer's custom actions, which load no Qt, open files the way
// the launcher does (File_posix.cpp, File_windows.cpp).

#include "core/Error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
struct _SECURITY_ATTRIBUTES;
#endif

namespace platform {

#ifdef _WIN32
using NativePath = std::wstring; // with "\" between its parts, as the system gives paths back
using NativeHandle = void*;      // a HANDLE
#else
using NativePath = std::string;
using NativeHandle = int;
#endif

// Why File refused what stands at a path, for callers that tell it in their own words.
enum class FileRefusal {
    SystemError,    // the system's own reason
    Link,           // a symbolic link or another reparse point, never followed
    NotRegularFile, // a folder, a device or a pipe, which is never waited on
    SecondName,     // a hard link: another name of a file that may be anybody's
    NotSmall,       // larger than a small file may be
};

class FileError final : public core::Error
{
public:
    FileError(const std::string& message, FileRefusal refusal, std::string reason)
        : Error(message), m_refusal(refusal), m_reason(std::move(reason))
    {
    }

    FileRefusal refusal() const { return m_refusal; }
    // The last part of what(): the system's words, or the refusal's.
    const std::string& reason() const { return m_reason; }

private:
    FileRefusal m_refusal;
    std::string m_reason;
};

// A regular file, opened once by its name without following a link, and from then on worked on
// through its handle alone: a second lookup of the same name may find another file, put there by
// another user. Anything but a regular file is refused as it is found.
class File final
{
public:
    enum class Access {
        Read,
        Write,
        ReadWrite,
        Append, // every write lands at the end, also when another process has written meanwhile
        Remove, // looking at it and removing it, nothing else (Windows: DELETE)
        Rights, // reading and setting who may do what with it (Windows: READ_CONTROL, WRITE_DAC)
    };
    enum class Opening {
        Existing,         // a missing file fails
        ExistingOrNone,   // a missing file, or a missing folder on the way, is none
        CreatedIfMissing, // as an empty file
        New,              // none when the name is taken, by whatever kind of entry
    };
    // What other processes may do with the file while it is open here, where the system lets the
    // opener decide (Windows). POSIX lets them do everything.
    enum class Sharing {
        Everything,
        ReadingAndDeleting, // not writing; renaming and removing go with deleting
        ReadingAndWriting,  // not renaming or removing: the name stays this file's while it is open
        Nothing,            // opens only while nobody else has it open
    };
    struct Options
    {
        // What every error begins with, before the path: "Cannot read".
        std::string_view failure = {};
        Access access = Access::Read;
        Opening opening = Opening::Existing;
        Sharing sharing = Sharing::Everything;
        // A new file may be written by every user (POSIX: 0666 less the umask), not by its owner
        // alone (0600).
        bool everyoneWrites = false;
        // A file that has a second name is refused.
        bool singleName = false;
        // Asked, when a program holds the file without sharing what we ask for (Windows), whether
        // to try again; without it that fails at once.
        std::function<bool()> whileHeld = {};
#ifdef _WIN32
        // The rights and owner a new file gets; null for those its folder hands down.
        _SECURITY_ATTRIBUTES* security = nullptr;
#endif
    };

    // None only where options.opening says. Throws FileError "<failure> <path>: <why>" for
    // anything but a regular file and when the system refuses.
    static std::optional<File> open(const NativePath& path, const Options& options);

    ~File();
    File(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File& operator=(File&& other) noexcept;

    const NativePath& path() const
    {
        return m_path;
    }
    // For the system's calls that only this system has (flock, SetSecurityInfo).
    NativeHandle handle() const
    {
        return m_handle;
    }

    // The rest throw FileError "<failure> <path>: <the system's reason>".
    std::int64_t size() const;
    std::chrono::system_clock::time_point lastWritten() const;
    // Up to n bytes, 0 at the end.
    std::size_t readSome(char* data, std::size_t n);
    // The rest of the file, but never more than one byte past maxBytes: that byte tells a file
    // that has grown past it, also while it was read.
    std::string readUpTo(std::size_t maxBytes);
    // Every byte.
    void write(std::string_view bytes);
    // Cut or grown to size, zeros where it grew.
    void resize(std::int64_t size);
    // Reads and writes go on from the first byte.
    void rewind();
    // An exclusive lock on one byte, which every process that opens the file sees, and which goes
    // with the file's handle (LockFileEx, an open file description lock). False while another
    // handle holds it.
    bool tryLockByte(std::int64_t byte);

    // The error "<failure> <path>: <why>".
    FileError error(FileRefusal refusal, const std::string& why) const;

private:
    File(NativePath path, std::string_view failure, NativeHandle handle);

    // What this system's handles hold when they hold nothing.
    static NativeHandle noHandle();
    // The path as the texts of errors give it, in UTF-8.
    static std::string shown(const NativePath& path);

    // The error of the call that just failed, taken before anything else can change it.
    [[noreturn]] void failWithSystemError() const;

    NativePath m_path;
    std::string m_failure;
    NativeHandle m_handle;
};

// The whole of a small file that other programs read and write too, such as a settings file, or
// none when it does not exist. Throws FileError ("Cannot read <path>: <why>") for anything but a
// regular file of at most maxBytes: a link, a folder, a device, a pipe or a larger file.
std::optional<std::string> readSmallFile(const NativePath& path, std::size_t maxBytes);

} // namespace platform
