/*
 * Edits and reads the [site] section of a site.ini held in memory; no file is opened here. One
 * line walker serves both directions: the writer rewrites lines through its callback, the reader
 * only looks. The update check is built on the reader, so it judges the text it is given, which
 * may be the writer's result before that is stored.
 */
#include "packaging/SiteIni.h"

#include "site/SiteIniSyntax.h"
#include "site/SiteTexts.h"
#include "update/UpdatesAllowed.h"

namespace packaging {

namespace {

// Calls visit(line, entry) for each "key=value" line of the [site] section; visit may rewrite
// the line. Returns whether there is a [site] section.
template <typename Visit> bool forEachSiteValue(std::vector<std::string>& lines, Visit visit)
{
    bool inSite = false;
    bool sawSite = false;
    for (std::string& line : lines) {
        const site::SiteIniLine read = site::readSiteIniLine(line);
        if (read.kind == site::SiteIniLine::Kind::Section) {
            // Follows the latest header, so entries before the first section are skipped and a
            // second [site] section is visited too.
            inSite = read.isSiteSection();
            sawSite = sawSite || inSite;
        } else if (inSite && read.kind == site::SiteIniLine::Kind::Entry) {
            visit(line, read);
        }
    }
    return sawSite;
}

std::vector<std::string> siteLines(std::string_view text)
{
    // The views are copied into strings of their own, since visit may replace a line.
    const std::vector<std::string_view> lines = site::siteIniLines(text);
    return {lines.begin(), lines.end()};
}

} // namespace

std::string withSiteValues(std::string_view text, const SiteValues& values)
{
    for (const auto& [key, value] : values) {
        if (site::hasControlCharacter(value))
            throw SiteValueError(site::texts::controlCharacter(key));
    }
    const bool crlf = text.find("\r\n") != std::string_view::npos || text.find('\n') == std::string_view::npos;
    const std::string_view newline = crlf ? "\r\n" : "\n";

    std::vector<std::string> result = siteLines(text);
    // Starts as all the values and loses each key found. A key that stands twice is rewritten in
    // both places, since readers take the last.
    SiteValues missing = values;
    const bool sawSite = forEachSiteValue(result, [&](std::string& line, const site::SiteIniLine& entry) {
        for (const auto& [name, value] : values) {
            if (name == entry.key) {
                line = name + '=' + value;
                std::erase_if(missing, [&](const auto& entry) { return entry.first == name; });
            }
        }
    });
    if (!missing.empty() && !sawSite)
        result.emplace_back("[site]");
    for (const auto& [name, value] : missing)
        result.push_back(name + '=' + value);

    std::string bytes(text.starts_with(site::kSiteIniByteOrderMark) ? site::kSiteIniByteOrderMark : "");
    // The last line gets a line end too, even if the text had none.
    for (const std::string& line : result)
        bytes.append(line).append(newline);
    return bytes;
}

std::optional<std::string> siteValue(std::string_view text, std::string_view key)
{
    std::vector<std::string> all = siteLines(text);
    std::optional<std::string> result;
    forEachSiteValue(all, [&](std::string&, const site::SiteIniLine& entry) {
        if (entry.key == key)
            result = entry.value;
    });
    return result;
}

void requireUpdateTrust(std::string_view text)
{
    const std::optional<std::string> allowUnsigned = siteValue(text, "allow_unsigned_updates");
    // An absent key passes, but "allow_unsigned_updates=" throws, because its empty value is
    // neither 0 nor 1.
    if (allowUnsigned && *allowUnsigned != "0" && *allowUnsigned != "1")
        throw UpdateTrustError(site::texts::notZeroOrOne("ALLOW_UNSIGNED_UPDATES", *allowUnsigned));
    // A key with an empty value counts as not given.
    const auto given = [&](std::string_view key) { return !siteValue(text, key).value_or("").empty(); };
    if (!update::updatesAllowed(given("update_public_key"), given("update_publisher"), allowUnsigned == "1"))
        throw UpdateTrustError(site::texts::noUpdateSigner());
}

} // namespace packaging
