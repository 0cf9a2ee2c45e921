#pragma once

#include <QString>

#include <memory>

namespace platform {

// Keeps every other FileLock on the same file waiting while it lives, so that read-change-replace
// sequences do not lose each other's changes: a lock taken by another process, by another thread,
// or again by the same thread waits alike. On Windows the other processes are those of the same
// session. A process that ends, however it ends, lets go of its lock. The lock is not taken on the
// file itself: replacing it makes a new file, and a lock on the old one guards nothing. Throws
// platform::Error when the lock is not had within a few seconds.
class FileLock final
{
public:
    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    // What holds the lock on this system (FileLock_posix.cpp, FileLock_windows.cpp).
    struct Native;

    std::unique_ptr<Native> m_native;
};

} // namespace platform
