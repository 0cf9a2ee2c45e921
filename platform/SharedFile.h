#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A small file that other programs read and write too, such as a settings file.

// The whole file, or nothing when it does not exist. Refuses, with platform::Error naming the
// file, anything but a regular file of at most maxBytes: a link, a folder, a device, a pipe (which
// is never waited on) or a larger file.
std::optional<std::string> readSmallFile(const QString& path, std::size_t maxBytes);

// A file that lines are appended to, each in one write, so that the lines of two processes do
// not mix. Opening it creates it when missing (readable by its owner only where that is a
// permission of its own) and refuses, with platform::Error naming the file, anything but a
// regular file: a link is never followed and a pipe never waited on.
class AppendFile final
{
public:
    explicit AppendFile(const QString& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    std::int64_t size() const;
    // Throws platform::Error when not all of it was written.
    void append(std::string_view bytes);

private:
    QString m_path;
    std::intptr_t m_handle;
};

// Keeps every other FileLock on the same file, in this process or another, waiting while it
// lives, so that read-change-replace sequences do not lose each other's changes. The lock is not
// taken on the file itself: replacing it makes a new file, and a lock on the old one guards
// nothing. Throws platform::Error when the lock is not had within a few seconds.
class FileLock final
{
public:
    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    std::intptr_t m_handle;
};

} // namespace platform
