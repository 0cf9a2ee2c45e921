/*
 * Writes each line to standard error as UTF-8; only the "error: " prefix sets errors apart, and
 * the source name is unused.
 */
#include "platform/SystemLog.h"

#include <cstdio>

namespace platform {

SystemLog::SystemLog(const QString&) {}

SystemLog::~SystemLog() = default;

void SystemLog::information(const QString& line) const noexcept
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

void SystemLog::error(const QString& line) const noexcept
{
    std::fprintf(stderr, "error: %s\n", line.toUtf8().constData());
}

} // namespace platform
