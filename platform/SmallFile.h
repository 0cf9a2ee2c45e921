#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// The whole of a small file that other programs read and write too, such as a settings file, or
// nothing when it does not exist. Refuses, with core::Error naming the file, anything but a
// regular file of at most maxBytes: a link, a folder, a device, a pipe (which is never waited on)
// or a larger file.
std::optional<std::string> readSmallFile(const QString& path, std::size_t maxBytes);

} // namespace platform
