#include "platform/AppendFile.h"

#include "platform/Error.h"
#include "platform/Win32.h"

#include <QDir>

#include <windows.h>

namespace platform {

struct AppendFile::Native
{
    win32::Handle file;
};

AppendFile::AppendFile(const QString& path) : m_path(path)
{
    const auto refused = [&](const QString& why) {
        return Error(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), why).toStdString());
    };
    // The link itself, not what it names. Appending alone makes every write land at the end, also
    // when another launcher has written meanwhile.
    win32::Handle file(CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                   FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid())
        throw refused(QString::fromStdString(win32::systemMessageUtf8(GetLastError())));
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        throw refused(QStringLiteral("it is not a regular file"));
    m_native = std::make_unique<Native>(Native{std::move(file)});
}

AppendFile::~AppendFile() = default;

std::int64_t AppendFile::size() const
{
    LARGE_INTEGER size{};
    // 0 means either an empty file or a failed query.
    return GetFileSizeEx(m_native->file.get(), &size) ? size.QuadPart : 0;
}

void AppendFile::append(std::string_view bytes)
{
    if (!win32::writeAll(m_native->file.get(), bytes))
        throw Error(
            QStringLiteral("Cannot write %1: %2")
                .arg(QDir::toNativeSeparators(m_path), QString::fromStdString(win32::systemMessageUtf8(GetLastError())))
                .toStdString());
}

} // namespace platform
