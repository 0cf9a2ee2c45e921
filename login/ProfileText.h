#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace login {

// The Windows profile (INI) rules, on a whole file's bytes in code page 949: names match
// without regard to case, blanks around names and values are trimmed, a zero byte ends a name or
// value, one pair of enclosing quotes is dropped, only the first section of a name is searched and
// the first key wins.

// The value of key in section, or nullopt when either is missing. A file that starts with a
// UTF-8 or UTF-16 (little-endian) byte order mark is read in that encoding and its value comes
// back in code page 949.
std::optional<std::string> profileRead(std::string_view file, std::string_view section, std::string_view key);

// The file with key set to value, in the file's own encoding. Every other line stays exactly as it
// was (in a UTF-16 file, as long as it is sound UTF-16); the section and key are added when missing,
// new lines take the file's own line ending (CR LF in a new file).
std::string profileWrite(std::string_view file, std::string_view section, std::string_view key, std::string_view value);

} // namespace login
