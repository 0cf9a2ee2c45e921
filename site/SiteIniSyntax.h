#pragma once

// How a site.ini is written, for the launcher that reads it and for the installer that edits it:
// standard C++ alone, since the installer's custom actions load no Qt. What the keys mean is the
// launcher's business (SiteSettings).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace site {

// A site.ini is a few lines written by hand; anything far larger is not one.
inline constexpr std::size_t kSiteIniMaxBytes = 1024 * 1024;
inline constexpr std::size_t kSiteIniMaxLineBytes = 4096;
// Notepad starts a UTF-8 file with it; it is no part of the first line.
inline constexpr std::string_view kSiteIniByteOrderMark = "\xEF\xBB\xBF";

struct SiteIniLine
{
    enum class Kind {
        Blank,
        Comment,   // ";" or "#" first
        Section,   // "[" first; name holds the line, lower case
        Entry,     // "key=value": key lower case, both without blanks around them
        Malformed, // none of these: no "="
    };
    Kind kind = Kind::Blank;
    std::string name;
    std::string key;
    std::string value;

    bool isSiteSection() const { return kind == Kind::Section && name == "[site]"; }
};

// The lines of a site.ini's text, without their line ends (CR LF, LF or CR) and without the byte
// order mark.
std::vector<std::string_view> siteIniLines(std::string_view text);

// What a line is. A blank is a space or a tab; keys are lowered in ASCII.
SiteIniLine readSiteIniLine(std::string_view line);

// A value with a control character (C0, DEL or C1, in UTF-8), which would break the line or
// smuggle in a key of its own: it is a damaged file, never a path, host or password.
bool hasControlCharacter(std::string_view value);

// An absolute folder: on Windows under a drive ("C:\") or a network share ("\\server\share\"),
// where "\ERP" and "C:ERP" would depend on the current drive and its folder; elsewhere from "/".
bool isAbsoluteFolder(std::string_view path);

// The part of a Windows path after its root, "C:\" or "\\server\share\"; none for any other path.
// Either separator counts.
std::optional<std::string_view> belowWindowsRoot(std::string_view path);

} // namespace site
