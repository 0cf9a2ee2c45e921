#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// Reads the whole of a small file that other programs also read and write, such as a settings
// file, and returns nothing when it does not exist. Throws core::Error naming the file for anything
// other than a regular file of at most maxBytes, such as a link, a folder, a device, a pipe (which
// is never waited on) or a larger file.
std::optional<std::string> readSmallFile(const QString& path, std::size_t maxBytes);

} // namespace platform
