#include "platform/AtomicFile.h"

#include "core/Error.h"
#include "platform/NativePath.h"
#include "platform/TemporaryName.h"
#include "platform/TerminationCleanUp.h"

#include <QDateTime>
#include <QDir>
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

// Rewrites the target's bytes where they are. Throws core::Error when it cannot, and the target
// then holds what it held before.
void rewriteInPlace(const QString& target, std::string_view bytes, qint64 maxOldBytes)
{
    const std::string name = QDir::toNativeSeparators(target).toStdString();
    std::optional<File> opened;
    try {
        // Only a regular file, never what a link leads to. It is shared as Qt shares the files it
        // opens, so that nobody renames or removes it while it is being written.
        opened = File::open(nativePath(target), {.failure = "Cannot write",
                                                 .access = File::Access::ReadWrite,
                                                 .sharing = File::Sharing::ReadingAndWriting});
    } catch (const FileError& error) {
        if (error.refusal() != FileRefusal::SystemError)
            throw core::Error(name + " is not a file that can be written in place");
        throw core::Error("Cannot write " + name + " in place: " + error.reason());
    }
    File& file = *opened;
    const auto failed = [&](const FileError& error) {
        return core::Error("Cannot write " + name + " in place: " + error.reason());
    };
    std::string old;
    try {
        if (file.size() <= maxOldBytes)
            old = file.readUpTo(std::size_t(maxOldBytes));
    } catch (const FileError& error) {
        throw failed(error);
    }
    if (file.size() > maxOldBytes || std::int64_t(old.size()) > maxOldBytes)
        throw core::Error(name + " is larger than " + std::to_string(maxOldBytes) + " bytes");
    const auto size = std::int64_t(bytes.size());
    const auto oldSize = std::int64_t(old.size());
    // Putting the old bytes back goes only as far as the disk allows, and the first failure is
    // the one reported.
    const auto quietly = [](const auto& step) {
        try {
            step();
        } catch (const FileError&) {
        }
    };
    // The file is grown first, so that a full disk refuses the room before any byte has changed.
    try {
        if (size > oldSize)
            file.resize(size);
    } catch (const FileError& error) {
        quietly([&] { file.resize(oldSize); });
        throw failed(error);
    }
    try {
        file.rewind();
        file.write(bytes);
        file.resize(size);
    } catch (const FileError& error) {
        quietly([&] {
            file.rewind();
            file.write(old);
        });
        quietly([&] { file.resize(oldSize); });
        throw failed(error);
    }
}

} // namespace

void replaceFileContent(const QString& target, std::string_view bytes, qint64 maxOldBytes, Patience& patience)
{
    std::optional<AtomicFile> file;
    try {
        file.emplace(target);
    } catch (const core::Error& cannotCreate) {
        if (!QFileInfo::exists(target))
            throw;
        try {
            rewriteInPlace(target, bytes, maxOldBytes);
            return;
        } catch (const core::Error& inPlace) {
            // Both ways failed. The first failure is reported, because it is why the second way
            // was tried.
            throw core::Error(cannotCreate.what(), inPlace.withCause());
        }
    }
    file->write(bytes);
    file->commit(patience);
}

} // namespace platform
