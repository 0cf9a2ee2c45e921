#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace platform {

// Runs this process as the Windows service of that name: serve runs until the service control
// manager asks the service to stop, which calls stop (from another thread) and waits for serve
// to return. False when the service control manager did not start this process, or on another
// system than Windows.
bool runAsService(const QString& name, const std::function<void()>& serve, const std::function<void()>& stop);

// The process that runs the installed service of that name, as the service control manager
// knows it: 0 when no such service is installed or it does not run.
std::uint32_t serviceProcessId(const QString& name);

// Whether a service of that name is installed.
bool isServiceInstalled(const QString& name);

// Asks the service control manager to start the service, which the installer lets every
// interactive user do; one that runs already is left as it is. False when it cannot.
bool startService(const QString& name);

} // namespace platform
