/*
 * Converts the path with nativePath and passes it to another readSmallFile overload.
 */
#include "platform/SmallFile.h"

#include "platform/NativePath.h"

namespace platform {

std::optional<std::string> readSmallFile(const QString& path, std::size_t maxBytes)
{
    return readSmallFile(nativePath(path), maxBytes);
}

} // namespace platform
