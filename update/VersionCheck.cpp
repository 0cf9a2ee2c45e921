#include "update/VersionCheck.h"

#include "core/Error.h"
#include "platform/AtomicFile.h"
#include "platform/HandleReader.h"
#include "platform/NativePath.h"
#include "platform/Signature.h"
#include "platform/SmallFile.h"
#include "update/MainProgram.h"
#include "update/ProgramTrust.h"
#include "update/ReleasePolicy.h"

#include <QFileInfo>

#include <chrono>
#include <string>
#include <string_view>

namespace update {

namespace {

// Versions are a few bytes, so a longer first line is not a version and would only cost memory.
constexpr std::size_t kMaxFirstLine = 64 * 1024;

// How long the list's copy waits for a program that holds it to let go, such as a scanner reading
// the new copy or the main program's own tools reading the old one.
constexpr std::chrono::seconds kListCopyPatience{10};

// The first line without its line ending (CR LF, LF or CR), cut to at most kMaxFirstLine bytes.
std::string firstLine(std::string_view text)
{
    const std::string_view head = text.substr(0, kMaxFirstLine);
    return std::string(head.substr(0, head.find_first_of("\r\n")));
}

} // namespace

Version readLocalVersion(const platform::InstallFolder& folder, const QString& fileName)
{
    const QString path = folder.filePath(fileName);
    std::optional<platform::File> program;
    try {
        program = platform::File::open(platform::nativePath(path),
                                       {.failure = "Cannot read", .opening = platform::File::Opening::ExistingOrNone});
    } catch (const core::Error&) {
        // A link, a folder, or a file the system will not open: no program that could start, so
        // no version either, and it is fetched again.
        return Version();
    }
    if (!program)
        return "1";
    return programVersion(*platform::HandleReader::of(*program, path)).value_or(Version());
}

namespace {

// When the installed program was published, as the signature beside it says, or nothing without a
// signature. The signature is not verified here, because the time only decides whether to fetch
// the program again, and every start checks the signature.
std::optional<PublicationTime> keptPublication(const QString& signatureFile)
{
    try {
        const std::optional<std::string> signature = platform::readSmallFile(signatureFile, kMaxSignatureBytes);
        if (!signature)
            return std::nullopt;
        const auto signedFile = parseSignedComment(platform::unverifiedTrustedComment(*signature));
        return signedFile ? signedFile->release.published : std::nullopt;
    } catch (const core::Error&) {
        return std::nullopt;
    }
}

} // namespace

RemoteVersion fetchRemoteVersion(const UpdateServer& server, const platform::InstallFolder& folder,
                                 const ReleaseRecord& record, const std::function<bool()>& keepGoing)
{
    const QString localCopy = folder.filePath(kVersionListCopyName);
    const auto stillWanted = [&keepGoing](std::int64_t, std::int64_t) { return !keepGoing || keepGoing(); };
    std::string text; // the list as kept, within its size limit
    std::optional<PublicationTime> published;
    try {
        platform::AtomicFile file(localCopy);
        server.getVersionList(
            kVersionListName,
            [&](std::string_view chunk) {
                file.write(chunk);
                text += chunk;
            },
            stillWanted);
        // A refused list is not kept either, because the main program may read the copy.
        published = ReleasePolicy(server.trust())
                        .acceptList(
                            file.temporaryPath(), Version(firstLine(text)),
                            [&] { return server.getSignature(kVersionListName, stillWanted); }, record);
        platform::Patience patience(kListCopyPatience, keepGoing);
        file.commit(patience);
    } catch (const core::Error& error) {
        return {{}, error.withCause(), {}, {}};
    }
    return {Version(firstLine(text)), {}, published, listedDeltas(text)};
}

VersionCheck checkVersions(const UpdateServer& server, const platform::InstallFolder& folder,
                           const ReleaseRecord& record, const std::function<bool()>& keepGoing)
{
    VersionCheck check;
    check.localVersion = readLocalVersion(folder, kMainProgramName);
    if (!server.trust().publicKey.isEmpty() && QFileInfo::exists(folder.filePath(kMainProgramName))) {
        const QString signature = folder.filePath(kMainProgramName + kSignatureSuffix);
        check.signatureMissing = !QFileInfo::exists(signature);
        check.localPublished = keptPublication(signature);
    }
    RemoteVersion remote = fetchRemoteVersion(server, folder, record, keepGoing);
    check.remoteVersion = std::move(remote.version);
    check.remoteFailure = std::move(remote.failure);
    check.remotePublished = remote.published;
    check.deltas = std::move(remote.deltas);
    return check;
}

} // namespace update
