#include "tools/publish/Publish.h"

#include "platform/AtomicFile.h"
#include "platform/CodePage949.h"
#include "platform/Error.h"
#include "platform/SecretWipe.h"
#include "platform/Signature.h"
#include "platform/SmallFile.h"
#include "update/MainProgram.h"
#include "update/VersionResource.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace publish {

namespace {

constexpr qint64 kCopyBytes = 64 * 1024;
// A key file is a few hundred bytes.
constexpr qint64 kMaxKeyFileSize = 64 * 1024;

// As the launcher reads the installed program's version, so that the two compare equal.
update::Version programVersion(const Release& release)
{
    // A Linux program may carry a Windows version too (update/VersionResource.h).
    const auto found = update::programVersion(release.program);
    if (update::isWindowsExecutable(release.program) || found) {
        if (release.version)
            throw platform::Error(release.program.toStdString() +
                                  " carries a FileVersion of its own, which is published, not --version");
        if (!found || found->empty())
            throw platform::Error(release.program.toStdString() + " has no FileVersion in its Korean version table");
        return *found;
    }
    if (!QFile::exists(release.program))
        throw platform::Error("Cannot open " + release.program.toStdString());
    if (!release.version || release.version->isEmpty())
        throw platform::Error(release.program.toStdString() +
                              " is no Windows program and has no FileVersion: give its version with --version");
    if (release.version->contains(QLatin1Char('\r')) || release.version->contains(QLatin1Char('\n')))
        throw platform::Error("A version is one line");
    return update::Version::fromText(*release.version);
}

// Unbuffered, straight into the caller's guarded text: no buffer of Qt's holds the key.
void readKeyFile(const QString& path, std::string& text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw platform::Error("Cannot open " + path.toStdString() + ": " + file.errorString().toStdString());
    text.resize(kMaxKeyFileSize + 1);
    const qint64 got = file.read(text.data(), qint64(text.size()));
    if (got < 0)
        throw platform::Error("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    text.resize(std::size_t(got));
    if (got > kMaxKeyFileSize)
        throw platform::Error(path.toStdString() + " is no minisign secret key: too large");
}

// The time of a new publication in folder: now, unless a publication there says otherwise. A
// publishing PC's clock that went back would otherwise publish a release every launcher refuses.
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
        } catch (const platform::Error&) {
            // Not one of ours: what replaces it needs no time from it.
        }
    }
    return time;
}

} // namespace

update::Release publishRelease(const Release& release)
{
    const update::Version version = programVersion(release);
    std::string secretKey;
    const platform::SecretWipe wipeSecretKey(secretKey);
    if (!release.secretKeyFile.isEmpty())
        readKeyFile(release.secretKeyFile, secretKey);
    const QString folder = QDir(release.documentRoot).filePath(update::kServerFolder);
    if (!QDir(release.documentRoot).exists())
        throw platform::Error("No document folder " + release.documentRoot.toStdString());
    if (!QDir().mkpath(folder))
        throw platform::Error("Cannot make " + folder.toStdString());

    QFile source(release.program);
    if (!source.open(QIODevice::ReadOnly))
        throw platform::Error("Cannot open " + release.program.toStdString() + ": " +
                              source.errorString().toStdString());
    platform::AtomicFile program(QDir(folder).filePath(update::kMainProgramName), platform::AtomicFile::Kind::Program);
    for (QByteArray chunk = source.read(kCopyBytes); !chunk.isEmpty(); chunk = source.read(kCopyBytes))
        program.write(std::string_view(chunk.constData(), std::size_t(chunk.size())));
    if (!source.atEnd())
        throw platform::Error("Cannot read " + release.program.toStdString() + ": " +
                              source.errorString().toStdString());
    update::Release published{version, std::nullopt};
    if (!secretKey.empty())
        published.published = publicationTime(folder);
    // What is signed is what is published, byte for byte.
    const auto sign = [&](const QString& file, const QString& name) {
        return platform::signMinisign(secretKey, release.password, file,
                                      update::signedComment(name.toStdString(), published));
    };
    const std::string programSignature =
        secretKey.empty() ? std::string() : sign(program.temporaryPath(), update::kMainProgramName);
    platform::AtomicFile list(QDir(folder).filePath(update::kVersionListName));
    list.write(update::versionListText(version));
    const std::string listSignature =
        secretKey.empty() ? std::string() : sign(list.temporaryPath(), update::kVersionListName);

    program.commit();
    if (!secretKey.empty()) {
        platform::writeFileAtomically(QDir(folder).filePath(update::kMainProgramName + update::kSignatureSuffix),
                                      programSignature);
        platform::writeFileAtomically(QDir(folder).filePath(update::kVersionListName + update::kSignatureSuffix),
                                      listSignature);
    }
    list.commit();
    return published;
}

} // namespace publish
