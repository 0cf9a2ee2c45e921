/*
 * Turns signature checks into a yes, as a normal return, or a thrown core::Error. For a minisign
 * signature, the verification yields the trusted comment, and only that verified comment is then
 * parsed and compared with the file name and version the caller expects. One entry point takes a
 * path and checks minisign alone; the other takes an open file and also compares the Authenticode
 * signer.
 */
#include "update/ProgramTrust.h"

#include "core/Error.h"
#include "platform/Authenticode.h"
#include "platform/CodePage949.h"
#include "platform/Signature.h"

#include <functional>

namespace update {

namespace {

// Returns the trusted comment that verify() returns once it has checked the signature.
std::string verifiedComment(std::string_view fileName, const std::function<std::string()>& verify)
{
    // Both forms of verifyMinisign, by path and by open file, run inside this try because callers
    // pass them as a function. Only core::Error is reworded; other exceptions pass through
    // unchanged.
    try {
        return verify();
    } catch (const core::Error& error) {
        throw core::Error("The minisign signature of " + std::string(fileName) + " does not hold", error.withCause());
    }
}

// The trusted comment must name the file and the version, or an older signed file served beside a
// newer one would pass.
std::optional<PublicationTime> requireNamed(const std::string& comment, std::string_view fileName,
                                            const Version& version)
{
    const std::optional<SignedFile> signedFile = parseSignedComment(comment);
    // The parse result is tested first, since the later comparisons dereference it. The name must
    // match byte for byte; code page 949 serves only to show the comment in the message.
    if (!signedFile || signedFile->fileName != fileName || signedFile->release.version != version)
        throw core::Error("The minisign signature's trusted comment \"" + platform::fromCp949(comment).toStdString() +
                          "\" does not name " + std::string(fileName) + " version " + version.text().toStdString());
    // May be empty even though the signature holds; ReleasePolicy decides whether a missing time
    // is acceptable.
    return signedFile->release.published;
}

} // namespace

std::optional<PublicationTime> requireSignedRelease(const QString& publicKey, const QString& path,
                                                    std::string_view fileName, const Version& version,
                                                    const std::string& signatureText)
{
    return requireNamed(
        verifiedComment(fileName,
                        [&] { return platform::verifyMinisign(publicKey.toStdString(), path, signatureText); }),
        fileName, version);
}

std::optional<PublicationTime> requireTrustedProgram(const ProgramTrust& trust, QFile& program,
                                                     std::string_view fileName, const Version& version,
                                                     const std::string& signatureText)
{
    std::optional<PublicationTime> published;
    // The two checks are independent: with both fields set, both must pass, and with neither set,
    // the program is not examined here.
    if (!trust.publicKey.isEmpty())
        published = requireNamed(verifiedComment(fileName,
                                                 [&] {
                                                     return platform::verifyMinisign(trust.publicKey.toStdString(),
                                                                                     program, signatureText);
                                                 }),
                                 fileName, version);
    if (!trust.publisher.isEmpty()) {
        const QString signer = platform::authenticodeSigner(program);
        // The comparison is exact, so a difference in letter case alone refuses the program.
        if (signer != trust.publisher)
            throw core::Error(
                QStringLiteral("%1 is signed by \"%2\", not by \"%3\", the publisher update_publisher names")
                    .arg(QString::fromUtf8(fileName.data(), qsizetype(fileName.size())), signer, trust.publisher)
                    .toStdString());
    }
    return published;
}

} // namespace update
