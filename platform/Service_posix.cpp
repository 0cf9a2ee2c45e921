#include "platform/Service.h"

namespace platform {

// Only Windows has a service control manager. Here the update service runs as a plain program, and
// the launcher updates the folder itself.

bool runAsService(const QString&, const std::function<void()>&, const std::function<void()>&)
{
    return false;
}

std::uint32_t serviceProcessId(const QString&)
{
    return 0;
}

bool isServiceInstalled(const QString&)
{
    return false;
}

bool startService(const QString&)
{
    return false;
}

} // namespace platform
