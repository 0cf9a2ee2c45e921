#pragma once

#include "update/Version.h"

#include <QtGlobal>

#include <compare>
#include <optional>
#include <string>
#include <string_view>

// What identifies a release of the main program, and how its signatures say so. zelvora-publish
// writes these trusted comments and the launcher and the update service read them, so all of them
// take the format from here.
namespace update {

// When a release was published, in whole seconds. zelvora-publish stamps the same time into the
// signatures of the version list and of the program, so that an older publication served again
// can be told apart from the current one.
class PublicationTime final
{
public:
    static PublicationTime fromSecondsSinceEpoch(qint64 seconds) { return PublicationTime(seconds); }
    // Accepts exactly "YYYY-MM-DDTHH:MM:SSZ", as text() writes it, and nothing else.
    static std::optional<PublicationTime> parse(std::string_view text);

    qint64 secondsSinceEpoch() const { return m_seconds; }
    std::string text() const;

    auto operator<=>(const PublicationTime&) const = default;

private:
    explicit PublicationTime(qint64 seconds) : m_seconds(seconds) {}
    qint64 m_seconds = 0;
};

// A release as its signatures name it: its version, as the version list holds it, and when it was
// published. Only releases made by zelvora-publish of this version on carry the time.
struct Release
{
    Version version;
    std::optional<PublicationTime> published;

    bool operator==(const Release&) const = default;
};

// The trusted comment of the signature of one of a release's files:
// "file:NAME published:TIME version:VERSION". The version comes last, so that it may hold blanks.
std::string signedComment(std::string_view fileName, const Release& release);

// What a trusted comment says it signs. Releases published before the time was stamped say
// "file:NAME version:VERSION". parseSignedComment returns nothing for any other comment.
struct SignedFile
{
    std::string fileName;
    Release release;
};
std::optional<SignedFile> parseSignedComment(std::string_view comment);

} // namespace update
