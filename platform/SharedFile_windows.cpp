#include "platform/SharedFile.h"

#include "platform/Error.h"
#include "platform/SharedFileRead.h"
#include "platform/Win32.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <windows.h>

namespace platform {

namespace {

[[noreturn]] void refuse(const QString& path, const QString& why)
{
    throw Error(QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), why).toStdString());
}

[[noreturn]] void refuseSystemError(const QString& path)
{
    refuse(path, qt_error_string(int(GetLastError())));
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

AppendFile::AppendFile(const QString& path) : m_path(path), m_handle(0)
{
    const auto refused = [&](const QString& why) {
        return Error(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), why).toStdString());
    };
    // The link itself, not what it names. Appending alone makes every write land at the end, also
    // when another launcher has written meanwhile.
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                    FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw refused(qt_error_string(int(GetLastError())));
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(file);
        throw refused(QStringLiteral("it is not a regular file"));
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
}

AppendFile::~AppendFile()
{
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

std::int64_t AppendFile::size() const
{
    LARGE_INTEGER size{};
    return GetFileSizeEx(reinterpret_cast<HANDLE>(m_handle), &size) ? size.QuadPart : 0;
}

void AppendFile::append(std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(reinterpret_cast<HANDLE>(m_handle), bytes.data(), chunk, &written, nullptr) || written == 0)
            throw Error(QStringLiteral("Cannot write %1: %2")
                            .arg(QDir::toNativeSeparators(m_path), qt_error_string(int(GetLastError())))
                            .toStdString());
        bytes.remove_prefix(written);
    }
}

// A lock file would stay behind in a folder that belongs to another program, and a lock on the
// settings file itself would go with the file at its next replacement: a mutex named after the
// file's path it is. Named in the session's namespace, where a user's own launchers meet.
FileLock::FileLock(const QString& path) : m_handle(0)
{
    const QString fullPath = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toLower();
    const QString name =
        QStringLiteral("Local\\settings-file-") +
        QString::fromLatin1(QCryptographicHash::hash(fullPath.toUtf8(), QCryptographicHash::Sha256).toHex());
    const auto failed = [&](const QString& why) {
        return Error(QStringLiteral("Cannot lock %1: %2").arg(QDir::toNativeSeparators(path), why).toStdString());
    };
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(name.utf16()));
    if (mutex == nullptr)
        throw failed(qt_error_string(int(GetLastError())));
    // Another launcher holds it for a few milliseconds; one that holds it for seconds is stuck,
    // and waiting on it would hang the window. A launcher that ended while holding it leaves it
    // abandoned, and then ours.
    constexpr DWORD kPatience = 10000; // ms
    const DWORD waited = WaitForSingleObject(mutex, kPatience);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        const Error error = failed(waited == WAIT_TIMEOUT ? QStringLiteral("another program keeps it locked")
                                                          : qt_error_string(int(GetLastError())));
        CloseHandle(mutex);
        throw error;
    }
    m_handle = reinterpret_cast<std::intptr_t>(mutex);
}

FileLock::~FileLock()
{
    const HANDLE mutex = reinterpret_cast<HANDLE>(m_handle);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

} // namespace platform
