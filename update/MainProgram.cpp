#include "update/MainProgram.h"

#include "platform/Error.h"
#include "platform/HeldFile.h"
#include "platform/SmallFile.h"
#include "update/VersionResource.h"

#include <QDir>
#include <QFile>

namespace update {

namespace {

// The entry of the Korean version table, read as the system reads it, in code page 949.
template <typename File> std::optional<Version> koreanFileVersion(File& file)
{
    const auto found = readVersionString(file, "041203B5", "FileVersion");
    if (!found)
        return std::nullopt;
    return Version::fromText(QString::fromStdString(*found));
}

} // namespace

std::optional<Version> programVersion(const QString& path)
{
    return koreanFileVersion(path);
}

std::optional<Version> programVersion(QFile& program)
{
    return koreanFileVersion(program);
}

std::string versionListText(const Version& version)
{
    return version.bytes() + "\r\n";
}

namespace {

// The installed program against what the site trusts, read through the handle that holds it:
// its signature is the file beside it, its version its own FileVersion. Returns the release it is.
Release requireTrustedInstalledProgram(const platform::InstallFolder& folder, platform::HeldFile& program,
                                       const ProgramTrust& trust)
{
    std::string signature;
    if (!trust.publicKey.isEmpty()) {
        const QString signatureFile = folder.filePath(kMainProgramName + kSignatureSuffix);
        signature = platform::readSmallFile(signatureFile, kMaxSignatureBytes).value_or(std::string());
        if (signature.empty())
            throw platform::Error(QDir::toNativeSeparators(signatureFile).toStdString() +
                                  " is missing or empty, so the program cannot be checked");
    }
    Release release{programVersion(program.content()).value_or(Version()), {}};
    release.published =
        requireTrustedProgram(trust, program.content(), kMainProgramName.toStdString(), release.version, signature);
    // What is started is found by its path again: it must still be what was read.
    program.requireNamedByItsPath();
    return release;
}

// An earlier release put back into the folder, by a user who may write it or by a download of an
// old release served again, is not started once a newer one has been.
void requireNotEarlierThanAccepted(const ProgramTrust& trust, const Release& installed, const NewestRelease& newest)
{
    const std::string name = kMainProgramName.toStdString();
    if (!trust.publicKey.isEmpty()) {
        if (newest.program && (!installed.published || *installed.published < *newest.program))
            throw platform::Error(name + " was published " +
                                  (installed.published ? "at " + installed.published->text()
                                                       : std::string("before publication times were stamped")) +
                                  ", before " + newest.program->text() +
                                  ", the newest release installed or started here: an earlier release is not "
                                  "started again");
    } else if (newest.version) {
        // update_publisher alone: Authenticode binds no time, only the FileVersion tells releases apart.
        const auto order = installed.version.numericOrder(*newest.version);
        if (order && *order == std::strong_ordering::less)
            throw platform::Error(name + " version " + installed.version.text().toStdString() +
                                  " is older than version " + newest.version->text().toStdString() +
                                  ", the newest started here: with update_publisher alone an earlier release is "
                                  "not started again");
    }
}

} // namespace

StartedMainProgram startMainProgram(const platform::InstallFolder& folder, const ProgramTrust& trust,
                                    const ReleaseRecord& record)
{
    // The command line the main program has always been started with, capitals included.
    const QString program = folder.filePath(QStringLiteral("ExZelvora.EXE"));
    if (!trust.checksAnything())
        return {platform::startDetached(program, {QStringLiteral("/1")}, folder.path()), {}};
    std::optional<platform::HeldFile> held;
    Release installed;
    try {
        held.emplace(program);
        installed = requireTrustedInstalledProgram(folder, *held, trust);
        requireNotEarlierThanAccepted(trust, installed, record.newest());
    } catch (const platform::Error& error) {
        throw platform::Error(QDir::toNativeSeparators(program).toStdString() + " is not started", error.withCause());
    }
    StartedMainProgram started{platform::startDetached(program, {QStringLiteral("/1")}, folder.path()), {}};
    try {
        record.accept({std::nullopt, installed.published, installed.version});
    } catch (const platform::Error& error) {
        started.unrecorded = error.withCause();
    }
    return started;
}

} // namespace update
