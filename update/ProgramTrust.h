#pragma once

#include "update/Release.h"
#include "update/Version.h"

#include <QFile>
#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace update {

// A minisign signature file is a few hundred bytes; anything longer is not one.
constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

// Whom the site trusts to have made its main program, checked before a downloaded program is
// installed and before the installed one is started. Both empty: nothing is checked, and no
// update is downloaded unless the site allows unsigned ones. The functions below make the
// checks; ReleasePolicy decides which of them a release must pass.
struct ProgramTrust
{
    // update_public_key: the program carries a minisign signature by this key ("RW...").
    QString publicKey;
    // update_publisher: the program carries an Authenticode signature Windows accepts, by a
    // certificate whose subject common name is exactly this.
    QString publisher;
    // allow_unsigned_updates=1: without a key or a publisher, updates are installed unchecked.
    bool allowUnsigned = false;

    bool checksAnything() const { return !publicKey.isEmpty() || !publisher.isEmpty(); }
};

// Throws platform::Error saying what is wrong unless signatureText, a whole minisign signature
// file, holds for the file at path with publicKey and its trusted comment names fileName and
// version. Returns the publication the comment names, if any.
std::optional<PublicationTime> requireSignedRelease(const QString& publicKey, const QString& path,
                                                    std::string_view fileName, const Version& version,
                                                    const std::string& signatureText);

// Throws platform::Error naming the check that refused program, a file open for reading: its
// minisign signature, given as the whole signatureText, whose trusted comment must name fileName
// and version; or Windows' verdict on its Authenticode signature; or the
// publisher that signed it. Returns when the program was published, as its signature says: none
// without a key, or for a program published before the time was stamped.
std::optional<PublicationTime> requireTrustedProgram(const ProgramTrust& trust, QFile& program,
                                                     std::string_view fileName, const Version& version,
                                                     const std::string& signatureText);

} // namespace update
