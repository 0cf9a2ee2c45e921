#pragma once

#include "platform/InstallFolder.h"
#include "update/UpdateServer.h"

#include <QString>

#include <string>

namespace update {

// Program-wide, empty at start: set while the login window is created, read when it is shown.
// The versions are code page 949 bytes and are only ever compared for equality.
extern QString MainExeName;
extern std::string LocalVersion;
extern std::string RemoteVersion;

// The main program's file name.
inline const QString kMainExeName = QStringLiteral("ExZelvora.exe");

// Sets MainExeName to fileName and LocalVersion to the "FileVersion" of the installed file's
// Korean version table: "1" when the file is missing, empty when the entry is. A file without
// readable version information leaves LocalVersion as it was. version receives the same text.
void ReadLocalVersion(const platform::InstallFolder& folder, const QString& fileName, std::string& version);

// Fetches the published version list, keeps it as "KVersionList.Txt" and sets RemoteVersion to
// its first line exactly as stored. Any failure leaves RemoteVersion as it was, silently.
void FetchRemoteVersion(const UpdateServer& server, const platform::InstallFolder& folder);

// The update decision: any difference at all, a newer installed version included.
bool UpdateNeeded();

} // namespace update
