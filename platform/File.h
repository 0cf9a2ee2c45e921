#pragma once

// This header uses standard C++ only, so that the installer's custom actions, which load no Qt,
// open files the same way as the launcher (File_posix.cpp, File_windows.cpp).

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
using NativePath = std::wstring; // uses "\" between its parts, as the paths that the system returns do
using NativeHandle = void*;      // a HANDLE
#else
using NativePath = std::string;
using NativeHandle = int;
#endif

// Why File refused what it found at a path, for callers that describe it in their own words.
enum class FileRefusal {
    SystemError,    // the system refused, with its own reason
    Link,           // a symbolic link or another reparse point, which is never followed
    NotRegularFile, // a folder, a device or a pipe, which is never waited on
    SecondName,     // a hard link, which is another name for a file that may belong to anybody
    NotSmall,       // larger than the limit for a small file
};

class FileError final : public core::Error
{
public:
    FileError(const std::string& message, FileRefusal refusal, std::string reason)
        : Error(message), m_refusal(refusal), m_reason(std::move(reason))
    {
    }

    FileRefusal refusal() const { return m_refusal; }
    // The last part of what(), in the system's words or naming the refusal.
    const std::string& reason() const { return m_reason; }

private:
    FileRefusal m_refusal;
    std::string m_reason;
};

// A regular file, opened once by its name without following a link and from then on used only
// through its handle, because a second lookup of the same name may find another file that another
// user put there. Anything other than a regular file is refused as soon as it is found.
class File final
{
public:
    enum class Access {
        Read,
        Write,
        ReadWrite,
        Append, // every write goes to the end, even when another process has written in the meantime
        Remove, // only looking at it and removing it (DELETE on Windows)
        Rights, // reading and setting who may do what with it (READ_CONTROL and WRITE_DAC on Windows)
    };
    enum class Opening {
        Existing,         // a missing file fails
        ExistingOrNone,   // a missing file, or a missing folder on the way, gives no file
        CreatedIfMissing, // creates an empty file
        New,              // gives no file when any kind of entry already has the name
    };
    // What other processes may do with the file while we have it open, on a system that lets the
    // opener decide (Windows). POSIX always lets them do everything.
    enum class Sharing {
        Everything,
        ReadingAndDeleting, // not writing; renaming and removing count as deleting
        ReadingAndWriting,  // not renaming or removing, so the name stays with this file while it is open
        Nothing,            // opens only while nobody else has it open
    };
    struct Options
    {
        // The start of every error message, before the path, such as "Cannot read".
        std::string_view failure = {};
        Access access = Access::Read;
        Opening opening = Opening::Existing;
        Sharing sharing = Sharing::Everything;
        // Lets every user write a new file (0666 less the umask on POSIX) instead of its owner
        // alone (0600).
        bool everyoneWrites = false;
        // Refuses a file that has a second name.
        bool singleName = false;
        // Called when another program holds the file without sharing the access we ask for
        // (Windows), to ask whether to try again. Without it, opening fails at once.
        std::function<bool()> whileHeld = {};
#ifdef _WIN32
        // The rights and owner of a new file, or null for those that its folder hands down.
        _SECURITY_ATTRIBUTES* security = nullptr;
#endif
    };

    // Returns no file only in the cases that options.opening names. Throws FileError
    // "<failure> <path>: <why>" for anything other than a regular file and when the system refuses.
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
    // For calls that only one system has, such as flock and SetSecurityInfo.
    NativeHandle handle() const
    {
        return m_handle;
    }

    // The functions below throw FileError "<failure> <path>: <the system's reason>".
    std::int64_t size() const;
    std::chrono::system_clock::time_point lastWritten() const;
    // Reads up to n bytes, and returns 0 at the end of the file.
    std::size_t readSome(char* data, std::size_t n);
    // Reads the rest of the file, but never more than one byte past maxBytes. That extra byte
    // shows that the file is larger than maxBytes, even when it grew while it was being read.
    std::string readUpTo(std::size_t maxBytes);
    // Writes every byte, never only part of them.
    void write(std::string_view bytes);
    // Cuts or grows the file to size, filling any growth with zeros.
    void resize(std::int64_t size);
    // Makes reads and writes continue from the first byte.
    void rewind();
    // Takes an exclusive lock on one byte. Every process that opens the file sees the lock, and it
    // belongs to this handle (LockFileEx, or an open file description lock). Returns false while
    // another handle holds it.
    bool tryLockByte(std::int64_t byte);

    // Makes the error "<failure> <path>: <why>".
    FileError error(FileRefusal refusal, const std::string& why) const;

private:
    File(NativePath path, std::string_view failure, NativeHandle handle);

    // The value of a handle that holds nothing on this system.
    static NativeHandle noHandle();
    // The path as error messages show it, in UTF-8.
    static std::string shown(const NativePath& path);

    // Throws the error of the call that just failed, read before anything else can change it.
    [[noreturn]] void failWithSystemError() const;

    NativePath m_path;
    std::string m_failure;
    NativeHandle m_handle;
};

// Reads the whole of a small file that other programs also read and write, such as a settings
// file, and returns nothing when it does not exist. Throws FileError ("Cannot read <path>: <why>")
// for anything other than a regular file of at most maxBytes, such as a link, a folder, a device,
// a pipe or a larger file.
std::optional<std::string> readSmallFile(const NativePath& path, std::size_t maxBytes);

} // namespace platform
