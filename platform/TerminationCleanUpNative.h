#pragma once

// What the table of TerminationCleanUp.cpp needs from the system. TerminationCleanUp_posix.cpp and
// TerminationCleanUp_windows.cpp provide it.

#include <QString>

#include <string>

namespace platform::termination {

// The character type of the system's file names, as its file calls take them.
#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif

std::basic_string<NativeChar> nativePath(const QString& path);
// Must be async-signal-safe, because a signal handler calls it.
void removeFile(const NativeChar* path) noexcept;
// On a system that ends processes by signals (POSIX), makes those signals remove the registered
// files first.
void removeOnTerminationSignals();

} // namespace platform::termination
