#pragma once

#include "update/ServiceProtocol.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

namespace update {

// Asks the update service on the named pipe to bring the main program up to date, and passes on
// what it answers, message by message, until it is done or has failed. The reason of a failure
// names the service. When keepListening returns false, listening stops at once, while the service
// goes on for its other callers. A pipe that is not there yet, as while the service starts, is
// waited for. Once connected, the pipe is believed only when the process serving it is the one that
// trustedServer names, which is the one the service control manager runs as the service, so a
// program that made the pipe first is never believed. Throws core::Error, naming the service,
// when the service cannot be reached or believed, when its first answer comes later than
// firstAnswerPatience or a later one after a minute of silence, or when it says anything malformed.
void askUpdateService(const QString& pipeName, const std::function<std::uint32_t()>& trustedServer,
                      std::chrono::milliseconds firstAnswerPatience,
                      const std::function<void(const service::Message&)>& tell,
                      const std::function<bool()>& keepListening);

} // namespace update
