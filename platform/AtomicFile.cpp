#include "platform/AtomicFile.h"

#include "platform/Error.h"
#include "platform/TemporaryName.h"
#include "platform/TerminationCleanUp.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <string>

namespace platform {

void AtomicFile::removeAbandoned(const QString& folder, const QStringList& targets, const KeptFiles& kept)
{
    const QLatin1String marker(kTemporaryMarker);
    const auto isOurs = [&](QStringView name) {
        if (name.size() <= marker.size() + kTemporaryRandomLength)
            return false;
        const QStringView random = name.right(kTemporaryRandomLength);
        const QStringView prefix = name.chopped(kTemporaryRandomLength);
        return prefix.endsWith(marker) &&
               targets.contains(prefix.chopped(marker.size()).toString(), Qt::CaseInsensitive) &&
               std::all_of(random.begin(), random.end(),
                           [](QChar c) { return QLatin1String(kTemporaryRandomLetters).contains(c); });
    };
    const auto isKeptStill = [&](const QString& path) {
        const QString random = path.right(kTemporaryRandomLength);
        return kept.ends.contains(random) && QFileInfo(path).lastModified().secsTo(QDateTime::currentDateTime()) <
                                                 std::chrono::seconds(kept.keptFor).count();
    };
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks))
        if (isOurs(name) && !isKeptStill(dir.filePath(name)))
            removeUnlessHeld(dir.filePath(name));
}

void AtomicFile::settled()
{
    m_committed = true;
    forgetAtTermination(m_terminationTicket);
    m_terminationTicket = -1;
}

void AtomicFile::commit()
{
    Patience patience(kSmallFilePatience);
    commit(patience);
}

void writeFileAtomically(const QString& target, std::string_view bytes, Patience& patience)
{
    AtomicFile file(target);
    file.write(bytes);
    file.commit(patience);
}

void writeFileAtomically(const QString& target, std::string_view bytes)
{
    Patience patience(AtomicFile::kSmallFilePatience);
    writeFileAtomically(target, bytes, patience);
}

namespace {

// Rewrites the target's bytes where they are. Throws platform::Error when it cannot, and the
// target then holds what it held.
void rewriteInPlace(const QString& target, std::string_view bytes, qint64 maxOldBytes)
{
    const std::string name = QDir::toNativeSeparators(target).toStdString();
    // Only a file of its own: never what a link leads to.
    if (QFileInfo(target).isSymLink() || !QFileInfo(target).isFile())
        throw Error(name + " is not a file that can be written in place");
    QFile file(target);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        throw Error("Cannot write " + name + " in place: " + file.errorString().toStdString());
    if (file.size() > maxOldBytes)
        throw Error(name + " is larger than " + std::to_string(maxOldBytes) + " bytes");
    const QByteArray old = file.readAll();
    const auto size = qint64(bytes.size());
    // Grown first: a full disk refuses the room before a byte has changed.
    if (size > old.size() && !file.resize(size)) {
        const std::string reason = file.errorString().toStdString();
        file.resize(old.size());
        throw Error("Cannot write " + name + " in place: " + reason);
    }
    if (!file.seek(0) || file.write(bytes.data(), size) != size || !file.resize(size)) {
        const std::string reason = file.errorString().toStdString();
        if (file.seek(0))
            file.write(old);
        file.resize(old.size());
        throw Error("Cannot write " + name + " in place: " + reason);
    }
}

} // namespace

void replaceFileContent(const QString& target, std::string_view bytes, qint64 maxOldBytes, Patience& patience)
{
    std::optional<AtomicFile> file;
    try {
        file.emplace(target);
    } catch (const Error& cannotCreate) {
        if (!QFileInfo::exists(target))
            throw;
        try {
            rewriteInPlace(target, bytes, maxOldBytes);
            return;
        } catch (const Error& inPlace) {
            // Neither way: the first is why the second was tried.
            throw Error(cannotCreate.what(), inPlace.withCause());
        }
    }
    file->write(bytes);
    file->commit(patience);
}

} // namespace platform
