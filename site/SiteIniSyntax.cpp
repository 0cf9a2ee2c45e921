/*
 * Splits a site.ini's text into lines, sorts each line into a kind, and tests values and folder
 * paths. The lines are views into the caller's text, so that text must outlive them, whereas a
 * classified line owns copies of its parts. Nothing here throws a fault of its own: a bad line
 * comes back as Malformed and a bad path as an empty optional, and the caller decides what to tell
 * the user.
 */
#include "site/SiteIniSyntax.h"

#include <algorithm>
#include <cctype>

namespace site {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lowered(std::string_view text)
{
    std::string result(text);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which the bytes of UTF-8 text are where char is signed.
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return result;
}

} // namespace

std::vector<std::string_view> siteIniLines(std::string_view text)
{
    if (text.starts_with(kSiteIniByteOrderMark))
        text.remove_prefix(kSiteIniByteOrderMark.size());
    std::vector<std::string_view> result;
    // A line end that closes the text adds no blank line after it: "a\r\nb\n" gives "a" and "b".
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        result.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));
    }
    return result;
}

SiteIniLine readSiteIniLine(std::string_view line)
{
    const std::string_view content = trimmed(line);
    SiteIniLine result;
    if (content.empty())
        return result;
    if (content.starts_with(';') || content.starts_with('#')) {
        result.kind = SiteIniLine::Kind::Comment;
    } else if (content.starts_with('[')) {
        result.kind = SiteIniLine::Kind::Section;
        result.name = lowered(content);
    } else if (const std::size_t equals = content.find('='); equals == std::string_view::npos) {
        result.kind = SiteIniLine::Kind::Malformed;
    } else {
        result.kind = SiteIniLine::Kind::Entry;
        // The first "=" divides the line, so "db_password=a=b" has the value "a=b". A ";" after
        // the value belongs to the value.
        result.key = lowered(trimmed(content.substr(0, equals)));
        result.value = trimmed(content.substr(equals + 1));
    }
    return result;
}

bool hasControlCharacter(std::string_view value)
{
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // The cast above matters here: as a signed char, a UTF-8 byte would be negative and pass
        // for a control character. A tab inside a value counts as one too.
        if (c < 0x20 || c == 0x7F)
            return true;
        // U+0080 to U+009F
        if (c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

std::optional<std::string_view> belowWindowsRoot(std::string_view path)
{
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && isSeparator(path[2]))
        return path.substr(3);
    if (path.size() < 2 || !isSeparator(path[0]) || !isSeparator(path[1]))
        return std::nullopt;
    path.remove_prefix(2);
    const std::size_t serverEnd = path.find_first_of("\\/");
    if (serverEnd == 0 || serverEnd == std::string_view::npos)
        return std::nullopt;
    path.remove_prefix(serverEnd + 1);
    const std::size_t shareEnd = path.find_first_of("\\/");
    // "\\srv\" and "\\srv\\x" name no share and are refused. "\\srv\share" is a root with an empty
    // rest, and "\\srv\share\ERP" gives "ERP".
    if (path.empty() || shareEnd == 0)
        return std::nullopt;
    return shareEnd == std::string_view::npos ? std::string_view() : path.substr(shareEnd + 1);
}

bool isAbsoluteFolder(std::string_view path)
{
#ifdef _WIN32
    return belowWindowsRoot(path).has_value();
#else
    return path.starts_with('/');
#endif
}

} // namespace site
