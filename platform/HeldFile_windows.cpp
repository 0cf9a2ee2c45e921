#include "platform/HeldFile.h"

#include "platform/Error.h"
#include "platform/Win32.h"

#include <QDir>

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace platform {

namespace {

std::string systemReason()
{
    return win32::utf8(win32::systemMessage(GetLastError()));
}

// GetFullPathNameW and GetLongPathNameW, or GetFinalPathNameByHandleW: ask for the size, then fill.
template <typename Query>
std::wstring askedForPath(Query query)
{
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = query(path.data(), DWORD(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);
    }
    return {};
}

// "\\?\C:\x" and "\\?\UNC\server\share\x" as a program names them: "C:\x", "\\server\share\x".
std::wstring withoutLongPathPrefix(std::wstring path)
{
    if (path.starts_with(L"\\\\?\\UNC\\"))
        return L"\\\\" + path.substr(8);
    if (path.starts_with(L"\\\\?\\"))
        return path.substr(4);
    return path;
}

} // namespace

struct HeldFile::Handle
{
    win32::Handle file;
};

HeldFile::HeldFile(const QString& path) : m_path(path), m_content(path)
{
    const QString nativePath = QDir::toNativeSeparators(path);
    win32::Handle file(CreateFileW(reinterpret_cast<const wchar_t*>(nativePath.utf16()), GENERIC_READ, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        throw Error("Cannot hold " + nativePath.toStdString() + " unchanged: " + systemReason());
    // The reading handle shares the held one's file object, and with it the sharing that holds it.
    HANDLE reading = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), file.get(), GetCurrentProcess(), &reading, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        throw Error("Cannot read " + nativePath.toStdString() + ": " + systemReason());
    // Through a C stream: Qt maps a file it was given as a stream, but not as a bare descriptor.
    const int descriptor = _open_osfhandle(intptr_t(reading), _O_RDONLY | _O_BINARY);
    if (descriptor < 0)
        CloseHandle(reading);
    FILE* stream = descriptor < 0 ? nullptr : _fdopen(descriptor, "rb");
    if (!stream && descriptor >= 0)
        _close(descriptor);
    if (!stream || !m_content.open(stream, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        if (stream)
            fclose(stream);
        throw Error("Cannot read " + nativePath.toStdString() + ": no file descriptor is left");
    }
    m_handle = std::make_unique<Handle>(Handle{std::move(file)});
}

HeldFile::~HeldFile() = default;

void HeldFile::requireNamedByItsPath() const
{
    const std::wstring named = QDir::toNativeSeparators(m_path).toStdWString();
    const std::wstring full = askedForPath(
        [&](wchar_t* out, DWORD size) { return GetFullPathNameW(named.c_str(), size, out, nullptr); });
    // Short 8.3 names are another spelling of the same entries, not a link.
    const std::wstring longFull =
        askedForPath([&](wchar_t* out, DWORD size) { return GetLongPathNameW(full.c_str(), out, size); });
    const std::wstring finalPath = withoutLongPathPrefix(askedForPath([&](wchar_t* out, DWORD size) {
        return GetFinalPathNameByHandleW(m_handle->file.get(), out, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }));
    if (finalPath.empty() || longFull.empty())
        throw Error("Cannot tell which file " + QString::fromStdWString(named).toStdString() +
                    " is: " + systemReason());
    // Windows matches names without regard to case, and so does this.
    if (CompareStringOrdinal(longFull.c_str(), int(longFull.size()), finalPath.c_str(), int(finalPath.size()), TRUE) !=
        CSTR_EQUAL)
        throw Error(QStringLiteral("%1 leads through a link to %2, not straight to the file that was checked")
                        .arg(QString::fromStdWString(longFull), QString::fromStdWString(finalPath))
                        .toStdString());
}

} // namespace platform
