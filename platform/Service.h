#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace platform {

// Runs this process as the Windows service of that name. serve runs until the service control
// manager asks the service to stop. stop is then called from another thread, and runAsService waits
// for serve to return. Returns false when the service control manager did not start this process,
// or on a system other than Windows.
bool runAsService(const QString& name, const std::function<void()>& serve, const std::function<void()>& stop);

// The process that runs the installed service of that name, as the service control manager knows
// it, or 0 when no such service is installed or it is not running.
std::uint32_t serviceProcessId(const QString& name);

// Whether a service of that name is installed.
bool isServiceInstalled(const QString& name);

// Asks the service control manager to start the service, which the installer lets every
// interactive user do. A service that is already running is left as it is. Returns false when it
// cannot be started.
bool startService(const QString& name);

} // namespace platform
