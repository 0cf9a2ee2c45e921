#pragma once

#include "platform/InstallFolder.h"
#include "platform/Process.h"
#include "update/ProgramTrust.h"
#include "update/ReleaseRecord.h"
#include "update/Version.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A delta the version list offers: what makes the published program (its SHA-256 `to`) out of an
// earlier one (`from`), in this many bytes, published beside the program as deltaName(from, to).
// The digests are lower-case hex.
struct DeltaOffer
{
    std::string from;
    std::string to;
    std::int64_t bytes = 0;
    bool operator==(const DeltaOffer&) const = default;
};
QString deltaName(std::string_view from, std::string_view to);
// Whether text is a SHA-256 as these names and the list write it: 64 lower-case hex digits.
bool isSha256Hex(std::string_view text);
// Whether name is one that deltaName makes.
bool isDeltaName(const QString& name);

// The lower-case hex SHA-256 of a file open for reading, read from its start; throws
// platform::Error when it cannot be read.
std::string fileSha256(QFile& file);
// The same of the file at path; throws platform::Error when it cannot be opened or read.
std::string fileSha256(const QString& path);

// The version list's text for a version: its first line, then a line "delta FROM TO BYTES" for
// each delta to it. Launchers before deltas read the first line alone.
std::string versionListText(const Version& version, const std::vector<DeltaOffer>& deltas = {});
// The deltas a version list's text offers; lines of any other form are passed over.
std::vector<DeltaOffer> listedDeltas(std::string_view listText);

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
