/*
 * Checks the versions, downloads a newer program if one is needed and installs it, reporting each
 * stage through tell. A core::Error from the download or the install becomes a Failed message,
 * while an exception from the version check leaves bringUpToDate. runToTheEnd wraps a run so that
 * its listener gets one end message and nothing after it, even when the run throws or returns
 * silently.
 */
#include "update/BringUpToDate.h"

#include "core/Error.h"
#include "platform/Patience.h"
#include "update/ProgramDownload.h"
#include "update/VersionCheck.h"

#include <optional>

namespace update {

namespace {

// Installs the program that came, waiting for whoever holds the files to let go. The delivery says
// how that went.
service::Message install(DownloadedProgram& program, const ReleaseRecord& record,
                         const std::function<bool()>& keepGoing)
{
    service::Delivery delivery{program.route(), {}, {}};
    platform::Patience patience(DownloadedProgram::kInstallPatience, keepGoing);
    try {
        program.install(record, patience);
        // The wait is read after the attempt in each branch, so a failed install reports its
        // waiting time too.
        delivery.waited = patience.waited();
        return service::Done{delivery};
    } catch (const platform::FileHeldError& held) {
        delivery.waited = patience.waited();
        delivery.holders = held.holders().toStdString();
        return service::Failed{held.withCause(), delivery};
    } catch (const core::Error& error) {
        delivery.waited = patience.waited();
        return service::Failed{error.withCause(), delivery};
    }
}

} // namespace

void bringUpToDate(const UpdateServer& server, const platform::InstallFolder& folder, const ReleaseRecord& record,
                   const Tell& tell, const std::function<bool()>& keepGoing)
{
    const VersionCheck check = checkVersions(server, folder, record, keepGoing);
    tell(service::VersionsChecked{check.localVersion, check.remoteVersion, check.remoteFailure, check.signatureMissing,
                                  check.updateNeeded(), check.localPublished, check.remotePublished});
    if (!check.updateNeeded())
        return tell(service::Done{});
    // Declared outside the try because the install below still needs the program once the download
    // has succeeded.
    std::optional<DownloadedProgram> program;
    try {
        program.emplace(downloadProgram(
            server, folder, check.remoteRelease(),
            [&](const TransferProgress& done) {
                tell(service::Progress{done.received, done.total});
                return keepGoing();
            },
            check.deltas));
    } catch (const core::Error& error) {
        return tell(service::Failed{error.withCause(), {}});
    }
    tell(install(*program, record, keepGoing));
}

void runToTheEnd(const UpdateRun& run, const Tell& tell, const std::function<bool()>& keepGoing)
{
    bool ended = false;
    const Tell untilTheEnd = [&](const service::Message& message) {
        if (ended)
            return;
        // Set before tell is called: if tell throws on the end message, the Failed from the catch
        // below is dropped instead of becoming a second end.
        ended = service::isEnd(message);
        tell(message);
    };
    try {
        run(untilTheEnd, keepGoing);
    } catch (const std::exception& error) {
        untilTheEnd(service::Failed{core::withCause(error), {}});
    }
    // Has no effect after an end message; otherwise keepGoing decides which reason is given.
    untilTheEnd(service::Failed{keepGoing() ? "the update ended without an outcome" : "the update was given up", {}});
}

} // namespace update
