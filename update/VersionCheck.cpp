/*
 * Gathers what is needed to decide on an update: the installed version, whether a signature is
 * absent, and the first line of the published list. checkVersions looks at the local side first,
 * then has fetchRemoteVersion store the list and read it back. A platform::Error from the fetch
 * becomes text in the result, so the check still completes.
 */
#include "update/VersionCheck.h"

#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "update/MainProgram.h"

#include <QFile>
#include <QFileInfo>

namespace update {

namespace {

// Versions are a few bytes; a first line longer than this is no version and only costs memory.
constexpr qint64 kMaxFirstLine = 64 * 1024;

// The first line without its ending (CR LF, LF or CR); empty for an empty or unreadable file.
std::string firstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(kMaxFirstLine);
    // For "1.2" followed by CR LF, end stops at 3. Without an ending, everything read counts as
    // the line.
    qsizetype end = 0;
    while (end < head.size() && head[end] != '\r' && head[end] != '\n')
        ++end;
    return std::string(head.constData(), std::size_t(end));
}

} // namespace

std::string readLocalVersion(const platform::InstallFolder& folder, const QString& fileName)
{
    const QString path = folder.filePath(fileName);
    if (!QFileInfo::exists(path))
        return "1";
    // An empty version differs from any non-empty published one, so such a program counts as
    // needing an update.
    return programVersion(path).value_or(std::string());
}

RemoteVersion fetchRemoteVersion(const UpdateServer& server, const platform::InstallFolder& folder,
                                 const std::function<bool()>& keepGoing)
{
    const QString localCopy = folder.filePath(kVersionListCopyName);
    try {
        platform::AtomicFile file(localCopy);
        // An empty keepGoing means go on; calling it unchecked would throw std::bad_function_call.
        server.getVersionList(
            kVersionListName, [&file](std::string_view chunk) { file.write(chunk); },
            [&keepGoing](std::int64_t, std::int64_t) { return !keepGoing || keepGoing(); });
        // Must come before firstLine below, which reads the copy by its name.
        file.commit();
    } catch (const platform::Error& error) {
        return {{}, error.what()};
    }
    return {firstLine(localCopy), {}};
}

VersionCheck checkVersions(const UpdateServer& server, const platform::InstallFolder& folder,
                           const std::function<bool()>& keepGoing)
{
    VersionCheck check;
    check.mainExeName = kMainProgramName;
    check.localVersion = readLocalVersion(folder, kMainProgramName);
    // Without an installed program there is nothing to lack a signature, and the version
    // comparison alone decides.
    check.signatureMissing = !server.trust().publicKey.isEmpty() &&
                             QFileInfo::exists(folder.filePath(kMainProgramName)) &&
                             !QFileInfo::exists(folder.filePath(kMainProgramName + kSignatureSuffix));
    RemoteVersion remote = fetchRemoteVersion(server, folder, keepGoing);
    check.remoteVersion = std::move(remote.version);
    check.remoteFailure = std::move(remote.failure);
    return check;
}

} // namespace update
