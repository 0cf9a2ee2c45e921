#pragma once

#include "platform/InstallFolder.h"
#include "update/UpdateServer.h"

#include <QString>

#include <functional>
#include <string>

namespace update {

// What the start-up check found. The versions are code page 949 bytes and are only ever
// compared for equality.
struct VersionCheck
{
    QString mainExeName;
    std::string localVersion;
    std::string remoteVersion;
    std::string remoteFailure; // why there is no remote version; empty when the list was fetched
    // The site signs its updates but the installed program has no signature beside it, as after
    // an update by an older launcher: it could never be started, so it is fetched again.
    bool signatureMissing = false;

    // Any difference at all, a newer installed version included.
    bool updateNeeded() const { return localVersion != remoteVersion || signatureMissing; }
};

// The "FileVersion" of the installed file's Korean version table: "1" when the file is missing,
// empty when it has no readable version information or no such entry.
std::string readLocalVersion(const platform::InstallFolder& folder, const QString& fileName);

struct RemoteVersion
{
    std::string version; // empty when the fetch failed
    std::string failure; // why it failed, for the support log; empty when it did not
};

// Fetches the published version list, keeps it as "KVersionList.Txt" and returns its first line
// exactly as stored. A failure is no error: it leaves the version empty, the reason beside it and
// an older copy as it was. keepGoing is asked while the transfer waits; false gives up.
RemoteVersion fetchRemoteVersion(const UpdateServer& server, const platform::InstallFolder& folder,
                                 const std::function<bool()>& keepGoing);

// Both of the above for the main program, in that order.
VersionCheck checkVersions(const UpdateServer& server, const platform::InstallFolder& folder,
                           const std::function<bool()>& keepGoing);

} // namespace update
