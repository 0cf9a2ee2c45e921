#pragma once

#include "platform/InstallFolder.h"
#include "update/ReleaseRecord.h"
#include "update/ServiceProtocol.h"
#include "update/UpdateServer.h"

#include <functional>

namespace update {

// Receives an update's messages as it goes.
using Tell = std::function<void(const service::Message&)>;
// An update that tells its messages and ends with Done or Failed. It gives up when keepGoing
// returns false.
using UpdateRun = std::function<void(const Tell& tell, const std::function<bool()>& keepGoing)>;

// Brings the installed main program up to date. This is the one road of every update, in the
// launcher and in the update service alike: it checks the versions and, when they differ,
// downloads the program, checks it and installs it. It tells the versions found and the download's
// progress, then Done or Failed with the reason, with the delivery once a program has come. When
// keepGoing returns false it gives up, which counts as a failure. record holds the newest release
// accepted for the folder, which no earlier release may replace.
void bringUpToDate(const UpdateServer& server, const platform::InstallFolder& folder, const ReleaseRecord& record,
                   const Tell& tell, const std::function<bool()>& keepGoing);

// Runs run and passes on what it tells up to its end, and nothing after that. The listener always
// hears an end, because an exception from run, or a return before an end, is told as Failed.
void runToTheEnd(const UpdateRun& run, const Tell& tell, const std::function<bool()>& keepGoing);

} // namespace update
