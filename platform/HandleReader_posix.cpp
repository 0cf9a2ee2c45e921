#include "platform/HandleReader.h"

#include "core/Error.h"

#include <QDir>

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

} // namespace platform
