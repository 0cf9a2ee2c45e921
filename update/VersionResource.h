#pragma once

#include <QFile>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace update {

#ifndef _WIN32
// The section where a Linux program carries its version.
// `objcopy --add-section .winversion=<program.exe>` puts a Windows executable with the version
// resource there.
inline constexpr std::string_view kElfVersionSection = ".winversion";
#endif

// Looks up \StringFileInfo\<block>\<name> in the version resource of a Windows executable (PE32 or
// PE32+), as GetFileVersionInfoA + VerQueryValueA would, on every platform alike.
//
// The version resource is the one named 1, in the language that a Korean system picks when there
// are several. Returns std::nullopt when the file has no readable version information: when it is
// missing, unreadable or not PE, has no version resource, or is malformed or cut short anywhere in
// what the lookup needs (a file whose sections do not all lie within it counts as cut short).
// Returns an empty string when the version information is there but the entry is not, or when the
// entry holds no text because it is empty, binary, or longer than the version information.
//
// Block and entry names are matched without regard to ASCII case. Only the given block is consulted,
// with no fall-back to other languages or to the fixed info. The value is returned as UTF-8, up to
// its terminating zero or its declared length; the caller converts it to the ANSI code page.
//
// Only the headers, the section table, the resource directory entries on the way and the version
// block are read, so the size of the file does not matter.
//
// The Linux build serves development, where the main program may be a Linux program. An ELF file
// has the version of the Windows executable in its section kElfVersionSection, and has no version
// without that section.
std::optional<std::string> readVersionString(const QString& path, std::string_view block, std::string_view name);
// The same for a file open for reading, which is read whatever its current position.
std::optional<std::string> readVersionString(QFile& file, std::string_view block, std::string_view name);

// Whether the file is a Windows executable (PE32 or PE32+) as far as the lookup above reads one:
// its MZ and PE headers and section table are sound, and every section's data lies within the
// file. It needs no resources and no version. False for a missing or unreadable file.
bool isWindowsExecutable(const QString& file);
// The same for a file open for reading, whatever its current position.
bool isWindowsExecutable(QFile& file);

#ifndef _WIN32
// Whether the file is a Linux program as far as the lookup above reads one: an ELF file, of either
// byte order, with its whole identification and the header of its class. False for a missing or
// unreadable file.
bool isElfProgram(const QString& file);
bool isElfProgram(QFile& file);
#endif

} // namespace update
