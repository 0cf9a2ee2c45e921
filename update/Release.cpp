/*
 * Converts publication times and trusted comments between text and values. Writing and parsing
 * share the same prefixes, so the two directions must change together. Parsing consumes the
 * comment from the front, field by field in fixed order, and gives up with nothing at the first
 * mismatch.
 */
#include "update/Release.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace update {

namespace {

constexpr std::string_view kFilePrefix = "file:";
constexpr std::string_view kPublishedPrefix = "published:";
constexpr std::string_view kVersionPrefix = "version:";
// Counted from a sample, 20 characters; parse() and parseSignedComment() both rely on this fixed
// width.
constexpr std::size_t kTimeLength = std::string_view("2027-01-03T13:36:50Z").size();

// The digits at text[at, at + count) as a number, or nothing when any of them is not a digit.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t count)
{
    int value = 0;
    for (const char c : text.substr(at, count)) {
        // Signs and blanks are refused too, so "+7" is not a number here.
        if (c < '0' || c > '9')
            return std::nullopt;
        // "2027" builds up as 2, 20, 202, 2027. Callers ask for at most four digits, so int cannot
        // overflow.
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<PublicationTime> PublicationTime::parse(std::string_view text)
{
    // The length is tested first, which keeps every fixed index below within the text.
    if (text.size() != kTimeLength || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const auto hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    // A leap second such as 23:59:60 is refused.
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                                           std::chrono::day(unsigned(*day))};
    // chrono accepts impossible dates such as 2027-02-29 when constructing them, so ok() must be
    // asked before the conversion to days.
    if (!date.ok())
        return std::nullopt;
    // For example, 1970-01-02T00:00:05Z becomes 86400 + 5 = 86405.
    const auto time = std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                      std::chrono::seconds(*second);
    return PublicationTime(time.time_since_epoch().count());
}

std::string PublicationTime::text() const
{
    const std::chrono::sys_seconds time{std::chrono::seconds(m_seconds)};
    // floor rounds down before 1970 as well, so the clock part is never negative: -1 gives
    // 1969-12-31 and 23:59:59.
    const auto days = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date(days);
    const std::chrono::hh_mm_ss clock(time - days);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                  int(clock.seconds().count()));
    return text.data();
}

std::string signedComment(std::string_view fileName, const Release& release)
{
    // The blank ends the name when it is parsed, so a name holding a blank would not read back.
    std::string comment = std::string(kFilePrefix) + std::string(fileName) + ' ';
    if (release.published)
        comment += std::string(kPublishedPrefix) + release.published->text() + ' ';
    return comment + std::string(kVersionPrefix) + release.version.bytes();
}

std::optional<SignedFile> parseSignedComment(std::string_view comment)
{
    if (!comment.starts_with(kFilePrefix))
        return std::nullopt;
    comment.remove_prefix(kFilePrefix.size());
    const std::size_t nameEnd = comment.find(' ');
    if (nameEnd == std::string_view::npos || nameEnd == 0)
        return std::nullopt;
    SignedFile signedFile{std::string(comment.substr(0, nameEnd)), {}};
    comment.remove_prefix(nameEnd + 1);
    // The time may be absent, but once its prefix appears, a malformed time refuses the whole
    // comment.
    if (comment.starts_with(kPublishedPrefix)) {
        comment.remove_prefix(kPublishedPrefix.size());
        signedFile.release.published = PublicationTime::parse(comment.substr(0, kTimeLength));
        // A parsed time proves that 20 characters are there, so substr(kTimeLength, 1) cannot
        // throw; if the comment ends right after the time, it yields an empty view and is refused.
        if (!signedFile.release.published || comment.substr(kTimeLength, 1) != " ")
            return std::nullopt;
        comment.remove_prefix(kTimeLength + 1);
    }
    if (!comment.starts_with(kVersionPrefix))
        return std::nullopt;
    // Takes all that remains, blanks included: "version:1.2 b" gives "1.2 b".
    signedFile.release.version = Version(std::string(comment.substr(kVersionPrefix.size())));
    return signedFile;
}

} // namespace update
