#include "update/MainProgram.h"

#include "platform/CodePage949.h"
#include "platform/Process.h"
#include "update/VersionResource.h"

namespace update {

std::optional<std::string> programVersion(const std::filesystem::path& program)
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

void startMainProgram(const platform::InstallFolder& folder)
{
    // The command line the main program has always been started with, capitals included.
    platform::startDetached(folder.filePath(QStringLiteral("ExZelvora.EXE")), {QStringLiteral("/1")}, folder.path());
}

} // namespace update
