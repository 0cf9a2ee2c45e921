/*
 * Reads a file through Qt on a POSIX descriptor that the reader owns and closes, either handed
 * over directly or duplicated from an open File.
 */
#include "platform/HandleReader.h"

#include "core/Error.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

HandleReader::HandleReader(NativeHandle handle, const QString& name) : m_name(name)
{
    if (!open(handle, QIODevice::ReadOnly | QIODevice::Unbuffered, QFile::AutoCloseHandle)) {
        ::close(handle);
        throw core::Error("Cannot read " + QDir::toNativeSeparators(name).toStdString() + ": " +
                          errorString().toStdString());
    }
}

std::unique_ptr<HandleReader> HandleReader::of(const File& file, const QString& name)
{
    // The duplicate gets the lowest free number and is closed on exec, so a program started later
    // does not inherit it.
    const int reading = ::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0);
    if (reading < 0)
        throw core::Error("Cannot read " + QDir::toNativeSeparators(name).toStdString() + ": " + std::strerror(errno));
    return std::make_unique<HandleReader>(reading, name);
}

} // namespace platform
