#pragma once

#include "platform/File.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace platform {

// A path as the system's own calls take it.
inline NativePath nativePath(const QString& path)
{
#ifdef _WIN32
    return QDir::toNativeSeparators(path).toStdWString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

} // namespace platform
