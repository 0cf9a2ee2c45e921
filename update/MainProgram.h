#pragma once

#include "platform/InstallFolder.h"
#include "platform/Process.h"
#include "update/ProgramTrust.h"
#include "update/ReleaseRecord.h"
#include "update/Version.h"

#include <QFile>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

// The main program as the launcher and zelvora-publish know it: its file names, how a release of
// it lies on the update server, how its version is read, and how it is started. The launcher
// reads what zelvora-publish writes, so both take every name from here.
namespace update {

// The folder of the update server's document root that holds every published file.
inline const QString kServerFolder = QStringLiteral("quenlo");
// The main program, as published and installed.
inline const QString kMainProgramName = QStringLiteral("ExZelvora.exe");
// The version list, whose first line is the published version, and the copy kept beside the main
// program, spelt as the main program's own tools spell it.
inline const QString kVersionListName = QStringLiteral("KVersionList.txt");
inline const QString kVersionListCopyName = QStringLiteral("KVersionList.Txt");
// A signed release has its minisign signature beside the program, under the program's name and this.
inline const QString kSignatureSuffix = QStringLiteral(".minisig");

// The "FileVersion" of the program's Korean version table: none when the file has no readable
// version information, empty when the table has no such entry.
std::optional<Version> programVersion(const QString& path);
std::optional<Version> programVersion(QFile& program);

// The version list's text for a version.
std::string versionListText(const Version& version);

// The main program as it was started.
struct StartedMainProgram
{
    platform::StartedProgram process;
    // Why the release started could not be recorded; empty when it was, or when the site trusts
    // any program and nothing is recorded.
    std::string unrecorded;
};

// Starts the installed main program with "/1" and does not wait for it. When the site trusts only
// certain programs, the installed one is checked first (its minisign signature is the file beside
// it, its version its own FileVersion) through the handle that holds it unchanged until it has
// started, and the path must lead to that very file, through no link: other users may write its
// folder. Nor is a release started that is older than the newest the record holds: published
// before it (update_public_key), or a lower FileVersion (update_publisher alone); the release
// started is recorded. Throws platform::Error, naming the program and the check that refused it
// or the system's reason, when it is not started.
StartedMainProgram startMainProgram(const platform::InstallFolder& folder, const ProgramTrust& trust,
                                    const ReleaseRecord& record);

} // namespace update
