#include "platform/HeldFile.h"

#include "platform/Error.h"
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
    win32::Handle file(CreateFileW(reinterpret_cast<const wchar_t*>(nativePath.utf16()), GENERIC_READ, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        throw Error("Cannot hold " + nativePath.toStdString() +
                    " unchanged: " + win32::utf8(win32::systemMessage(GetLastError())));
    m_handle = std::make_unique<Handle>(Handle{std::move(file)});
}

HeldFile::~HeldFile() = default;

} // namespace platform
