#include "platform/SmallFile.h"

#include "platform/Error.h"
#include "platform/ReadUpTo.h"
#include "platform/Win32.h"

#include <QDir>

#include <windows.h>

namespace platform {

namespace {

[[noreturn]] void refuse(const QString& path, const QString& why)
{
    throw Error(QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), why).toStdString());
}

[[noreturn]] void refuseSystemError(const QString& path)
{
    refuse(path, QString::fromStdString(win32::systemMessageUtf8(GetLastError())));
}

} // namespace

std::optional<std::string> readSmallFile(const QString& path, std::size_t maxBytes)
{
    // The link itself, not what it names; folders open too, so that they can be told apart. A
    // device name such as "NUL" or a pipe opens as the device, which is never a disk file.
    const win32::Handle file(CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                         GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        refuseSystemError(path);
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        refuse(path, QStringLiteral("it is not a regular file"));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information))
        refuseSystemError(path);
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        refuse(path, QStringLiteral("it is a symbolic link"));
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        refuse(path, QStringLiteral("it is not a regular file"));
    const auto tooLarge = [&] { refuse(path, QStringLiteral("it is larger than %1 bytes").arg(maxBytes)); };
    if (information.nFileSizeHigh != 0 || information.nFileSizeLow > maxBytes)
        tooLarge();

    std::string bytes = readUpTo(information.nFileSizeLow, maxBytes, [&](char* data, std::size_t n) {
        DWORD got = 0;
        if (!ReadFile(file.get(), data, DWORD(n), &got, nullptr))
            refuseSystemError(path);
        return std::size_t(got);
    });
    if (bytes.size() > maxBytes)
        tooLarge();
    return bytes;
}

} // namespace platform
