#pragma once

#include "platform/InstallFolder.h"
#include "update/UpdateServer.h"

#include <QString>

#include <functional>
#include <string>
#include <string_view>

namespace update {

// Told the share done in percent (-1 while the size is unknown) while the download waits;
// returns false to give up. Required: it is how a download is given up.
using DownloadProgress = std::function<bool(int percent)>;

// The trusted comment of a published program's signature: it binds the signed file to its name
// and to the version (code page 949 bytes, as the version list holds it) it was published as.
std::string signedProgramComment(std::string_view fileName, std::string_view version);

// Fetches fileName from the update server, checks that it is a program (a Windows executable;
// the Linux build also takes a Linux one) and, when the site signs its updates, its signature,
// whose trusted comment must name fileName and version, the version the list announced. Leaves
// the finished transfer on screen for a second and then puts the file in place of the installed
// one. Throws platform::Error on any failure or when given up; the installed file then stays
// exactly as it was.
void downloadProgram(const UpdateServer& server, const platform::InstallFolder& folder, const QString& fileName,
                     const std::string& version, const DownloadProgress& progress);

} // namespace update
