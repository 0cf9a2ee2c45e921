/*
 * Opens a file once with only reading shared, lets callers read it through a duplicate of that
 * handle, and on request compares the handle's final path with the path it was opened by.
 */
#include "platform/HeldFile.h"

#include "core/Error.h"
#include "platform/Win32.h"

#include <QDir>

#include <windows.h>

namespace platform {

struct HeldFile::Handle
{
    win32::Handle file;
};

HeldFile::HeldFile(const QString& path)
{
    const QString nativePath = QDir::toNativeSeparators(path);
    // OPEN_EXISTING never creates the file, and without FILE_FLAG_OPEN_REPARSE_POINT the open
    // follows a link to its target, which is why requireNamedByItsPath has to compare the two
    // paths.
    win32::Handle file(CreateFileW(reinterpret_cast<const wchar_t*>(nativePath.utf16()), GENERIC_READ, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        throw core::Error("Cannot hold " + nativePath.toStdString() +
                          " unchanged: " + win32::systemMessageUtf8(GetLastError()));
    // The reading handle shares the held handle's file object, and with it the sharing mode that
    // keeps the file unchanged.
    HANDLE reading = nullptr;
    // With DUPLICATE_SAME_ACCESS the access argument of 0 is ignored, and FALSE keeps child
    // processes from inheriting the duplicate.
    if (!DuplicateHandle(GetCurrentProcess(), file.get(), GetCurrentProcess(), &reading, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        throw core::Error("Cannot read " + nativePath.toStdString() + ": " + win32::systemMessageUtf8(GetLastError()));
    m_content = std::make_unique<HandleReader>(reading, path);
    m_handle = std::make_unique<Handle>(Handle{std::move(file)});
}

HeldFile::~HeldFile() = default;

void HeldFile::requireNamedByItsPath() const
{
    const std::wstring named = win32::fullLongPath(QDir::toNativeSeparators(m_content->fileName()).toStdWString());
    const std::wstring held = win32::finalPath(m_handle->file.get());
    // An empty string from either lookup counts as a failure, so two empty names cannot pass as
    // equal.
    if (named.empty() || held.empty())
        throw core::Error("Cannot tell which file " + QDir::toNativeSeparators(m_content->fileName()).toStdString() +
                          " is: " + win32::systemMessageUtf8(GetLastError()));
    if (!win32::samePath(named, held))
        throw core::Error(QStringLiteral("%1 leads through a link to %2, not straight to the file that was checked")
                              .arg(QString::fromStdWString(named), QString::fromStdWString(held))
                              .toStdString());
}

} // namespace platform
