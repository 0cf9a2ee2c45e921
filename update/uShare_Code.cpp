#include "update/uShare_Code.h"

#include "platform/AtomicFile.h"
#include "platform/CodePage949.h"
#include "platform/Error.h"
#include "update/VersionResource.h"

#include <QFile>
#include <QFileInfo>

namespace update {

QString MainExeName;
std::string LocalVersion;
std::string RemoteVersion;

namespace {

const QString kVersionListUrlName = QStringLiteral("KVersionList.txt");
const QString kVersionListFileName = QStringLiteral("KVersionList.Txt");
// Versions are a few bytes; a first line longer than this is no version and only costs memory.
constexpr qint64 kMaxFirstLine = 64 * 1024;

// The first line without its ending (CR LF, LF or CR), or nullopt for an empty or unreadable file.
std::optional<std::string> firstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(kMaxFirstLine);
    if (head.isEmpty())
        return std::nullopt;
    qsizetype end = 0;
    while (end < head.size() && head[end] != '\r' && head[end] != '\n')
        ++end;
    return std::string(head.constData(), std::size_t(end));
}

} // namespace

void ReadLocalVersion(const platform::InstallFolder& folder, const QString& fileName, std::string& version)
{
    version.clear();
    MainExeName = fileName;
    const QString path = folder.filePath(fileName);
    if (!QFileInfo::exists(path)) {
        LocalVersion.assign(1, '1'); // assigning "1" trips a false -Wrestrict in GCC 12 at -O2
        return;
    }
    const auto found = readVersionString(std::filesystem::path(path.toStdU16String()), "041203B5", "FileVersion");
    if (!found)
        return;
    version = platform::toCp949(QString::fromStdString(*found));
    LocalVersion = version;
}

void FetchRemoteVersion(const UpdateServer& server, const platform::InstallFolder& folder)
{
    const QString localCopy = folder.filePath(kVersionListFileName);
    try {
        platform::AtomicFile file(localCopy);
        server.get(kVersionListUrlName, [&file](std::string_view chunk) { file.write(chunk); });
        file.commit();
    } catch (const platform::Error&) {
        return;
    }
    if (const auto line = firstLine(localCopy))
        RemoteVersion = *line;
}

bool UpdateNeeded()
{
    return LocalVersion != RemoteVersion;
}

} // namespace update
