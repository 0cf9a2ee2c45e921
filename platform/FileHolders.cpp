#include "platform/FileHolders.h"

namespace platform {

QString describeFileHolders(const std::vector<FileHolder>& holders)
{
    // Enough for a scanner and an agent or two. A longer list does not help on one line.
    constexpr std::size_t kNamed = 3;
    QStringList named;
    for (std::size_t i = 0; i < holders.size() && i < kNamed; ++i)
        named << QStringLiteral("%1 (pid %2)").arg(holders[i].name).arg(holders[i].pid);
    if (holders.size() > kNamed)
        named << QStringLiteral("%1 more").arg(holders.size() - kNamed);
    return named.join(QStringLiteral(", "));
}

} // namespace platform
