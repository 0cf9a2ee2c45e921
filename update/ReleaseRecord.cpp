/*
 * Keeps the newest accepted list time, program time and version in a small text file, and merges
 * two such records into one floor. A file is parsed into optional fields, and newerOf then picks
 * the newer value field by field. Writing goes the other way: accept reads the own file, merges
 * the new values in and stores the result only when something rose. No record is cached, so floor
 * and accept read the disk again at each call.
 */
#include "update/ReleaseRecord.h"

#include "core/Error.h"
#include "platform/AtomicFile.h"
#include "platform/SmallFile.h"
#include "update/KeyValueLines.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <string_view>

namespace update {

namespace {

// A record is three short lines, so anything far longer is not a record of ours.
constexpr std::size_t kMaxRecordBytes = 4096;

constexpr std::string_view kListKey = "list";
constexpr std::string_view kProgramKey = "program";
constexpr std::string_view kVersionKey = "version";

// A missing side loses to a present one, and two missing sides give nothing. On a tie, left stays,
// which lets accept find an unchanged record equal to the old one.
template <typename T, typename Newer>
std::optional<T> newerOfTwo(const std::optional<T>& left, const std::optional<T>& right, Newer isNewer)
{
    if (!left)
        return right;
    if (!right)
        return left;
    return isNewer(*right, *left) ? right : left;
}

bool laterVersion(const Version& candidate, const Version& than)
{
    // Two versions without a numeric order count as not later, so such a candidate replaces
    // nothing.
    const auto order = candidate.numericOrder(than);
    return order && *order == std::strong_ordering::greater;
}

// Only a numeric version can hold a later one back, so any other version is dropped.
std::optional<Version> comparable(const std::optional<Version>& version)
{
    // Comparing a version with itself tests whether it is numeric: one that is not has no order
    // even to itself.
    return version && version->numericOrder(*version) ? version : std::nullopt;
}

// Unknown lines and unreadable values leave their field empty. A record only ever adds refusals,
// so what cannot be read is treated as if it had never been written.
RollbackFloor parseRecord(std::string_view text)
{
    RollbackFloor record;
    forEachKeyValue(text, [&record](std::string_view key, std::string_view value) {
        if (key == kListKey)
            record.list = PublicationTime::parse(value);
        else if (key == kProgramKey)
            record.program = PublicationTime::parse(value);
        else if (key == kVersionKey)
            record.version = comparable(Version(std::string(value)));
    });
    return record;
}

std::string recordText(const RollbackFloor& record)
{
    std::string text;
    if (record.list)
        text += std::string(kListKey) + '=' + record.list->text() + "\r\n";
    if (record.program)
        text += std::string(kProgramKey) + '=' + record.program->text() + "\r\n";
    if (record.version)
        text += std::string(kVersionKey) + '=' + record.version->bytes() + "\r\n";
    return text;
}

RollbackFloor readRecord(const QString& file)
{
    if (file.isEmpty())
        return {};
    const std::optional<std::string> text = platform::readSmallFile(file, kMaxRecordBytes);
    return text ? parseRecord(*text) : RollbackFloor{};
}

} // namespace

RollbackFloor RollbackFloor::newerOf(const RollbackFloor& other) const
{
    const auto later = [](const PublicationTime& candidate, const PublicationTime& than) { return candidate > than; };
    // The fields may come from different sides, such as the list from one record and the version
    // from the other. Versions pass comparable first, since a non-numeric one on the left would
    // otherwise stay and hide a numeric one on the right.
    return {newerOfTwo(list, other.list, later), newerOfTwo(program, other.program, later),
            newerOfTwo(comparable(version), comparable(other.version), laterVersion)};
}

std::optional<PublicationTime> RollbackFloor::newestPublication() const
{
    return newerOfTwo(list, program,
                      [](const PublicationTime& candidate, const PublicationTime& than) { return candidate > than; });
}

ReleaseRecord::ReleaseRecord(QString ownFile, QString alsoHeeded)
    : m_ownFile(std::move(ownFile)), m_alsoHeeded(std::move(alsoHeeded))
{
}

QString ReleaseRecord::userFile(const QString& userFolder, const platform::InstallFolder& folder)
{
    // On Windows a folder's name may be written in any letter case, so it is lowered first.
#ifdef _WIN32
    const QString name = QDir::toNativeSeparators(folder.path()).toLower();
#else
    const QString name = folder.path();
#endif
    // The hash turns a path of any length into 16 hex digits, which fit in a file name. Changing
    // how name is built or cut gives a folder a new file, and its old floor is no longer found.
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QDir(userFolder).filePath(QStringLiteral("newest-release-%1.ini").arg(QString::fromLatin1(hash)));
}

QString ReleaseRecord::serviceFile(const platform::InstallFolder& folder)
{
    return folder.filePath(QString::fromLatin1(kServiceRecordName));
}

RollbackFloor ReleaseRecord::floor() const
{
    return readRecord(m_ownFile).newerOf(readRecord(m_alsoHeeded));
}

void ReleaseRecord::accept(const RollbackFloor& accepted) const
{
    // Only the own file is read here, so what the other record holds is not copied into it.
    const RollbackFloor kept = readRecord(m_ownFile);
    const RollbackFloor raised = kept.newerOf(accepted);
    if (raised == kept)
        return;
    const QString folder = QFileInfo(m_ownFile).absolutePath();
    if (!QDir().mkpath(folder))
        throw core::Error("Cannot make " + QDir::toNativeSeparators(folder).toStdString());
    platform::writeFileAtomically(m_ownFile, recordText(raised));
}

} // namespace update
