#include "packaging/UpdateServiceSetup.h"

#include "packaging/FolderRights.h"
#include "platform/Win32.h"

#include <windows.h>

#include <sddl.h>

#include <string>

namespace packaging {

namespace {

std::string failure(const char* what)
{
    return std::string("서비스 zelvora-update ") + what + ": " +
           platform::win32::utf8(platform::win32::systemMessage(GetLastError()));
}

class ServiceHandle final
{
public:
    explicit ServiceHandle(SC_HANDLE handle) : m_handle(handle) {}
    ~ServiceHandle()
    {
        if (m_handle)
            CloseServiceHandle(m_handle);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return m_handle; }

private:
    SC_HANDLE m_handle;
};

} // namespace

void configureUpdateService()
{
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.get())
        throw FolderRightsError(failure("을(를) 설정할 수 없습니다"));
    const ServiceHandle service(OpenServiceW(manager.get(), kUpdateServiceName, SERVICE_CHANGE_CONFIG | WRITE_DAC));
    if (!service.get())
        throw FolderRightsError(failure("을(를) 열 수 없습니다"));
    SERVICE_SID_INFO sid{SERVICE_SID_TYPE_UNRESTRICTED};
    // Every Windows since Vista gives services SIDs; Wine has none and says so with
    // ERROR_INVALID_LEVEL, where nothing checks the folder's rights either.
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_SERVICE_SID_INFO, &sid) &&
        GetLastError() != ERROR_INVALID_LEVEL)
        throw FolderRightsError(failure("에 SID 를 줄 수 없습니다"));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kUpdateServiceSecurity, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        throw FolderRightsError(failure("의 권한을 만들 수 없습니다"));
    const BOOL set = SetServiceObjectSecurity(service.get(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    if (!set)
        throw FolderRightsError(failure("에 권한을 줄 수 없습니다"));
}

} // namespace packaging
