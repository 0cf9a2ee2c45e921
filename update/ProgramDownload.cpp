#include "update/ProgramDownload.h"

#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "update/MainProgram.h"
#include "update/VersionResource.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

namespace {

// Authenticode binds no version: with the publisher alone, any program the vendor ever signed
// passes. One older than the installed program is an old release served again, not an update.
void requireNotOlder(const std::optional<Version>& received, const QString& installed, const QString& fileName)
{
    const std::optional<Version> installedVersion = programVersion(installed);
    if (!received || !installedVersion)
        return;
    const auto order = received->numericOrder(*installedVersion);
    if (order && *order == std::strong_ordering::less)
        throw platform::Error(fileName.toStdString() + " version " + received->text().toStdString() +
                              " is older than the installed version " + installedVersion->text().toStdString() +
                              ": with update_publisher alone an earlier release is not installed again");
}

// Kept free beside a new program, for the system and the other programs on the disk.
constexpr std::int64_t kDiskReserveBytes = 64 * 1024 * 1024;
// How much of a program of unknown size may arrive before the disk's free space is measured again.
constexpr std::int64_t kMeasureEveryBytes = 1024 * 1024;

// Keeps the reserve free on the disk a program is written to: a disk filled to the last byte
// takes the whole PC down. An announced size is checked before a byte is written; without one,
// the program stops before what has come would eat into the reserve.
class DiskReserve final
{
public:
    explicit DiskReserve(const QString& folder) : m_folder(folder) {}

    void announce(std::int64_t announced)
    {
        if (announced < 0)
            return;
        m_announced = true;
        const std::int64_t free = freeBytes();
        if (free >= 0 && announced + kDiskReserveBytes > free)
            throw platform::Error("The program's " + std::to_string(announced) + " bytes do not fit on the disk of " +
                                  folderName() + ", which has " + std::to_string(free) + " bytes free");
    }

    void beforeWriting(std::size_t bytes)
    {
        const auto count = std::int64_t(bytes);
        if (m_announced)
            return;
        // Our own writes are counted; the disk is measured again only for what others wrote.
        if (count > m_unmeasured) {
            const std::int64_t free = freeBytes();
            if (free >= 0 && count > free - kDiskReserveBytes)
                throw platform::Error("The program does not fit on the disk of " + folderName() + ": after " +
                                      std::to_string(m_received) + " bytes of it, " + std::to_string(free) +
                                      " bytes are free, and " + std::to_string(kDiskReserveBytes) +
                                      " stay free for the system");
            m_unmeasured = free < 0 ? kMeasureEveryBytes : std::min(free - kDiskReserveBytes, kMeasureEveryBytes);
        }
        m_unmeasured -= count;
        m_received += count;
    }

private:
    // -1 when the system cannot tell.
    std::int64_t freeBytes() const
    {
        const QStorageInfo disk(m_folder);
        return disk.isValid() ? disk.bytesAvailable() : -1;
    }

    std::string folderName() const { return QDir::toNativeSeparators(m_folder).toStdString(); }

    QString m_folder;
    bool m_announced = false;
    std::int64_t m_received = 0;
    std::int64_t m_unmeasured = 0;
};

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
                                     std::unique_ptr<platform::AtomicFile> signature, NewestRelease release)
    : m_program(std::move(program)), m_signature(std::move(signature)), m_release(std::move(release))
{
}

DownloadedProgram::~DownloadedProgram() = default;

void DownloadedProgram::install(const ReleaseRecord& record)
{
    // The signature first: a new signature beside the old program fails the check at the next
    // start, whose version check then downloads again; a new program beside an old signature
    // would fail at every start with nothing to mend it.
    if (m_signature)
        m_signature->commit();
    m_program->commit();
    // Only once it is in place: a record ahead of the installed program would refuse to start it.
    try {
        record.accept(m_release);
    } catch (const platform::Error& error) {
        throw platform::Error("The new main program is installed, but not recorded as the newest release",
                              error.what());
    }
}

DownloadedProgram downloadProgram(const UpdateServer& server, const platform::InstallFolder& folder,
                                  const Release& release, const DownloadProgress& progress)
{
    const QString& fileName = kMainProgramName;
    const ProgramTrust& trust = server.trust();
    trust.requireUpdatesAllowed();
    if (!trust.publicKey.isEmpty() && !release.published)
        throw platform::Error("No program is fetched without a version list whose signature holds");
    auto owned = std::make_unique<platform::AtomicFile>(folder.filePath(fileName), platform::AtomicFile::Kind::Program);
    platform::AtomicFile& file = *owned;
    TransferProgress transferred;
    const auto reportTransfer = [&](std::int64_t received, std::int64_t total) {
        transferred = {received, total > 0 ? total : -1};
        return progress(transferred);
    };
    DiskReserve reserve(folder.path());
    server.getProgramFile(
        fileName,
        [&](std::string_view chunk) {
            reserve.beforeWriting(chunk.size());
            file.write(chunk);
        },
        reportTransfer, [&reserve](std::int64_t announced) { reserve.announce(announced); });
    const QString downloaded = file.temporaryPath();
    // A proxy's error page or a body the server chose to compress would otherwise take the
    // program's place and leave nothing that starts.
    if (!isProgram(downloaded))
        throw platform::Error(fileName.toStdString() + " as received is no Windows program");

    const std::string signature =
        trust.publicKey.isEmpty()
            ? std::string()
            : server.getSignature(fileName, [&](std::int64_t, std::int64_t) { return progress(transferred); });
    QFile received(downloaded);
    if (!received.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw platform::Error("Cannot read " + QDir::toNativeSeparators(downloaded).toStdString() + ": " +
                              received.errorString().toStdString());
    const std::optional<PublicationTime> published =
        requireTrustedProgram(trust, received, fileName.toStdString(), release.version, signature);
    // The program's signature and the list's carry one time when they are one publication.
    if (!trust.publicKey.isEmpty() && published != release.published)
        throw platform::Error(fileName.toStdString() + " was published " +
                              (published ? "at " + published->text() : std::string("without a time")) +
                              ", and its version list at " + release.published->text() +
                              ": not the publication the list announces");
    const std::optional<Version> receivedVersion = programVersion(received);
    if (trust.publicKey.isEmpty() && !trust.publisher.isEmpty())
        requireNotOlder(receivedVersion, folder.filePath(fileName), fileName);
    // Kept beside the program, which is checked against it again before every start.
    std::unique_ptr<platform::AtomicFile> signatureFile;
    if (!trust.publicKey.isEmpty()) {
        signatureFile = std::make_unique<platform::AtomicFile>(folder.filePath(fileName + kSignatureSuffix));
        signatureFile->write(signature);
    }

    // A transfer that has just finished has had the last word; a user who gave up on it since
    // gets no new program.
    if (!progress(transferred))
        throw platform::Error("Download given up");
    return DownloadedProgram(std::move(owned), std::move(signatureFile),
                             NewestRelease{std::nullopt, published, receivedVersion});
}

} // namespace update
