#pragma once

// What the installer sets on the update service beyond what the MSI tables say. The custom actions
// use it, so it is standard C++ and Win32 only.

namespace packaging {

// The service's rights in Windows' notation. They are Windows' defaults, under which SYSTEM and
// the administrators control the service and interactive and service users may query it. The only
// addition is that interactive users may also start it (RP).
inline constexpr wchar_t kUpdateServiceSecurity[] =
    L"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
    L"(A;;CCLCSWRPLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)";

// Gives the installed update service an unrestricted SID of its own, which is the SID that the
// main program's folder names, and gives the service those rights. Throws FolderRightsError saying
// what failed.
void configureUpdateService();

} // namespace packaging
