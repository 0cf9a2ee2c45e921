#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Text as the main program and the Korean Windows functions store it: code page 949 bytes,
// the same on every system as Windows' own conversion gives them. A character the code page
// lacks becomes Windows' best fit where it has one (é -> e, ᆨ -> ㄱ) and "?" otherwise, one per
// UTF-16 unit, so a character beyond the BMP becomes "??".
std::string toCp949(const QString& text);

// The code page 949 bytes of text when every character has a form of its own there, nothing when
// toCp949 would have to fit or replace one: where "CAFÉ" and "CAFE" must stay apart.
std::optional<std::string> toCp949Exact(const QString& text);

// Never fails, as Windows does not: stored files may be damaged. A lead byte and the byte after
// it are read as one character, so a damaged pair becomes one "?"; a lead byte at the end or
// before a NUL becomes "?" alone. Bytes 0x80 and 0xFF become U+0080 and U+F8F7, and the
// user-defined rows 0xC9 and 0xFE become U+E000..U+E0BB, as Windows reads them.
QString fromCp949(std::string_view bytes);

// True when byte is the first of a two-byte code page 949 character.
constexpr bool isCp949LeadByte(unsigned char byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

} // namespace platform
