#include "packaging/UpdateServiceSetup.h"

#include "packaging/FolderRights.h"
#include "platform/Win32.h"

#include <windows.h>

#include <sddl.h>

#include <memory>
#include <string>

namespace packaging {

namespace {

std::string failure(const char* what)
{
    return std::string("서비스 zelvora-update ") + what + ": " + platform::win32::systemMessageUtf8(GetLastError());
}

} // namespace

void configureUpdateService()
{
    // The SID change needs SERVICE_CHANGE_CONFIG and the new access list needs WRITE_DAC, so both
    // are asked for here.
    const platform::win32::ServiceHandle service =
        platform::win32::openService(kUpdateServiceName, SERVICE_CHANGE_CONFIG | WRITE_DAC);
    if (!service.get())
        throw FolderRightsError(failure("을(를) 열 수 없습니다"));
    SERVICE_SID_INFO sid{SERVICE_SID_TYPE_UNRESTRICTED};
    // Every Windows since Vista gives services SIDs. Wine has none and says so with
    // ERROR_INVALID_LEVEL, which is fine because nothing checks the folder's rights there either.
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_SERVICE_SID_INFO, &sid) &&
        GetLastError() != ERROR_INVALID_LEVEL)
        throw FolderRightsError(failure("에 SID 를 줄 수 없습니다"));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kUpdateServiceSecurity, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        throw FolderRightsError(failure("의 권한을 만들 수 없습니다"));
    // The conversion allocates the descriptor for LocalFree, so it gets its owner before the next
    // call can throw.
    const std::unique_ptr<void, LocalFreeDeleter> ownedDescriptor(descriptor);
    // Only the DACL is replaced; the service's owner, group and audit settings stay.
    if (!SetServiceObjectSecurity(service.get(), DACL_SECURITY_INFORMATION, descriptor))
        throw FolderRightsError(failure("에 권한을 줄 수 없습니다"));
}

} // namespace packaging
