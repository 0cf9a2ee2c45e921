#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace platform {

// Text as the main program and the Korean Windows functions store it: code page 949 bytes.
// A character the code page lacks becomes its plain Latin letter where it has one (é -> e)
// and "?" otherwise, one per UTF-16 unit, as Windows' best-fit conversion does.
std::string toCp949(const QString& text);

// Invalid byte sequences become U+FFFD rather than failing: stored files may be damaged.
QString fromCp949(std::string_view bytes);

// True when byte is the first of a two-byte code page 949 character.
constexpr bool isCp949LeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

} // namespace platform
