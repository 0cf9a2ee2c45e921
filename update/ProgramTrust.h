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

// A minisign signature file is a few hundred bytes long, so anything far longer is refused as not
// being one.
constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

// Whom the site trusts to have made its main program. It is checked before a downloaded program is
// installed and before the installed one is started. When both fields are empty, nothing is
// checked, and no update is downloaded unless the site allows unsigned ones. The functions below
// make the checks, and ReleasePolicy decides which of them a release must pass.
struct ProgramTrust
{
    // From update_public_key: the program must carry a minisign signature by this key ("RW...").
    QString publicKey;
    // From update_publisher: the program must carry an Authenticode signature that Windows
    // accepts, by a certificate whose subject common name is exactly this.
    QString publisher;
    // From allow_unsigned_updates=1: without a key or a publisher, updates are installed unchecked.
    bool allowUnsigned = false;

    bool checksAnything() const { return !publicKey.isEmpty() || !publisher.isEmpty(); }
};

// Throws core::Error saying what is wrong unless signatureText, a whole minisign signature
// file, verifies the file at path with publicKey and its trusted comment names fileName and
// version. Returns the publication time that the comment names, if any.
std::optional<PublicationTime> requireSignedRelease(const QString& publicKey, const QString& path,
                                                    std::string_view fileName, const Version& version,
                                                    const std::string& signatureText);

// Checks program, a file open for reading, and throws core::Error naming the check that
// refused it. The checks are its minisign signature, given as the whole signatureText, whose
// trusted comment must name fileName and version; Windows' verdict on its Authenticode signature;
// and the publisher that signed it. Returns when the program was published, as its signature
// says. It returns nothing without a key, or for a program published before the time was stamped.
std::optional<PublicationTime> requireTrustedProgram(const ProgramTrust& trust, QFile& program,
                                                     std::string_view fileName, const Version& version,
                                                     const std::string& signatureText);

} // namespace update
