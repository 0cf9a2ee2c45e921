#include "update/MainProgram.h"

#include "platform/CodePage949.h"
#include "platform/Error.h"
#include "platform/HeldFile.h"
#include "platform/SmallFile.h"
#include "update/VersionResource.h"

#include <QDir>

namespace update {

std::optional<std::string> programVersion(const QString& program)
{
    const auto found = readVersionString(program, "041203B5", "FileVersion");
    if (!found)
        return std::nullopt;
    return platform::toCp949(QString::fromStdString(*found));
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

// The installed program against what the site trusts: its signature is the file beside it, its
// version its own FileVersion.
void requireTrustedInstalledProgram(const platform::InstallFolder& folder, const QString& program,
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
    requireTrustedProgram(trust, program, kMainProgramName.toStdString(),
                          programVersion(program).value_or(std::string()), signature);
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
            requireTrustedInstalledProgram(folder, program, trust);
        } catch (const platform::Error& error) {
            throw platform::Error(QDir::toNativeSeparators(program).toStdString() + " is not started: " + error.what());
        }
    }
    return platform::startDetached(program, {QStringLiteral("/1")}, folder.path());
}

} // namespace update
