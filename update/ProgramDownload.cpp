#include "update/ProgramDownload.h"

#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "update/MainProgram.h"
#include "update/VersionResource.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>

#include <string_view>

namespace update {

namespace {

// Kept free beside a new program, for the system and the other programs on the disk.
constexpr std::int64_t kDiskReserveBytes = 64 * 1024 * 1024;

#ifndef _WIN32
// The Linux build serves development, where the main program may be a Linux one: an ELF file
// with its whole identification and header.
bool isElfProgram(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = in.read(64);
    const bool is64 = header.size() > 4 && header[4] == 2;
    return header.size() >= (is64 ? 64 : 52) &&
           header.startsWith("\x7F"
                             "ELF") &&
           (header[4] == 1 || is64);
}
#endif

bool isProgram(const QString& file)
{
#ifndef _WIN32
    if (isElfProgram(file))
        return true;
#endif
    return isWindowsExecutable(file);
}

} // namespace

DownloadedProgram::DownloadedProgram(std::unique_ptr<platform::AtomicFile> program,
                                     std::unique_ptr<platform::AtomicFile> signature)
    : m_program(std::move(program)), m_signature(std::move(signature))
{
}

DownloadedProgram::~DownloadedProgram() = default;

void DownloadedProgram::install()
{
    // The signature first: a new signature beside the old program fails the check at the next
    // start, whose version check then downloads again; a new program beside an old signature
    // would fail at every start with nothing to mend it.
    if (m_signature)
        m_signature->commit();
    m_program->commit();
}

DownloadedProgram downloadProgram(const UpdateServer& server, const platform::InstallFolder& folder,
                                  const QString& fileName, const std::string& version, const DownloadProgress& progress)
{
    auto owned = std::make_unique<platform::AtomicFile>(folder.filePath(fileName), platform::AtomicFile::Kind::Program);
    platform::AtomicFile& file = *owned;
    int percent = -1;
    const auto reportTransfer = [&](std::int64_t received, std::int64_t total) {
        if (total > 0)
            percent = int(received * 100 / total);
        return progress(percent);
    };
    // Refused before a byte is written: a disk filled to the last byte takes the whole PC down.
    const auto fitsOnTheDisk = [&folder](std::int64_t announced) {
        if (announced < 0)
            return;
        const QStorageInfo disk(folder.path());
        if (disk.isValid() && announced + kDiskReserveBytes > disk.bytesAvailable())
            throw platform::Error("The program's " + std::to_string(announced) + " bytes do not fit on the disk of " +
                                  QDir::toNativeSeparators(folder.path()).toStdString() + ", which has " +
                                  std::to_string(disk.bytesAvailable()) + " bytes free");
    };
    server.getProgramFile(
        fileName, [&file](std::string_view chunk) { file.write(chunk); }, reportTransfer, fitsOnTheDisk);
    const QString downloaded = file.temporaryPath();
    // A proxy's error page or a body the server chose to compress would otherwise take the
    // program's place and leave nothing that starts.
    if (!isProgram(downloaded))
        throw platform::Error(fileName.toStdString() + " as received is no Windows program");

    std::string signature;
    const ProgramTrust& trust = server.trust();
    if (!trust.publicKey.isEmpty()) {
        server.getProgramFile(
            fileName + kSignatureSuffix,
            [&signature](std::string_view chunk) {
                if (signature.size() + chunk.size() > kMaxSignatureBytes)
                    throw platform::Error("signature file too large");
                signature += chunk;
            },
            [&](std::int64_t, std::int64_t) { return progress(percent); });
    }
    requireTrustedProgram(trust, downloaded, fileName.toStdString(), version, signature);
    // Kept beside the program, which is checked against it again before every start.
    std::unique_ptr<platform::AtomicFile> signatureFile;
    if (!trust.publicKey.isEmpty()) {
        signatureFile = std::make_unique<platform::AtomicFile>(folder.filePath(fileName + kSignatureSuffix));
        signatureFile->write(signature);
    }

    // A transfer that has just finished has had the last word; a user who gave up on it since
    // gets no new program.
    if (!progress(percent))
        throw platform::Error("Download given up");
    return DownloadedProgram(std::move(owned), std::move(signatureFile));
}

} // namespace update
