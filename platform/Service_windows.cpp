#include "platform/Service.h"

#include "platform/Win32.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

struct RunningService
{
    std::wstring name;
    const std::function<void()>& serve;
    const std::function<void()>& stop;
    SERVICE_STATUS_HANDLE status = nullptr;
};

// The service control manager calls ServiceMain without a context of ours, so this points to the
// one service that this process runs. It is set only while runAsService runs.
RunningService* runningService = nullptr;

void report(const RunningService& service, DWORD state)
{
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // Stop requests are accepted only while running, so stop is not asked for again while one is
    // pending.
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWaitHint = state == SERVICE_STOP_PENDING ? 30000 : 0;
    SetServiceStatus(service.status, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void* context)
{
    auto* service = static_cast<RunningService*>(context);
    if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
        // Reported before stop is called: once serve returns, serviceMain reports SERVICE_STOPPED,
        // and a later pending state would contradict it.
        report(*service, SERVICE_STOP_PENDING);
        service->stop();
        return NO_ERROR;
    }
    return code == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD, LPWSTR*)
{
    RunningService& service = *runningService;
    service.status = RegisterServiceCtrlHandlerExW(service.name.c_str(), control, &service);
    if (!service.status)
        return;
    report(service, SERVICE_RUNNING);
    service.serve();
    report(service, SERVICE_STOPPED);
}

win32::ServiceHandle openService(const QString& name, DWORD access)
{
    return win32::openService(reinterpret_cast<const wchar_t*>(name.utf16()), access);
}

} // namespace

bool runAsService(const QString& name, const std::function<void()>& serve, const std::function<void()>& stop)
{
    RunningService service{name.toStdWString(), serve, stop};
    runningService = &service;
    SERVICE_TABLE_ENTRYW table[] = {{service.name.data(), serviceMain}, {nullptr, nullptr}};
    // Blocks until the service has stopped, which keeps the local service object alive for
    // serviceMain.
    const BOOL ran = StartServiceCtrlDispatcherW(table);
    runningService = nullptr;
    return ran;
}

std::uint32_t serviceProcessId(const QString& name)
{
    const win32::ServiceHandle service = openService(name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS_PROCESS status{};
    DWORD size = 0;
    if (!service.get() || !QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                                sizeof(status), &size))
        return 0;
    // A service that is still starting or already stopping counts as not running and gives 0.
    return status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}

bool isServiceInstalled(const QString& name)
{
    const win32::ServiceHandle service = openService(name, SERVICE_QUERY_STATUS);
    // Access denied also proves that the service exists, since a missing one gives a different
    // error.
    return service.get() || GetLastError() == ERROR_ACCESS_DENIED;
}

bool startService(const QString& name)
{
    const win32::ServiceHandle service = openService(name, SERVICE_START);
    return service.get() &&
           (StartServiceW(service.get(), 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING);
}

} // namespace platform
