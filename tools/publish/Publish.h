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
    std::string password;  // of an encrypted secret key; wiped with the request
    // The version of a program that carries none (a Linux build's); a Windows executable, or a
    // Linux program that carries one, always publishes its own Korean FileVersion.
    std::optional<QString> version;
    // Deltas to the new program from this many programs published before it; 0 publishes none.
    int keepDeltas = 3;
    const platform::SecretWipe<std::string> passwordWipe{password};
};

// Publishes request.program as quenlo/ExZelvora.exe under the document root, with its signature
// when a key is given, the deltas to it from the programs published before it (kept in
// quenlo/history/ for the next release), and the version list last, announcing them: each file
// replaced whole, so that a client that reads the list finds what it announces already in place.
// A key signs the list too, and both signatures carry the time of this publication: now, or a
// second after the publication there before when the clock says otherwise, so that launchers
// never take this one for an older one. Returns the published release (its version; a time when
// signed). Throws platform::Error before putting anything in place when the program has no
// version or the key cannot sign.
update::Release publishRelease(const ReleaseRequest& request);

} // namespace publish
