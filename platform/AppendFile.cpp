#include "platform/AppendFile.h"

#include "platform/NativePath.h"

namespace platform {

AppendFile::AppendFile(const QString& path)
    : m_file(*File::open(
          nativePath(path),
          {.failure = "Cannot write", .access = File::Access::Append, .opening = File::Opening::CreatedIfMissing}))
{
}

AppendFile::~AppendFile() = default;

std::int64_t AppendFile::size() const
{
    try {
        return m_file.size();
    } catch (const core::Error&) {
        return 0;
    }
}

void AppendFile::append(std::string_view bytes)
{
    m_file.write(bytes);
}

} // namespace platform
