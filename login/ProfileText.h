#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace login {

// These functions follow the rules of the Windows profile (INI) functions, on a whole file's bytes
// in code page 949. Names match without regard to case, and blanks around names and values are
// trimmed. A zero byte ends a name or a value, and one pair of enclosing quotes is dropped. Only
// the first section of a given name is searched, and the first of two equal keys wins.

// Returns the value of key in section, or nullopt when either is missing. A file that starts with
// a UTF-8 or UTF-16 (little-endian) byte order mark is read in that encoding, and the value is
// returned in code page 949.
std::optional<std::string> profileRead(std::string_view file, std::string_view section, std::string_view key);

// Returns the file with key set to value, in the file's own encoding. Every other line stays
// exactly as it was (in a UTF-16 file, as long as the file is valid UTF-16). The section and key
// are added when missing, and new lines use the file's own line ending (CR LF in a new file).
std::string profileWrite(std::string_view file, std::string_view section, std::string_view key, std::string_view value);

} // namespace login
