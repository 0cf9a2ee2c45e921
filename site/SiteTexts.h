#pragma once

// What the launcher and the installer tell the user about a site.ini, in Korean (UTF-8): standard
// C++ alone, for the installer's custom actions, which load no Qt.

#include <cstddef>
#include <string>
#include <string_view>

namespace site::texts {

// The file and the line of a fault, above the fault itself.
std::string faultyLine(std::string_view file, int line, std::string_view fault);
std::string unreadableFile(std::string_view reason);
std::string missingInstallDir(std::string_view folder, std::string_view file);

// The faults of one line. key is a site.ini key, or the installer's property that sets it.
std::string lineTooLong(std::size_t maxBytes);
std::string unknownSection(std::string_view section);
std::string notKeyAndValue();
std::string valueBeforeSection();
std::string unknownKey(std::string_view key);
std::string keyAgain(std::string_view key, int earlierLine);
std::string controlCharacter(std::string_view key);
std::string unusableValue(std::string_view key, std::string_view value);
// The same for a switch, which is 0 or 1.
std::string notZeroOrOne(std::string_view key, std::string_view value);
std::string notAnAbsoluteFolder(std::string_view key, std::string_view value);
std::string notAPublicKey();
std::string publisherOnWindowsOnly();

// The installer's refusal of a site whose launcher would install no update, naming the
// properties that would let it.
std::string noUpdateSigner();

} // namespace site::texts
