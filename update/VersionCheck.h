#pragma once

#include "platform/InstallFolder.h"
#include "update/MainProgram.h"
#include "update/Release.h"
#include "update/ReleaseRecord.h"
#include "update/UpdateServer.h"
#include "update/Version.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace update {

// What the start-up check found. The versions are only ever compared for equality.
struct VersionCheck
{
    Version localVersion;
    Version remoteVersion;
    std::string remoteFailure; // why there is no remote version; empty when the list was fetched
    // The site signs its updates but the installed program has no signature beside it, as after
    // an update by an older launcher: it could never be started, so it is fetched again.
    bool signatureMissing = false;
    // Where the site signs its updates: when the installed program was published, as the
    // signature beside it says, and when the listed one was, from the list's verified signature.
    // The program and the list must be of one publication: a release published again, as a
    // rollback is, is fetched again.
    std::optional<PublicationTime> localPublished;
    std::optional<PublicationTime> remotePublished;
    // What the list offers besides the program itself.
    std::vector<DeltaOffer> deltas;

    // Any difference at all, a newer installed version included.
    bool updateNeeded() const
    {
        return localVersion != remoteVersion || signatureMissing || localPublished != remotePublished;
    }
    Release remoteRelease() const { return {remoteVersion, remotePublished}; }
};

// The "FileVersion" of the installed file's Korean version table: "1" when the file is missing,
// empty when it has no readable version information or no such entry.
Version readLocalVersion(const platform::InstallFolder& folder, const QString& fileName);

struct RemoteVersion
{
    Version version;                          // empty when the fetch failed
    std::string failure;                      // why it failed, for the support log; empty when it did not
    std::optional<PublicationTime> published; // where the site signs: the verified list's
    std::vector<DeltaOffer> deltas;
};

// Fetches the published version list, keeps it as "KVersionList.Txt" and returns its first line
// exactly as stored. A failure is no error: it leaves the version empty, the reason beside it and
// an older copy as it was. keepGoing is asked while the transfer waits; false gives up.
//
// Where the site signs its updates, the list's signature is fetched after it and must hold, name
// the list and its first line, and carry a publication no older than any record has accepted; the
// list is then kept and accepted in record. A list that fails any of this is a failed fetch.
RemoteVersion fetchRemoteVersion(const UpdateServer& server, const platform::InstallFolder& folder,
                                 const ReleaseRecord& record, const std::function<bool()>& keepGoing);

// Both of the above for the main program, in that order.
VersionCheck checkVersions(const UpdateServer& server, const platform::InstallFolder& folder,
                           const ReleaseRecord& record, const std::function<bool()>& keepGoing);

} // namespace update
