#pragma once

// What the table of TerminationCleanUp.cpp asks of the system: TerminationCleanUp_posix.cpp and
// TerminationCleanUp_windows.cpp answer.

#include <QString>

#include <string>

namespace platform::termination {

// The character of the system's file names, as its file calls take them.
#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif

std::basic_string<NativeChar> nativePath(const QString& path);
// Async-signal-safe: a signal handler calls it.
void removeFile(const NativeChar* path) noexcept;
// Where the system ends a process by signals (POSIX), they remove the registered files first.
void removeOnTerminationSignals();

} // namespace platform::termination
