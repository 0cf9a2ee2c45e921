#pragma once

#include "platform/SecretWipe.h"
#include "update/Release.h"

#include <QString>

#include <optional>
#include <string>

namespace publish {

// What the release tool is asked to publish, and with which key.
struct ReleaseRequest
{
    QString program;       // the new main program
    QString documentRoot;  // the update server's document folder
    QString secretKeyFile; // minisign secret key; empty for an unsigned release
    std::string password;  // for an encrypted secret key; wiped with the request
    // The version to publish for a program that carries none, such as a Linux build. A Windows
    // executable, or a Linux program that carries a version, always publishes its own Korean
    // FileVersion.
    std::optional<QString> version;
    // How many of the programs published before get a delta to the new program; 0 makes no deltas.
    int keepDeltas = 3;
    const platform::SecretWipe<std::string> passwordWipe{password};
};

// Publishes request.program as quenlo/ExZelvora.exe under the document root. With a key it also
// writes the program's signature. It writes the deltas to the program from the programs published
// before it, which are kept in quenlo/history/ for the next release, and writes the version list
// that announces them last. Each file is replaced whole, so that a client that reads the list
// finds everything it announces already in place.
// A key signs the list too, and both signatures carry the time of this publication. That time is
// now, or one second after the previous publication if the clock is behind it, so that launchers
// never take this release for an older one. Returns the published release with its version, and
// with its time when signed. Throws core::Error before putting anything in place when the
// program has no version or the key cannot sign.
update::Release publishRelease(const ReleaseRequest& request);

} // namespace publish
