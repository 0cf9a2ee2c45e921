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
    // Set when the site signs its updates but the installed program has no signature beside it, as
    // after an update by an older launcher. Such a program could never be started, so it is
    // fetched again.
    bool signatureMissing = false;
    // Where the site signs its updates, these say when the installed program was published,
    // according to the signature beside it, and when the listed one was, according to the list's
    // verified signature. The program and the list must be of one publication, so a release that
    // is published again, as a rollback is, is fetched again.
    std::optional<PublicationTime> localPublished;
    std::optional<PublicationTime> remotePublished;
    // What the list offers besides the program itself.
    std::vector<DeltaOffer> deltas;

    // Any difference at all counts, even a newer installed version.
    bool updateNeeded() const
    {
        return localVersion != remoteVersion || signatureMissing || localPublished != remotePublished;
    }
    Release remoteRelease() const { return {remoteVersion, remotePublished}; }
};

// The "FileVersion" of the installed file's Korean version table. It is "1" when the file is
// missing, and empty when the file has no readable version information or no such entry, or is
// no regular file reached without a link. The file is read through the handle it was opened by.
Version readLocalVersion(const platform::InstallFolder& folder, const QString& fileName);

struct RemoteVersion
{
    Version version;                          // empty when the fetch failed
    std::string failure;                      // why it failed, for the support log; empty when it did not
    std::optional<PublicationTime> published; // the verified list's, where the site signs
    std::vector<DeltaOffer> deltas;
};

// Fetches the published version list, keeps it as "KVersionList.Txt" and returns its first line
// exactly as stored. A failure does not throw: it leaves the version empty with the reason beside
// it, and leaves an older copy as it was. keepGoing is asked while the transfer waits, and the
// fetch gives up when it returns false.
//
// Where the site signs its updates, the list's signature is fetched after the list. It must verify
// the list, name the list and its first line, and carry a publication time no older than any that
// record has accepted; only then is the list kept and accepted in record. A list that fails any of
// this counts as a failed fetch.
RemoteVersion fetchRemoteVersion(const UpdateServer& server, const platform::InstallFolder& folder,
                                 const ReleaseRecord& record, const std::function<bool()>& keepGoing);

// Does both of the above for the main program, in that order.
VersionCheck checkVersions(const UpdateServer& server, const platform::InstallFolder& folder,
                           const ReleaseRecord& record, const std::function<bool()>& keepGoing);

} // namespace update
