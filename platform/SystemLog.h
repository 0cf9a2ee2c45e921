#pragma once

#include <QString>

namespace platform {

// Writes where a service's administrators look for what it did. On Windows that is the
// Application event log, with the service's name as the source. Elsewhere it is standard error,
// which the service manager keeps. Writing never fails the caller.
class SystemLog final
{
public:
    explicit SystemLog(const QString& source);
    ~SystemLog();
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    void information(const QString& line) const noexcept;
    void error(const QString& line) const noexcept;

private:
    void* m_handle = nullptr; // Windows' event source
};

} // namespace platform
