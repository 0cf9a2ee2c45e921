#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Converts text to code page 949 bytes, as the main program and the Korean Windows functions store
// it. The bytes are the same on every system as Windows' own conversion gives. A character that the
// code page lacks becomes Windows' best fit where there is one (é -> e, ᆨ -> ㄱ) and "?" otherwise.
// This happens once per UTF-16 unit, so a character beyond the BMP becomes "??".
std::string toCp949(const QString& text);

// The code page 949 bytes of text when every character has an exact form there, or nothing when
// toCp949 would have to fit or replace a character. For uses where "CAFÉ" and "CAFE" must stay
// apart.
std::optional<std::string> toCp949Exact(const QString& text);

// Converts code page 949 bytes to text. Like Windows, it never fails, because stored files may be
// damaged. A lead byte and the byte after it are read as one character, so a damaged pair becomes
// one "?", and a lead byte at the end or before a NUL becomes "?" on its own. Bytes 0x80 and 0xFF
// become U+0080 and U+F8F7, and the user-defined rows 0xC9 and 0xFE become U+E000..U+E0BB, as
// Windows reads them.
QString fromCp949(std::string_view bytes);

// True when byte is the first of a two-byte code page 949 character.
constexpr bool isCp949LeadByte(unsigned char byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

} // namespace platform
