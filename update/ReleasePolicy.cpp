#include "update/ReleasePolicy.h"

#include "core/Error.h"
#include "update/MainProgram.h"
#include "update/UpdatesAllowed.h"

#include <compare>
#include <string_view>

namespace update {

namespace {

// Authenticode binds no version, so with update_publisher alone any program the vendor ever signed
// passes the check, and only the FileVersion tells its releases apart.
void requireNotOlder(const Version& version, const Version& floor, const std::string& floorName,
                     std::string_view refusedWhat)
{
    const auto order = version.numericOrder(floor);
    if (order && *order == std::strong_ordering::less)
        throw core::Error(kMainProgramName.toStdString() + " version " + version.text().toStdString() +
                          " is older than " + floorName + ": with update_publisher alone an earlier release is not " +
                          std::string(refusedWhat) + " again");
}

} // namespace

std::optional<PublicationTime> ReleasePolicy::acceptList(const QString& list, const Version& firstLine,
                                                         const Signature& signature, const ReleaseRecord& record) const
{
    if (m_trust.publicKey.isEmpty())
        return std::nullopt;
    const std::string text = signature();
    const std::string name = kVersionListName.toStdString();
    const std::optional<PublicationTime> published =
        requireSignedRelease(m_trust.publicKey, list, name, firstLine, text);
    if (!published)
        throw core::Error("The minisign signature of " + name + " says not when it was published");
    // Without this check, an old list and its program served again would take every PC back to a
    // release with whatever faults it had, or keep them there.
    const std::optional<PublicationTime> newest = record.floor().newestPublication();
    if (newest && *published < *newest)
        throw core::Error(name + " was published at " + published->text() + ", before " + newest->text() +
                          ", the newest release accepted here: an earlier publication served again");
    record.accept({published, std::nullopt, std::nullopt});
    return published;
}

void ReleasePolicy::requireDownloadAllowed(const Release& listed) const
{
    if (!updatesAllowed(!m_trust.publicKey.isEmpty(), !m_trust.publisher.isEmpty(), m_trust.allowUnsigned))
        throw core::Error("Updates must be signed: site.ini sets neither update_public_key nor update_publisher, "
                          "and not allow_unsigned_updates=1");
    if (!m_trust.publicKey.isEmpty() && !listed.published)
        throw core::Error("No program is fetched without a version list whose signature holds");
}

ReleasePolicy::AcceptedDownload ReleasePolicy::acceptDownload(QFile& program, const Release& listed,
                                                              const QString& installed,
                                                              const Signature& signature) const
{
    requireDownloadAllowed(listed);
    const std::string name = kMainProgramName.toStdString();
    AcceptedDownload accepted;
    if (!m_trust.publicKey.isEmpty())
        accepted.signature = signature();
    const std::optional<PublicationTime> published =
        requireTrustedProgram(m_trust, program, name, listed.version, accepted.signature.value_or(std::string()));
    // The program's signature and the list's carry the same time when they are one publication.
    if (!m_trust.publicKey.isEmpty() && published != listed.published)
        throw core::Error(
            name + " was published " + (published ? "at " + published->text() : std::string("without a time")) +
            ", and its version list at " + listed.published->text() + ": not the publication the list announces");
    const std::optional<Version> version = programVersion(program);
    if (publisherAlone()) {
        const std::optional<Version> installedVersion = programVersion(installed);
        if (version && installedVersion)
            requireNotOlder(*version, *installedVersion,
                            "the installed version " + installedVersion->text().toStdString(), "installed");
    }
    accepted.raises = {std::nullopt, published, version};
    return accepted;
}

RollbackFloor ReleasePolicy::acceptStart(QFile& program, const Signature& signature, const ReleaseRecord& record) const
{
    const std::string text = m_trust.publicKey.isEmpty() ? std::string() : signature();
    Release installed{programVersion(program).value_or(Version()), {}};
    installed.published =
        requireTrustedProgram(m_trust, program, kMainProgramName.toStdString(), installed.version, text);
    // An earlier release put back into the folder, by a user who may write there or by a download
    // of an old release served again, is not started once a newer one has been.
    const RollbackFloor floor = record.floor();
    if (!m_trust.publicKey.isEmpty()) {
        if (floor.program && (!installed.published || *installed.published < *floor.program))
            throw core::Error(kMainProgramName.toStdString() + " was published " +
                              (installed.published ? "at " + installed.published->text()
                                                   : std::string("before publication times were stamped")) +
                              ", before " + floor.program->text() +
                              ", the newest release installed or started here: an earlier release is not "
                              "started again");
    } else if (publisherAlone() && floor.version) {
        requireNotOlder(installed.version, *floor.version,
                        "version " + floor.version->text().toStdString() + ", the newest started here", "started");
    }
    return {std::nullopt, installed.published, installed.version};
}

} // namespace update
