#pragma once

#include "platform/InstallFolder.h"
#include "update/UpdateServer.h"

#include <QString>

#include <functional>

namespace update {

// Told the share done in percent (-1 while the size is unknown) while the download waits;
// returns false to give up. Required: it is how a download is given up.
using DownloadProgress = std::function<bool(int percent)>;

// Fetches fileName from the update server, checks that it is a program (a Windows executable;
// the Linux build also takes a Linux one) and its signature when the site signs its updates,
// leaves the finished transfer on screen for a second and then puts the file in place of the
// installed one. Throws platform::Error on any failure or when given up; the installed file
// then stays exactly as it was.
void downloadProgram(const UpdateServer& server, const platform::InstallFolder& folder, const QString& fileName,
                     const DownloadProgress& progress);

} // namespace update
