#include "platform/RangeLock.h"

#include "platform/NativePath.h"

namespace platform {

RangeLock::RangeLock(File file) : m_file(std::move(file)) {}
RangeLock::~RangeLock() = default;
RangeLock::RangeLock(RangeLock&&) noexcept = default;
RangeLock& RangeLock::operator=(RangeLock&&) noexcept = default;

std::optional<RangeLock> RangeLock::acquire(const QString& path, Patience& patience, int byte)
{
    // Every user who starts the main program locks it, so every user may open it for writing.
    File file = *File::open(nativePath(path), {.failure = "Cannot lock",
                                               .access = File::Access::ReadWrite,
                                               .opening = File::Opening::CreatedIfMissing,
                                               .everyoneWrites = true,
                                               .whileHeld = [&] { return patience.pause(); }});
    while (!file.tryLockByte(byte))
        if (!patience.pause())
            return std::nullopt;
    return RangeLock(std::move(file));
}

} // namespace platform
