#include "update/ProgramDownload.h"

#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/Signature.h"
#include "update/VersionResource.h"

#include <chrono>
#include <thread>

namespace update {

namespace {

// A signature file is a few hundred bytes; anything longer is not one.
constexpr std::size_t kMaxSignatureSize = 64 * 1024;
// The user sees the bar full before the file is put in place.
constexpr std::chrono::milliseconds kPauseBeforeReplacing{1000};
constexpr std::chrono::milliseconds kPauseSlice{50};

} // namespace

void downloadProgram(const UpdateServer& server, const platform::InstallFolder& folder, const QString& fileName,
                     const DownloadProgress& progress)
{
    platform::AtomicFile file(folder.filePath(fileName), platform::AtomicFile::Kind::Program);
    int percent = -1;
    const auto reportTransfer = [&](std::int64_t received, std::int64_t total) {
        if (total > 0)
            percent = int(received * 100 / total);
        return progress(percent);
    };
    server.getProgramFile(
        fileName, [&file](std::string_view chunk) { file.write(chunk); }, reportTransfer);
    const std::filesystem::path downloaded(file.temporaryPath().toStdU16String());
    // A proxy's error page or a body the server chose to compress would otherwise take the
    // program's place and leave nothing that starts.
    if (!isWindowsExecutable(downloaded))
        throw platform::Error(fileName.toStdString() + " as received is no Windows program");

    if (!server.publicKey().isEmpty()) {
        std::string signature;
        server.getProgramFile(
            fileName + QStringLiteral(".minisig"),
            [&signature](std::string_view chunk) {
                if (signature.size() + chunk.size() > kMaxSignatureSize)
                    throw platform::Error("signature file too large");
                signature += chunk;
            },
            [&](std::int64_t, std::int64_t) { return progress(percent); });
        platform::verifyMinisign(server.publicKey().toStdString(), downloaded, signature);
    }

    for (auto waited = std::chrono::milliseconds(0); waited < kPauseBeforeReplacing; waited += kPauseSlice) {
        if (!progress(percent))
            throw platform::Error("Download given up");
        std::this_thread::sleep_for(kPauseSlice);
    }
    file.commit();
}

} // namespace update
