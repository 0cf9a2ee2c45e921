#pragma once

// The messages, in Korean (UTF-8), that the launcher and the installer show about a site.ini. They
// are in standard C++ alone because the installer's custom actions load no Qt.

#include <cstddef>
#include <string>
#include <string_view>

namespace site::texts {

// Puts the file and the line of a fault above the fault itself.
std::string faultyLine(std::string_view file, int line, std::string_view fault);
std::string unreadableFile(std::string_view reason);
std::string missingInstallDir(std::string_view folder, std::string_view file);

// The faults of one line. A key is a site.ini key, or the installer's property that sets it.
std::string lineTooLong(std::size_t maxBytes);
std::string unknownSection(std::string_view section);
std::string notKeyAndValue();
std::string valueBeforeSection();
std::string unknownKey(std::string_view key);
std::string keyAgain(std::string_view key, int earlierLine);
std::string controlCharacter(std::string_view key);
std::string unusableValue(std::string_view key, std::string_view value);
// Like unusableValue, for a switch, whose value must be 0 or 1.
std::string notZeroOrOne(std::string_view key, std::string_view value);
std::string notAnAbsoluteFolder(std::string_view key, std::string_view value);
std::string notAPublicKey();
std::string publisherOnWindowsOnly();

// The installer refuses a site whose launcher could never install an update. The message names
// the properties that would allow it.
std::string noUpdateSigner();

} // namespace site::texts
