#pragma once

#include "platform/File.h"
#include "platform/Patience.h"

#include <QString>

#include <optional>

namespace platform {

// An exclusive lock on one byte of a file, which every process that opens the file sees, including
// processes in the PC's other sessions and, on a network share, on other PCs (LockFileEx on
// Windows, an open file description lock elsewhere). Unlike a named mutex it does not stop at a
// session's edge, and locks on different bytes of one file do not affect each other. It goes when
// its process ends, however that happens, and a second lock on the same byte waits even in the
// same process.
class RangeLock final
{
public:
    // Opens the file, creating it when it is missing and never through a link, and waits for the
    // lock on byte within patience. Returns std::nullopt when another process held the lock all
    // that time. Throws core::Error naming the file when it cannot be opened or locked at all.
    static std::optional<RangeLock> acquire(const QString& path, Patience& patience, int byte = 0);

    ~RangeLock();
    RangeLock(RangeLock&&) noexcept;
    RangeLock& operator=(RangeLock&&) noexcept;

private:
    explicit RangeLock(File file);

    File m_file; // the lock goes with its handle
};

} // namespace platform
