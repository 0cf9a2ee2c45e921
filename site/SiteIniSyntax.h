#pragma once

// The syntax of a site.ini, shared by the launcher that reads it and the installer that edits it.
// It is standard C++ alone because the installer's custom actions load no Qt. What the keys mean
// is left to the launcher (SiteSettings).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace site {

// A site.ini is a few lines written by hand, so anything far larger is refused as not being one.
inline constexpr std::size_t kSiteIniMaxBytes = 1024 * 1024;
inline constexpr std::size_t kSiteIniMaxLineBytes = 4096;
// Notepad starts a UTF-8 file with this mark, so it is skipped rather than read as part of the
// first line.
inline constexpr std::string_view kSiteIniByteOrderMark = "\xEF\xBB\xBF";

struct SiteIniLine
{
    enum class Kind {
        Blank,
        Comment,   // starts with ";" or "#"
        Section,   // starts with "["; name holds the whole line in lower case
        Entry,     // "key=value"; the key is in lower case, and both are trimmed of blanks
        Malformed, // anything else, that is, a line without "="
    };
    Kind kind = Kind::Blank;
    std::string name;
    std::string key;
    std::string value;

    bool isSiteSection() const { return kind == Kind::Section && name == "[site]"; }
};

// Splits a site.ini's text into lines, dropping the line ends (CR LF, LF or CR) and the byte order
// mark.
std::vector<std::string_view> siteIniLines(std::string_view text);

// Classifies one line. Only spaces and tabs count as blanks, and keys are lowered in ASCII only.
SiteIniLine readSiteIniLine(std::string_view line);

// Whether a value holds a control character (C0, DEL, or C1 in UTF-8). Such a character could
// break the line or smuggle in a key of its own, so the file is treated as damaged; no real path,
// host or password contains one.
bool hasControlCharacter(std::string_view value);

// On Windows a folder is absolute only under a drive ("C:\") or a network share
// ("\\server\share\"); "\ERP" and "C:ERP" are refused because they depend on the current drive
// and its current folder. Elsewhere an absolute folder starts with "/".
bool isAbsoluteFolder(std::string_view path);

// Returns the part of a Windows path after its root, "C:\" or "\\server\share\", or nothing for
// any other path. Either separator counts.
std::optional<std::string_view> belowWindowsRoot(std::string_view path);

} // namespace site
