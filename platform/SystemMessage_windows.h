#pragma once

#include <QString>

#include <windows.h>

namespace platform {

// The system's own words for a GetLastError() code, in the user's language.
QString systemMessage(DWORD error);

} // namespace platform
