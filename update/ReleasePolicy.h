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

// Which releases of the main program a PC takes, and which earlier ones it refuses, as a
// rollback would serve them again or copy them back: the version list, a downloaded program and
// the installed program before it starts. ProgramTrust makes the signature checks; this decides
// which of them a release must pass and how the rollback floor holds it back. Each entry point
// throws platform::Error saying which rule refused the release.
//
// A signature is given as a function that fetches or reads the whole minisign signature file: it
// is asked for only where the site signs its updates (update_public_key).
class ReleasePolicy final
{
public:
    using Signature = std::function<std::string()>;

    explicit ReleasePolicy(ProgramTrust trust) : m_trust(std::move(trust)) {}

    // The version list at list, whose first line is firstLine. Where the site signs its updates,
    // its signature must hold for it, name it and firstLine, and carry a publication no older
    // than any that record holds; that publication is then accepted in record and returned.
    // None where the site does not sign.
    std::optional<PublicationTime> acceptList(const QString& list, const Version& firstLine, const Signature& signature,
                                              const ReleaseRecord& record) const;

    // Before anything is fetched for the release listed: refused when the site takes no update at
    // all (updatesAllowed), or signs its updates and listed comes from no list whose signature
    // held.
    void requireDownloadAllowed(const Release& listed) const;

    // A downloaded program, open for reading, of the release listed, that is to replace the
    // program at installed: besides the rules above, it must pass the site's checks for listed's
    // version, be of the publication the list announced where the site signs, and, with
    // update_publisher alone, be no older than the installed program.
    struct AcceptedDownload
    {
        RollbackFloor raises;                 // what installing it raises the floor to
        std::optional<std::string> signature; // to keep beside it; none where the site does not sign
    };
    AcceptedDownload acceptDownload(QFile& program, const Release& listed, const QString& installed,
                                    const Signature& signature) const;

    // The installed program, open for reading, before it starts: it must pass the site's checks
    // for its own FileVersion and stand no lower than the floor that record holds, neither
    // published before it (update_public_key) nor of a lower FileVersion (update_publisher
    // alone). Returns what starting it raises the floor to.
    RollbackFloor acceptStart(QFile& program, const Signature& signature, const ReleaseRecord& record) const;

private:
    // update_publisher without update_public_key: nothing binds a time to a release then.
    bool publisherAlone() const { return m_trust.publicKey.isEmpty() && !m_trust.publisher.isEmpty(); }

    ProgramTrust m_trust;
};

} // namespace update
