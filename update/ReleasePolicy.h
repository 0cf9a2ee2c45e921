#pragma once

#include "update/ProgramTrust.h"
#include "update/Release.h"
#include "update/ReleaseRecord.h"
#include "update/Version.h"

#include <QFile>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace update {

// Decides which releases of the main program a PC takes, and refuses earlier ones that a rollback
// would serve again or copy back. It judges the version list, a downloaded program, and the
// installed program before it starts. ProgramTrust makes the signature checks; this class decides
// which of them a release must pass and how the rollback floor holds it back. Each entry point
// throws core::Error saying which rule refused the release.
//
// A signature is given as a function that fetches or reads the whole minisign signature file. It
// is called only where the site signs its updates (update_public_key).
class ReleasePolicy final
{
public:
    using Signature = std::function<std::string()>;

    explicit ReleasePolicy(ProgramTrust trust) : m_trust(std::move(trust)) {}

    // Checks the version list at list, whose first line is firstLine. Where the site signs its
    // updates, the list's signature must verify it, name it and firstLine, and carry a publication
    // time no older than any that record holds; that time is then accepted in record and returned.
    // Returns nothing where the site does not sign.
    std::optional<PublicationTime> acceptList(const QString& list, const Version& firstLine, const Signature& signature,
                                              const ReleaseRecord& record) const;

    // Called before anything is fetched for the release listed. Refuses when the site takes no
    // update at all (updatesAllowed), or when it signs its updates and listed does not come from a
    // list whose signature verified.
    void requireDownloadAllowed(const Release& listed) const;

    // Checks a downloaded program of the release listed, open for reading, which is to replace
    // the program at installed. Besides the rules above, it must pass the site's checks for
    // listed's version. Where the site signs, it must be of the publication that the list
    // announced, and with update_publisher alone it must be no older than the installed program.
    struct AcceptedDownload
    {
        RollbackFloor raises;                 // what installing it raises the floor to
        std::optional<std::string> signature; // kept beside it; none where the site does not sign
    };
    AcceptedDownload acceptDownload(QFile& program, const Release& listed, const QString& installed,
                                    const Signature& signature) const;

    // Checks the installed program, open for reading, before it starts. It must pass the site's
    // checks for its own FileVersion and must not be below the floor that record holds: it may not
    // be published before it (update_public_key), nor have a lower FileVersion (update_publisher
    // alone). Returns what starting it raises the floor to.
    RollbackFloor acceptStart(QFile& program, const Signature& signature, const ReleaseRecord& record) const;

private:
    // update_publisher without update_public_key, where nothing binds a time to a release.
    bool publisherAlone() const { return m_trust.publicKey.isEmpty() && !m_trust.publisher.isEmpty(); }

    ProgramTrust m_trust;
};

} // namespace update
