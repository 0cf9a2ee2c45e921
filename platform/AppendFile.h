#pragma once

#include "platform/File.h"

#include <QString>

#include <cstdint>
#include <string_view>

namespace platform {

// A file that lines are appended to, each in one write, so that the lines of two processes do not
// mix. Opening it creates it when missing (readable by its owner only, on a system where that is a
// separate permission). Anything other than a regular file is refused with core::Error naming the
// file, so a link is never followed and a pipe is never waited on.
class AppendFile final
{
public:
    explicit AppendFile(const QString& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    std::int64_t size() const;
    // Throws core::Error when not all of the bytes were written.
    void append(std::string_view bytes);

private:
    File m_file;
};

} // namespace platform
