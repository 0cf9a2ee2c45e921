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
// it is laid out on the update server, how its version is read, and how it is started. The
// launcher reads what zelvora-publish writes, so both take every name from here.
namespace update {

// The folder of the update server's document root that holds every published file.
inline const QString kServerFolder = QStringLiteral("quenlo");
// The main program's file name, as published and as installed.
inline const QString kMainProgramName = QStringLiteral("ExZelvora.exe");
// The version list, whose first line is the published version, and the copy kept beside the main
// program, whose name is spelt as the main program's own tools spell it.
inline const QString kVersionListName = QStringLiteral("KVersionList.txt");
inline const QString kVersionListCopyName = QStringLiteral("KVersionList.Txt");
// A signed release has its minisign signature beside the program, named as the program with this
// suffix.
inline const QString kSignatureSuffix = QStringLiteral(".minisig");

// The "FileVersion" of the program's Korean version table. Returns nothing when the file has no
// readable version information, and an empty version when the table has no such entry.
std::optional<Version> programVersion(const QString& path);
std::optional<Version> programVersion(QFile& program);

// A delta that the version list offers. It turns an earlier program (SHA-256 `from`) into the
// published one (SHA-256 `to`), is this many bytes long, and is published beside the program as
// deltaName(from, to). The digests are lower-case hex.
struct DeltaOffer
{
    std::string from;
    std::string to;
    std::int64_t bytes = 0;
    bool operator==(const DeltaOffer&) const = default;
};
QString deltaName(std::string_view from, std::string_view to);
// Whether text is a SHA-256 as these names and the list write it, that is, 64 lower-case hex
// digits.
bool isSha256Hex(std::string_view text);
// Whether name is one that deltaName makes.
bool isDeltaName(const QString& name);

// The lower-case hex SHA-256 of a file open for reading, read from its start. Throws
// core::Error when the file cannot be read.
std::string fileSha256(QFile& file);
// The same for the file at path. Throws core::Error when it cannot be opened or read.
std::string fileSha256(const QString& path);

// The version list's text for a version: the version as the first line, then a line
// "delta FROM TO BYTES" for each delta to it. Launchers older than deltas read only the first line.
std::string versionListText(const Version& version, const std::vector<DeltaOffer>& deltas = {});
// The deltas that a version list's text offers. Lines of any other form are skipped.
std::vector<DeltaOffer> listedDeltas(std::string_view listText);

// The main program once it has been started.
struct StartedMainProgram
{
    platform::StartedProgram process;
    // Why the release that was started could not be recorded. It is empty when it was recorded,
    // or when the site trusts any program and nothing is recorded.
    std::string unrecorded;
};

// Starts the installed main program with "/1" and does not wait for it. When the site trusts only
// certain programs, the installed one is checked first, through a handle that keeps it unchanged
// until it has started; its minisign signature is the file beside it, and its version is its own
// FileVersion. The path must lead to that very file, and not through a link, because other users
// may write to its folder. A release older than the newest the record holds is not started either:
// one published before it (update_public_key), or one with a lower FileVersion (update_publisher
// alone). The release that is started is recorded. When the program is not started, throws
// core::Error naming the program and the check that refused it, or the system's reason.
StartedMainProgram startMainProgram(const platform::InstallFolder& folder, const ProgramTrust& trust,
                                    const ReleaseRecord& record);

} // namespace update
