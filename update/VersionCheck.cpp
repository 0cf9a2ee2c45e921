#include "update/VersionCheck.h"

#include "platform/AtomicFile.h"
#include "platform/CodePage949.h"
#include "platform/Error.h"
#include "update/VersionResource.h"

#include <QFile>
#include <QFileInfo>

namespace update {

namespace {

const QString kVersionListUrlName = QStringLiteral("KVersionList.txt");
const QString kVersionListFileName = QStringLiteral("KVersionList.Txt");
// Versions are a few bytes; a first line longer than this is no version and only costs memory.
constexpr qint64 kMaxFirstLine = 64 * 1024;

// The first line without its ending (CR LF, LF or CR); empty for an empty or unreadable file.
std::string firstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(kMaxFirstLine);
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
    const auto found = readVersionString(std::filesystem::path(path.toStdU16String()), "041203B5", "FileVersion");
    return found ? platform::toCp949(QString::fromStdString(*found)) : std::string();
}

std::string fetchRemoteVersion(const UpdateServer& server, const platform::InstallFolder& folder,
                               const std::function<bool()>& keepGoing)
{
    const QString localCopy = folder.filePath(kVersionListFileName);
    try {
        platform::AtomicFile file(localCopy);
        server.getVersionList(
            kVersionListUrlName, [&file](std::string_view chunk) { file.write(chunk); },
            [&keepGoing](std::int64_t, std::int64_t) { return !keepGoing || keepGoing(); });
        file.commit();
    } catch (const platform::Error&) {
        return {};
    }
    return firstLine(localCopy);
}

VersionCheck checkVersions(const UpdateServer& server, const platform::InstallFolder& folder,
                           const std::function<bool()>& keepGoing)
{
    VersionCheck check;
    check.mainExeName = kMainExeName;
    check.localVersion = readLocalVersion(folder, kMainExeName);
    check.remoteVersion = fetchRemoteVersion(server, folder, keepGoing);
    return check;
}

} // namespace update
