#include "packaging/SiteIni.h"

#include <algorithm>
#include <cctype>

namespace packaging {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool hasControlCharacter(std::string_view value)
{
    for (size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        // U+0080 to U+009F in UTF-8
        if (c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lowered(std::string_view text)
{
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return result;
}

// A site.ini's lines, without their line ends and the byte order mark.
std::vector<std::string> lines(std::string_view text)
{
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    std::vector<std::string> result;
    while (!text.empty()) {
        const size_t end = text.find_first_of("\r\n");
        result.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));
    }
    return result;
}

// Calls visit(line, key, value) for each "key=value" line of the [site] section, the key lowered
// and both trimmed; visit may rewrite the line. Returns whether there is a [site] section.
template <typename Visit> bool forEachSiteValue(std::vector<std::string>& lines, Visit visit)
{
    bool inSite = false;
    bool sawSite = false;
    for (std::string& line : lines) {
        const std::string_view content = trimmed(line);
        if (content.starts_with('[')) {
            inSite = lowered(content) == "[site]";
            sawSite = sawSite || inSite;
            continue;
        }
        const size_t equals = content.find('=');
        if (!inSite || equals == std::string_view::npos || content.starts_with(';') || content.starts_with('#'))
            continue;
        visit(line, lowered(trimmed(content.substr(0, equals))), std::string(trimmed(content.substr(equals + 1))));
    }
    return sawSite;
}

} // namespace

std::string withSiteValues(std::string_view text, const SiteValues& values)
{
    for (const auto& [key, value] : values) {
        if (hasControlCharacter(value))
            throw SiteValueError(key + " 의 값에 제어 문자가 있습니다");
    }
    const bool crlf = text.find("\r\n") != std::string_view::npos || text.find('\n') == std::string_view::npos;
    const std::string_view newline = crlf ? "\r\n" : "\n";

    std::vector<std::string> result = lines(text);
    SiteValues missing = values;
    const bool sawSite = forEachSiteValue(result, [&](std::string& line, const std::string& key, const std::string&) {
        for (const auto& [name, value] : values) {
            if (name == key) {
                line = name + '=' + value;
                std::erase_if(missing, [&](const auto& entry) { return entry.first == name; });
            }
        }
    });
    if (!missing.empty() && !sawSite)
        result.emplace_back("[site]");
    for (const auto& [name, value] : missing)
        result.push_back(name + '=' + value);

    std::string bytes(text.starts_with(kByteOrderMark) ? kByteOrderMark : "");
    for (const std::string& line : result)
        bytes.append(line).append(newline);
    return bytes;
}

std::optional<std::string> siteValue(std::string_view text, std::string_view key)
{
    std::vector<std::string> all = lines(text);
    std::optional<std::string> result;
    forEachSiteValue(all, [&](std::string&, const std::string& name, const std::string& value) {
        if (name == key)
            result = value;
    });
    return result;
}

} // namespace packaging
