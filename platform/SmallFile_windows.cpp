/*
 * Converts the path to a wide string with native separators for win32::readSmallFile, which does
 * the reading.
 */
#include "platform/SmallFile.h"

#include "platform/Win32Files.h"

#include <QDir>

namespace platform {

std::optional<std::string> readSmallFile(const QString& path, std::size_t maxBytes)
{
    return win32::readSmallFile(QDir::toNativeSeparators(path).toStdWString(), maxBytes);
}

} // namespace platform
