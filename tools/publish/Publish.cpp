#include "tools/publish/Publish.h"

#include "core/Error.h"
#include "platform/AtomicFile.h"
#include "platform/Delta.h"
#include "platform/SecretWipe.h"
#include "platform/Signature.h"
#include "platform/SmallFile.h"
#include "tools/publish/MinisignSigning.h"
#include "update/MainProgram.h"
#include "update/VersionResource.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <vector>

namespace publish {

namespace {

constexpr qint64 kCopyBytes = 64 * 1024;
// A key file is a few hundred bytes, so anything larger is refused.
constexpr qint64 kMaxKeyFileSize = 64 * 1024;

// Reads the version the way the launcher reads the installed program's, so that the two compare
// equal.
update::Version programVersion(const ReleaseRequest& request)
{
    // A Linux program may carry a Windows version too (update/VersionResource.h).
    const auto found = update::programVersion(request.program);
    if (update::isWindowsExecutable(request.program) || found) {
        if (request.version)
            throw core::Error(request.program.toStdString() +
                              " carries a FileVersion of its own, which is published, not --version");
        if (!found || found->empty())
            throw core::Error(request.program.toStdString() + " has no FileVersion in its Korean version table");
        return *found;
    }
    if (!QFile::exists(request.program))
        throw core::Error("Cannot open " + request.program.toStdString());
    if (!request.version || request.version->isEmpty())
        throw core::Error(request.program.toStdString() +
                          " is no Windows program and has no FileVersion: give its version with --version");
    if (request.version->contains(QLatin1Char('\r')) || request.version->contains(QLatin1Char('\n')))
        throw core::Error("A version is one line");
    return update::Version::fromText(*request.version);
}

// Reads unbuffered, straight into the caller's guarded text, so that no buffer of Qt's holds the key.
void readKeyFile(const QString& path, std::string& text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw core::Error("Cannot open " + path.toStdString() + ": " + file.errorString().toStdString());
    text.resize(kMaxKeyFileSize + 1);
    const qint64 got = file.read(text.data(), qint64(text.size()));
    if (got < 0)
        throw core::Error("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    text.resize(std::size_t(got));
    if (got > kMaxKeyFileSize)
        throw core::Error(path.toStdString() + " is no minisign secret key: too large");
}

// Returns the time for a new publication in folder: now, or one second after the publication
// already there if that one is not older than now. Otherwise a publishing PC whose clock went back
// would publish a release that every launcher refuses.
update::PublicationTime publicationTime(const QString& folder)
{
    auto time = update::PublicationTime::fromSecondsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    for (const QString& name : {update::kMainProgramName, update::kVersionListName}) {
        const QString signatureFile = QDir(folder).filePath(name + update::kSignatureSuffix);
        try {
            const auto signature = platform::readSmallFile(signatureFile, update::kMaxSignatureBytes);
            const auto before =
                signature ? update::parseSignedComment(platform::unverifiedTrustedComment(*signature)) : std::nullopt;
            if (before && before->release.published && !(*before->release.published < time))
                time =
                    update::PublicationTime::fromSecondsSinceEpoch(before->release.published->secondsSinceEpoch() + 1);
        } catch (const core::Error&) {
            // The file is not a signature of ours, so the new one takes no time from it.
        }
    }
    return time;
}

// A program published before this release.
struct Earlier
{
    QString file;
    std::string sha256;
};

QString historyFolder(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("history"));
}

// Returns the programs of the history, newest first. They are picked by hand rather than by a name
// filter because the Windows build's Qt has no wildcards.
QFileInfoList historyPrograms(const QString& history)
{
    QFileInfoList programs;
    for (const QFileInfo& file : QDir(history).entryInfoList(QDir::Files, QDir::Time))
        if (file.suffix() == QLatin1String("exe") && update::isSha256Hex(file.completeBaseName().toStdString()))
            programs.append(file);
    return programs;
}

// The deltas of a release, and the files that hold them and the program added to the history.
// They are put in place together with the release.
struct Deltas
{
    std::vector<update::DeltaOffer> offers;
    std::vector<std::unique_ptr<platform::AtomicFile>> files;
};

void copyInto(const QString& path, platform::AtomicFile& file)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        throw core::Error("Cannot open " + path.toStdString() + ": " + source.errorString().toStdString());
    for (QByteArray chunk = source.read(kCopyBytes); !chunk.isEmpty(); chunk = source.read(kCopyBytes))
        file.write(std::string_view(chunk.constData(), std::size_t(chunk.size())));
    if (!source.atEnd())
        throw core::Error("Cannot read " + path.toStdString() + ": " + source.errorString().toStdString());
}

// Makes deltas to the program about to be published (its bytes are in program) from the last keep
// programs published before it. The program published until now comes first, then those of the
// history, newest first.
Deltas makeDeltas(const QString& folder, const platform::AtomicFile& program, int keep)
{
    Deltas deltas;
    if (keep <= 0)
        return deltas;
    const QString history = historyFolder(folder);
    if (!QDir().mkpath(history))
        throw core::Error("Cannot make " + history.toStdString());
    const std::string to = update::fileSha256(program.temporaryPath());
    std::vector<Earlier> earlier;
    const QString current = QDir(folder).filePath(update::kMainProgramName);
    if (QFileInfo::exists(current)) {
        const std::string sha = update::fileSha256(current);
        if (sha != to) {
            earlier.push_back({current, sha});
            // The current program goes into the history with this release, so that later releases
            // can make deltas from it.
            auto copy = std::make_unique<platform::AtomicFile>(
                QDir(history).filePath(QString::fromStdString(sha) + QStringLiteral(".exe")));
            copyInto(current, *copy);
            deltas.files.push_back(std::move(copy));
        }
    }
    for (const QFileInfo& kept : historyPrograms(history)) {
        const std::string sha = kept.completeBaseName().toStdString();
        if (sha != to &&
            std::none_of(earlier.begin(), earlier.end(), [&](const Earlier& e) { return e.sha256 == sha; }))
            earlier.push_back({kept.filePath(), sha});
    }
    if (int(earlier.size()) > keep)
        earlier.resize(std::size_t(keep));
    for (const Earlier& from : earlier) {
        auto file = std::make_unique<platform::AtomicFile>(QDir(folder).filePath(update::deltaName(from.sha256, to)));
        std::int64_t bytes = 0;
        platform::makeDelta(from.file, program.temporaryPath(), [&](std::string_view piece) {
            file->write(piece);
            bytes += std::int64_t(piece.size());
        });
        deltas.offers.push_back({from.sha256, to, bytes});
        deltas.files.push_back(std::move(file));
    }
    return deltas;
}

// Runs once the list announces the new deltas. It removes the deltas to earlier programs, and the
// programs of the history beyond the last keep.
void removeStale(const QString& folder, const std::vector<update::DeltaOffer>& offers, int keep)
{
    const QDir published(folder);
    for (const QString& name : published.entryList(QDir::Files))
        if (update::isDeltaName(name) &&
            std::none_of(offers.begin(), offers.end(), [&](const update::DeltaOffer& offer) {
                return update::deltaName(offer.from, offer.to) == name;
            }))
            QFile::remove(published.filePath(name));
    const QFileInfoList history = historyPrograms(historyFolder(folder));
    for (qsizetype i = std::max(keep, 0); i < history.size(); ++i)
        QFile::remove(history[i].filePath());
}

} // namespace

update::Release publishRelease(const ReleaseRequest& request)
{
    const update::Version version = programVersion(request);
    std::string secretKey;
    const platform::SecretWipe wipeSecretKey(secretKey);
    if (!request.secretKeyFile.isEmpty())
        readKeyFile(request.secretKeyFile, secretKey);
    const QString folder = QDir(request.documentRoot).filePath(update::kServerFolder);
    if (!QDir(request.documentRoot).exists())
        throw core::Error("No document folder " + request.documentRoot.toStdString());
    if (!QDir().mkpath(folder))
        throw core::Error("Cannot make " + folder.toStdString());

    platform::AtomicFile program(QDir(folder).filePath(update::kMainProgramName), platform::AtomicFile::Kind::Program);
    copyInto(request.program, program);
    update::Release published{version, std::nullopt};
    if (!secretKey.empty())
        published.published = publicationTime(folder);
    // What is signed is what is published, byte for byte.
    const auto sign = [&](const QString& file, const QString& name) {
        return signMinisign(secretKey, request.password, file, update::signedComment(name.toStdString(), published));
    };
    const std::string programSignature =
        secretKey.empty() ? std::string() : sign(program.temporaryPath(), update::kMainProgramName);
    Deltas deltas = makeDeltas(folder, program, request.keepDeltas);
    platform::AtomicFile list(QDir(folder).filePath(update::kVersionListName));
    list.write(update::versionListText(version, deltas.offers));
    const std::string listSignature =
        secretKey.empty() ? std::string() : sign(list.temporaryPath(), update::kVersionListName);

    program.commit();
    if (!secretKey.empty()) {
        platform::writeFileAtomically(QDir(folder).filePath(update::kMainProgramName + update::kSignatureSuffix),
                                      programSignature);
    }
    for (const std::unique_ptr<platform::AtomicFile>& file : deltas.files)
        file->commit();
    if (!secretKey.empty())
        platform::writeFileAtomically(QDir(folder).filePath(update::kVersionListName + update::kSignatureSuffix),
                                      listSignature);
    list.commit();
    removeStale(folder, deltas.offers, request.keepDeltas);
    return published;
}

} // namespace publish
