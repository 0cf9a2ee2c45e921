#pragma once

// What the installer sets on the update service besides what the MSI tables say: standard C++
// and Win32 only, for the custom actions.

namespace packaging {

// The service's rights in Windows' notation: Windows' defaults (SYSTEM and the administrators
// control it; interactive and service users may query it), and interactive users may also start
// it (RP), nothing more.
inline constexpr wchar_t kUpdateServiceSecurity[] =
    L"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
    L"(A;;CCLCSWRPLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)";

// Gives the installed update service a SID of its own (unrestricted), the one the main program's
// folder names, and those rights. Throws FolderRightsError saying what failed.
void configureUpdateService();

} // namespace packaging
