#include "platform/TerminationCleanUpNative.h"

#include <windows.h>

namespace platform::termination {

std::basic_string<NativeChar> nativePath(const QString& path)
{
    return path.toStdWString();
}

void removeFile(const NativeChar* path) noexcept
{
    DeleteFileW(path);
}

// Windows ends a process without signals. Only aboutToQuit, at the end of a session, comes first.
void removeOnTerminationSignals() {}

} // namespace platform::termination
