#include "platform/SystemLog.h"

#include <windows.h>

namespace platform {

namespace {

// The only message in the service's message table. Its text is the line itself.
constexpr DWORD kLineEvent = 1;

void report(void* source, WORD type, const QString& line) noexcept
{
    // Registration failed: lines are dropped silently, so callers need no check.
    if (!source)
        return;
    const std::wstring text = line.toStdWString();
    // Only pointers are passed on, so text must stay alive until ReportEventW() returns.
    const wchar_t* strings[] = {text.c_str()};
    ReportEventW(static_cast<HANDLE>(source), type, 0, kLineEvent, nullptr, 1, 0, strings, nullptr);
}

} // namespace

SystemLog::SystemLog(const QString& source)
    : m_handle(RegisterEventSourceW(nullptr, reinterpret_cast<const wchar_t*>(source.utf16())))
{
}

SystemLog::~SystemLog()
{
    if (m_handle)
        DeregisterEventSource(static_cast<HANDLE>(m_handle));
}

void SystemLog::information(const QString& line) const noexcept
{
    report(m_handle, EVENTLOG_INFORMATION_TYPE, line);
}

void SystemLog::error(const QString& line) const noexcept
{
    report(m_handle, EVENTLOG_ERROR_TYPE, line);
}

} // namespace platform
