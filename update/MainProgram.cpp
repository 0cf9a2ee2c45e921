#include "update/MainProgram.h"

#include "platform/CodePage949.h"
#include "platform/Error.h"
#include "platform/HeldFile.h"
#include "platform/SmallFile.h"
#include "update/VersionResource.h"

#include <QDir>
#include <QFile>

namespace update {

namespace {

// The entry of the Korean version table, read as the system reads it, in code page 949.
template <typename File> std::optional<std::string> koreanFileVersion(File& file)
{
    const auto found = readVersionString(file, "041203B5", "FileVersion");
    if (!found)
        return std::nullopt;
    return platform::toCp949(QString::fromStdString(*found));
}

} // namespace

std::optional<std::string> programVersion(const QString& path)
{
    return koreanFileVersion(path);
}

std::optional<std::string> programVersion(QFile& program)
{
    return koreanFileVersion(program);
}

std::string versionListText(std::string_view version)
{
    return std::string(version) + "\r\n";
}

std::string signedProgramComment(std::string_view fileName, std::string_view version)
{
    return "file:" + std::string(fileName) + " version:" + std::string(version);
}

namespace {

// The installed program against what the site trusts, read through the handle that holds it:
// its signature is the file beside it, its version its own FileVersion.
void requireTrustedInstalledProgram(const platform::InstallFolder& folder, platform::HeldFile& program,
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
    requireTrustedProgram(trust, program.content(), kMainProgramName.toStdString(),
                          programVersion(program.content()).value_or(std::string()), signature);
    // What is started is found by its path again: it must still be what was read.
    program.requireNamedByItsPath();
}

} // namespace

platform::StartedProgram startMainProgram(const platform::InstallFolder& folder, const ProgramTrust& trust)
{
    // The command line the main program has always been started with, capitals included.
    const QString program = folder.filePath(QStringLiteral("ExZelvora.EXE"));
    std::optional<platform::HeldFile> held;
    if (trust.checksAnything()) {
        try {
            held.emplace(program);
            requireTrustedInstalledProgram(folder, *held, trust);
        } catch (const platform::Error& error) {
            throw platform::Error(QDir::toNativeSeparators(program).toStdString() + " is not started: " + error.what());
        }
    }
    return platform::startDetached(program, {QStringLiteral("/1")}, folder.path());
}

} // namespace update
