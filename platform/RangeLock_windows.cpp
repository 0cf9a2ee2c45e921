#include "platform/RangeLock.h"

#include "platform/Error.h"
#include "platform/Win32.h"

#include <QDir>

#include <optional>

#include <windows.h>

namespace platform {

struct RangeLock::Native
{
    win32::Handle file;
};

RangeLock::RangeLock(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
RangeLock::~RangeLock() = default;
RangeLock::RangeLock(RangeLock&&) noexcept = default;
RangeLock& RangeLock::operator=(RangeLock&&) noexcept = default;

std::optional<RangeLock> RangeLock::acquire(const QString& path, Patience& patience, int byte)
{
    const QString nativePath = QDir::toNativeSeparators(path);
    const auto failed = [&](DWORD error) {
        return Error("Cannot lock " + nativePath.toStdString() + ": " + win32::systemMessageUtf8(error));
    };
    // The link itself, not what it names; everybody may open it beside us. A program that holds
    // the file without letting others write (a scanner at its first moment) is waited out.
    const auto open = [&] {
        return win32::Handle(CreateFileW(reinterpret_cast<const wchar_t*>(nativePath.utf16()),
                                         GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    };
    std::optional<win32::Handle> opened(open());
    DWORD refused = ERROR_SUCCESS;
    while (!opened->valid() && (refused = GetLastError()) == ERROR_SHARING_VIOLATION && patience.pause())
        opened.emplace(open());
    if (!opened->valid())
        throw failed(refused);
    win32::Handle file(std::move(*opened));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info))
        throw failed(GetLastError());
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        throw Error("Cannot lock " + nativePath.toStdString() + ": not a regular file");

    OVERLAPPED at{};
    at.Offset = DWORD(byte);
    while (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
            throw failed(error);
        if (!patience.pause())
            return std::nullopt;
    }
    return RangeLock(std::make_unique<Native>(Native{std::move(file)}));
}

} // namespace platform
