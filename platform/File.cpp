/*
 * Holds the parts of File that are the same on each system: moving ownership of a handle, wording
 * errors and reading within a limit. readSmallFile opens the file, compares its size with the
 * limit, then lets readUpTo read through the same handle and checks again, because another program
 * may add to the file in between.
 */
#include "platform/File.h"

#include <algorithm>
#include <utility>

namespace platform {

File::File(NativePath path, std::string_view failure, NativeHandle handle)
    : m_path(std::move(path)), m_failure(failure), m_handle(handle)
{
}

// Leaves noHandle() behind, which the destructor skips, so the handle is closed once.
File::File(File&& other) noexcept
    : m_path(std::move(other.m_path)), m_failure(std::move(other.m_failure)),
      m_handle(std::exchange(other.m_handle, noHandle()))
{
}

File& File::operator=(File&& other) noexcept
{
    // The other file now closes what this one had.
    std::swap(m_path, other.m_path);
    std::swap(m_failure, other.m_failure);
    std::swap(m_handle, other.m_handle);
    return *this;
}

FileError File::error(FileRefusal refusal, const std::string& why) const
{
    return FileError(m_failure + " " + shown(m_path) + ": " + why, refusal, why);
}

std::string File::readUpTo(std::size_t maxBytes)
{
    // Sized for what the file holds now, plus the byte that shows it has grown.
    std::string bytes(std::min(std::size_t(std::max<std::int64_t>(size(), 0)), maxBytes) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have > maxBytes)
                break;
            // Doubling stops at one byte past the limit. With a size of 10 and maxBytes 100, the
            // buffer grows 11, 22, 44, 88, 101 if the file keeps growing.
            bytes.resize(std::min(2 * have, maxBytes + 1));
        }
        const std::size_t n = readSome(bytes.data() + have, bytes.size() - have);
        if (n == 0)
            break;
        have += n;
    }
    bytes.resize(have);
    return bytes;
}

std::optional<std::string> readSmallFile(const NativePath& path, std::size_t maxBytes)
{
    std::optional<File> file = File::open(
        path, {.failure = "Cannot read", .access = File::Access::Read, .opening = File::Opening::ExistingOrNone});
    if (!file)
        return std::nullopt;
    const auto tooLarge = [&] {
        return file->error(FileRefusal::NotSmall, "it is larger than " + std::to_string(maxBytes) + " bytes");
    };
    // Refuses a file that is already too large before reading any of it.
    if (std::uint64_t(file->size()) > maxBytes)
        throw tooLarge();
    std::string bytes = file->readUpTo(maxBytes);
    if (bytes.size() > maxBytes)
        throw tooLarge();
    return bytes;
}

} // namespace platform
