#pragma once

#include "update/ServiceProtocol.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

namespace update {

// Asks the update service on the pipe of that name to bring the main program up to date and
// tells what it answers, message by message, until it is done or has failed (the reason of a
// failure naming the service); keepListening false
// stops listening at once (the service goes on for its other callers). A pipe that is not there
// yet, as while the service starts, is waited for. The pipe is believed only when the process
// serving it is the one trustedServer names once connected, the one the service control manager
// runs as the service: a program that made the pipe first is never believed. Throws
// platform::Error, naming the service, when it cannot be reached or believed, gives its first
// answer later than firstAnswerPatience or a later one after a minute of silence, or says
// anything malformed.
void askUpdateService(const QString& pipeName, const std::function<std::uint32_t()>& trustedServer,
                      std::chrono::milliseconds firstAnswerPatience,
                      const std::function<void(const service::Message&)>& tell,
                      const std::function<bool()>& keepListening);

} // namespace update
