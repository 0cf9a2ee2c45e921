#include "platform/HandleReader.h"

#include "core/Error.h"
#include "platform/Win32.h"

#include <QDir>

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace platform {

HandleReader::HandleReader(NativeHandle handle, const QString& name) : m_name(name)
{
    // Hand the file to Qt as a C stream, because Qt maps a file it was given as a stream but not
    // one given as a bare descriptor.
    const int descriptor = _open_osfhandle(intptr_t(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0)
        CloseHandle(handle);
    FILE* stream = descriptor < 0 ? nullptr : _fdopen(descriptor, "rb");
    if (!stream && descriptor >= 0)
        _close(descriptor);
    if (!stream || !open(stream, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        if (stream)
            fclose(stream);
        throw core::Error("Cannot read " + QDir::toNativeSeparators(name).toStdString() +
                          ": no file descriptor is left");
    }
}

std::unique_ptr<HandleReader> HandleReader::of(const File& file, const QString& name)
{
    HANDLE reading = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), file.handle(), GetCurrentProcess(), &reading, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        throw core::Error("Cannot read " + QDir::toNativeSeparators(name).toStdString() + ": " +
                          win32::systemMessageUtf8(GetLastError()));
    return std::make_unique<HandleReader>(reading, name);
}

} // namespace platform
