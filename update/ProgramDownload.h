#pragma once

#include "platform/AtomicFile.h"
#include "platform/InstallFolder.h"
#include "update/DownloadRoute.h"
#include "update/MainProgram.h"
#include "update/Release.h"
#include "update/ReleaseRecord.h"
#include "update/UpdateServer.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// How much of the program has come.
struct TransferProgress
{
    std::int64_t received = 0;
    std::int64_t total = -1; // -1 while the size is unknown

    // -1 while the size is unknown.
    int percent() const { return total > 0 ? int(received * 100 / total) : -1; }
};

// Told the progress while the download waits; returns false to give up. Required: it is how a
// download is given up.
using DownloadProgress = std::function<bool(const TransferProgress&)>;

// A program that was downloaded and passed its checks, with its signature when the site signs
// its updates, waiting beside the installed one. Dropped without install(), it leaves nothing
// behind.
class DownloadedProgram final
{
public:
    using Route = DownloadRoute;

    // How long installing a program may wait out others that hold its files: a virus scanner
    // reads a large new program for seconds; the download window shows its full bar meanwhile.
    static constexpr std::chrono::seconds kInstallPatience{60};

    // listed is the release the version list announced, raises what installing the program
    // raises the rollback floor to (ReleasePolicy::acceptDownload).
    DownloadedProgram(const platform::InstallFolder& folder, std::unique_ptr<platform::AtomicFile> program,
                      std::unique_ptr<platform::AtomicFile> signature, Release listed, RollbackFloor raises,
                      Route route);

    const Route& route() const { return m_route; }
    ~DownloadedProgram();
    DownloadedProgram(DownloadedProgram&&) noexcept = default;
    DownloadedProgram& operator=(DownloadedProgram&&) noexcept = default;

    // Puts it in place of the installed program, and its signature beside it, then accepts its
    // release in record, so that no earlier one is started there again; whoever holds the files
    // is waited out within patience. Throws core::Error when that fails (FileHeldError when
    // somebody held them all that time). When the program could not be put in place, the
    // installed one and its signature stay exactly as they were, and the downloaded program is
    // kept beside them for the next start, which checks it again and installs it without
    // fetching it.
    void install(const ReleaseRecord& record, platform::Patience& patience);
    // The same within kInstallPatience.
    void install(const ReleaseRecord& record);

private:
    // Keeps the program for the next start, as a download cut short is kept; a program that
    // cannot be kept goes, and the next start fetches it again.
    void keep() noexcept;

    platform::InstallFolder m_folder;
    std::unique_ptr<platform::AtomicFile> m_program;
    std::unique_ptr<platform::AtomicFile> m_signature; // none when the site does not sign
    Release m_listed;
    RollbackFloor m_raises;
    Route m_route;
};

// Fetches the main program from the update server, made out of the installed one by a delta that
// deltas (the list's) offer from it where one does (and whole where that fails), unless an earlier
// start kept the program of this release when it could not install it; and checks that
// it is a program (a Windows executable; the Linux build also takes a Linux one) that the site trusts (ProgramTrust.h):
// a minisign signature's trusted comment must name the program and the release the list announced, its version and its
// publication; with update_publisher alone it must be no older than the installed one. Throws core::Error on any
// failure or when given up, and before asking for anything when the site trusts nobody and allows no unsigned update,
// or signs its updates and the list's signature did not hold; the installed file stays as it was.
DownloadedProgram downloadProgram(const UpdateServer& server, const platform::InstallFolder& folder,
                                  const Release& release, const DownloadProgress& progress,
                                  const std::vector<DeltaOffer>& deltas = {});

} // namespace update
