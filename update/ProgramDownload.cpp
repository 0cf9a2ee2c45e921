#include "update/ProgramDownload.h"

#include "core/Error.h"
#include "platform/AtomicFile.h"
#include "platform/Delta.h"
#include "platform/HeldFile.h"
#include "platform/SmallFile.h"
#include "update/KeptDownload.h"
#include "update/MainProgram.h"
#include "update/ReleasePolicy.h"
#include "update/VersionResource.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStorageInfo>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

namespace {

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
            throw core::Error("The program's " + std::to_string(announced) + " bytes do not fit on the disk of " +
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
                throw core::Error("The program does not fit on the disk of " + folderName() + ": after " +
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

bool isProgram(QFile& file)
{
#ifndef _WIN32
    if (isElfProgram(file))
        return true;
#endif
    return isWindowsExecutable(file);
}

// The validator that If-Range may carry: a strong entity tag, else the date of the last change;
// none for a weak tag alone (RFC 9110 13.1.5).
std::string rangeValidator(const platform::HttpResponseHead& head)
{
    if (!head.etag.empty() && !head.etag.starts_with("W/"))
        return head.etag;
    return head.lastModified;
}

constexpr qint64 kCopyBytes = 1024 * 1024;

// Whether a kept part may be copied: no larger than a program the site takes, and with
// room on the disk beside the reserve. A user who may write the folder could plant a part of any
// size with a record that matches it.
bool fitsAsAProgram(const platform::File& part, std::int64_t maxBytes, const platform::InstallFolder& folder)
{
    try {
        const std::int64_t bytes = part.size();
        if (maxBytes >= 0 && bytes > maxBytes)
            return false;
        DiskReserve(folder.path()).announce(bytes);
        return true;
    } catch (const core::Error&) {
        return false;
    }
}

// The main program from the update server into a new file beside the installed one: the rest only
// when a download of the same release was cut short before and the server still has that file;
// what arrives before a cut waits for the next start.
std::unique_ptr<platform::AtomicFile> fetchProgram(const UpdateServer& server, const platform::InstallFolder& folder,
                                                   const Release& release, const DownloadProgress& progress,
                                                   TransferProgress& transferred)
{
    const QString target = folder.filePath(kMainProgramName);
    auto file = std::make_unique<platform::AtomicFile>(target, platform::AtomicFile::Kind::Program);
    const KeptDownload kept(folder);
    const std::int64_t maxBytes = server.programMaxBytes();
    RestOfFile rest;
    if (std::optional<KeptDownload::Kept> part = kept.keptFor(release);
        part && part->record.checked.empty() && fitsAsAProgram(part->part, maxBytes, folder)) {
        try {
            std::string chunk(kCopyBytes, '\0');
            std::int64_t copied = 0;
            for (std::size_t n = part->part.readSome(chunk.data(), chunk.size()); n > 0;
                 n = part->part.readSome(chunk.data(), chunk.size())) {
                file->write(std::string_view(chunk.data(), n));
                copied += std::int64_t(n);
            }
            if (copied == part->record.bytes)
                rest = {part->record.bytes, part->record.validator};
        } catch (const platform::FileError&) {
            // Not readable to the end: the program comes whole.
        }
        if (rest.from == 0)
            file = std::make_unique<platform::AtomicFile>(target, platform::AtomicFile::Kind::Program);
    }
    // Whatever was kept is in the new file now, or of no use.
    kept.remove();

    std::int64_t have = rest.from; // bytes of the program in the file
    std::int64_t announced = -1;   // what the response said would come
    std::string validator;
    bool sinkRefused = false;
    bool restOfAnotherFile = false;
    DiskReserve reserve(folder.path());
    try {
        server.getProgramFile(
            kMainProgramName,
            [&](std::string_view chunk) {
                try {
                    if (maxBytes >= 0 && have + std::int64_t(chunk.size()) > maxBytes)
                        throw core::Error("Response body larger than " + std::to_string(maxBytes) + " bytes");
                    reserve.beforeWriting(chunk.size());
                    file->write(chunk);
                } catch (...) {
                    sinkRefused = true;
                    throw;
                }
                have += std::int64_t(chunk.size());
            },
            [&](std::int64_t received, std::int64_t total) {
                transferred = {rest.from + received, total > 0 ? rest.from + total : -1};
                return progress(transferred);
            },
            [&](const platform::HttpResponseHead& head) {
                if (rest.from > 0 && head.status != 206) {
                    // The file changed, or the server sends only whole files: from the start.
                    file = std::make_unique<platform::AtomicFile>(target, platform::AtomicFile::Kind::Program);
                    have = 0;
                    rest = {};
                } else if (rest.from > 0 && rangeValidator(head) != rest.ifRange) {
                    // A server that ignores If-Range sends the rest of whatever it has now.
                    restOfAnotherFile = true;
                    throw core::Error(kMainProgramName.toStdString() + " changed since the part that was kept");
                } else if (rest.from > 0 &&
                           (head.rangeStart != rest.from || (head.rangeTotal >= 0 && head.announced >= 0 &&
                                                             head.rangeTotal != rest.from + head.announced))) {
                    throw core::Error(kMainProgramName.toStdString() + " came from byte " +
                                      std::to_string(head.rangeStart) + " when the rest from byte " +
                                      std::to_string(rest.from) + " was asked for");
                }
                reserve.announce(head.announced);
                announced = head.announced;
                validator = rangeValidator(head);
            },
            rest);
    } catch (const core::Error&) {
        // The kept part is gone by now, so this asks for the whole program.
        if (restOfAnotherFile)
            return fetchProgram(server, folder, release, progress, transferred);
        // Cut short while it came: what arrived waits for the next start, which asks for the rest.
        const std::int64_t cameNow = have - rest.from;
        if (!sinkRefused && !validator.empty() && announced > cameNow && have > 0)
            kept.keep(*file, {release, validator, have, {}});
        throw;
    }
    return file;
}

// The published program made out of the installed one by the delta deltas offer from it: none
// when they offer none. Throws core::Error when the delta does not serve: the program is then
// fetched whole.
std::unique_ptr<platform::AtomicFile> rebuildFromDelta(const UpdateServer& server,
                                                       const platform::InstallFolder& folder,
                                                       const std::vector<DeltaOffer>& deltas,
                                                       const DownloadProgress& progress, TransferProgress& transferred)
{
    const QString target = folder.filePath(kMainProgramName);
    if (deltas.empty())
        return nullptr;
    // Held, so that the program the delta is chosen for is the one it is applied to.
    std::optional<platform::HeldFile> held;
    try {
        held.emplace(target);
    } catch (const core::Error&) {
        return nullptr; // none installed, or not readable: the whole program comes instead
    }
    QFile& installed = held->content();
    const std::string from = fileSha256(installed);
    const auto offer =
        std::find_if(deltas.begin(), deltas.end(), [&](const DeltaOffer& delta) { return delta.from == from; });
    if (offer == deltas.end())
        return nullptr;

    // Fetched as a program is, bounded alike, into a file beside it that is never put in place.
    platform::AtomicFile delta(target);
    DiskReserve reserve(folder.path());
    server.getProgramFile(
        deltaName(offer->from, offer->to),
        [&](std::string_view chunk) {
            reserve.beforeWriting(chunk.size());
            delta.write(chunk);
        },
        [&](std::int64_t received, std::int64_t total) {
            // The list's size stands in while the server names none; more may come than it said.
            transferred = {received, total > 0 ? total : std::max(offer->bytes, received)};
            return progress(transferred);
        },
        [&](const platform::HttpResponseHead& head) { reserve.announce(head.announced); });

    auto program = std::make_unique<platform::AtomicFile>(target, platform::AtomicFile::Kind::Program);
    DiskReserve rebuilt(folder.path());
    QCryptographicHash made(QCryptographicHash::Sha256);
    platform::applyDelta(installed, delta.temporaryPath(), server.programMaxBytes(), [&](std::string_view chunk) {
        rebuilt.beforeWriting(chunk.size());
        program->write(chunk);
        made.addData(QByteArrayView(chunk.data(), qsizetype(chunk.size())));
    });
    if (made.result().toHex().toStdString() != offer->to)
        throw core::Error(deltaName(offer->from, offer->to).toStdString() + " does not make the published program");
    return program;
}

// Puts the file at path back as it was, none when it was missing, after a new one took its
// place. What cannot be put back stays as it is.
void putBack(const QString& path, const std::optional<std::string>& old) noexcept
{
    constexpr std::chrono::seconds kPutBackPatience{2};
    try {
        platform::Patience patience(kPutBackPatience);
        if (old)
            platform::writeFileAtomically(path, *old, patience);
        else
            platform::removeFile(path, patience);
    } catch (const core::Error&) {
    }
}

// The program an earlier start downloaded and checked but could not install, taken up again:
// none when none is kept for this release. Throws core::Error when what is kept is not what
// was checked.
std::unique_ptr<platform::AtomicFile> keptProgram(const platform::InstallFolder& folder, const Release& release)
{
    const KeptDownload kept(folder);
    const std::optional<KeptDownload::Kept> whole = kept.keptFor(release);
    if (!whole || whole->record.checked.empty())
        return nullptr;
    std::unique_ptr<platform::AtomicFile> program = platform::AtomicFile::reopenKept(
        kept.partPath(), folder.filePath(kMainProgramName), platform::AtomicFile::Kind::Program);
    // Ours now: dropped, it goes; kept again, it has a record again.
    kept.removeRecord();
    if (fileSha256(*program->reader()) != whole->record.checked)
        throw core::Error(QDir::toNativeSeparators(kept.partPath()).toStdString() +
                          " is not the program that was kept");
    return program;
}

// The program from the server, by a delta where the list offers one from the installed program,
// else whole.
std::unique_ptr<platform::AtomicFile> fetchNewProgram(const UpdateServer& server, const platform::InstallFolder& folder,
                                                      const Release& release, const DownloadProgress& progress,
                                                      const std::vector<DeltaOffer>& deltas,
                                                      DownloadedProgram::Route& route, TransferProgress& transferred)
{
    std::unique_ptr<platform::AtomicFile> program;
    try {
        program = rebuildFromDelta(server, folder, deltas, progress, transferred);
        route.byDelta = program != nullptr;
        // A whole program cut short before is of no use any more.
        if (route.byDelta)
            KeptDownload(folder).remove();
    } catch (const core::Error& error) {
        // A missing or broken delta costs the whole program, as before deltas.
        route.deltaFailure = error.withCause();
        if (!progress(transferred))
            throw;
    }
    return program ? std::move(program) : fetchProgram(server, folder, release, progress, transferred);
}

// The checks a program passes before it is installed, made on program: that it is a program the
// site trusts, as the list announced it.
DownloadedProgram checkedProgram(const UpdateServer& server, const platform::InstallFolder& folder,
                                 const Release& release, const DownloadProgress& progress,
                                 std::unique_ptr<platform::AtomicFile> program, DownloadedProgram::Route route,
                                 const TransferProgress& transferred)
{
    const QString& fileName = kMainProgramName;
    const std::unique_ptr<QFile> received = program->reader();
    // A proxy's error page or a body the server chose to compress would otherwise take the
    // program's place and leave nothing that starts.
    if (!isProgram(*received))
        throw core::Error(fileName.toStdString() + " as received is no Windows program");

    const ReleasePolicy::AcceptedDownload accepted =
        ReleasePolicy(server.trust()).acceptDownload(*received, release, folder.filePath(fileName), [&] {
            return server.getSignature(fileName, [&](std::int64_t, std::int64_t) { return progress(transferred); });
        });
    // Kept beside the program, which is checked against it again before every start.
    std::unique_ptr<platform::AtomicFile> signatureFile;
    if (accepted.signature) {
        signatureFile = std::make_unique<platform::AtomicFile>(folder.filePath(fileName + kSignatureSuffix));
        signatureFile->write(*accepted.signature);
    }

    // A transfer that has just finished has had the last word; a user who gave up on it since
    // gets no new program.
    if (!progress(transferred))
        throw core::Error("Download given up");
    return DownloadedProgram(folder, std::move(program), std::move(signatureFile), release, accepted.raises,
                             std::move(route));
}

} // namespace

DownloadedProgram::DownloadedProgram(const platform::InstallFolder& folder,
                                     std::unique_ptr<platform::AtomicFile> program,
                                     std::unique_ptr<platform::AtomicFile> signature, Release listed,
                                     RollbackFloor raises, Route route)
    : m_folder(folder), m_program(std::move(program)), m_signature(std::move(signature)), m_listed(std::move(listed)),
      m_raises(std::move(raises)), m_route(std::move(route))
{
}

DownloadedProgram::~DownloadedProgram() = default;

void DownloadedProgram::install(const ReleaseRecord& record, platform::Patience& patience)
{
    // The signature first: a new signature beside the old program fails the check at the next
    // start, whose version check then downloads again; a new program beside an old signature
    // would fail at every start with nothing to mend it. The old signature comes back when the
    // program cannot be put in place, so that the installed program still starts meanwhile.
    const QString signaturePath = m_folder.filePath(kMainProgramName + kSignatureSuffix);
    std::optional<std::string> oldSignature;
    try {
        if (m_signature) {
            oldSignature = platform::readSmallFile(signaturePath, kMaxSignatureBytes);
            m_signature->commit(patience);
        }
        try {
            m_program->commit(patience);
        } catch (const core::Error&) {
            if (m_signature)
                putBack(signaturePath, oldSignature);
            throw;
        }
    } catch (const core::Error&) {
        keep();
        throw;
    }
    // Only once it is in place: a record ahead of the installed program would refuse to start it.
    try {
        record.accept(m_raises);
    } catch (const core::Error& error) {
        throw core::Error("The new main program is installed, but not recorded as the newest release", error.what());
    }
}

void DownloadedProgram::install(const ReleaseRecord& record)
{
    platform::Patience patience(kInstallPatience);
    install(record, patience);
}

void DownloadedProgram::keep() noexcept
{
    try {
        const std::string checked = fileSha256(*m_program->reader());
        KeptDownload(m_folder).keep(*m_program, {m_listed, {}, m_program->size(), checked});
    } catch (const core::Error&) {
        // Not even hashed: it goes with its AtomicFile.
    }
}

DownloadedProgram downloadProgram(const UpdateServer& server, const platform::InstallFolder& folder,
                                  const Release& release, const DownloadProgress& progress,
                                  const std::vector<DeltaOffer>& deltas)
{
    ReleasePolicy(server.trust()).requireDownloadAllowed(release);
    TransferProgress transferred;
    DownloadedProgram::Route route;
    // Checked again as if it had just come: the site's trust may have changed since, or the file.
    try {
        if (std::unique_ptr<platform::AtomicFile> kept = keptProgram(folder, release)) {
            route.fromKept = true;
            return checkedProgram(server, folder, release, progress, std::move(kept), route, transferred);
        }
    } catch (const core::Error& error) {
        route = {};
        route.keptFailure = error.withCause();
        KeptDownload(folder).remove();
        if (!progress(transferred))
            throw;
    }
    std::unique_ptr<platform::AtomicFile> program =
        fetchNewProgram(server, folder, release, progress, deltas, route, transferred);
    return checkedProgram(server, folder, release, progress, std::move(program), std::move(route), transferred);
}

} // namespace update
