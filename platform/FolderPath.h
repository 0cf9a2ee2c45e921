#pragma once

// This header uses standard C++ only, because the installer's custom actions, which load no Qt,
// use it too.

#include <string>

namespace platform {

// The folder with the system's separator at its end, unless it already ends in either separator,
// because a site may write a Windows path with "/".
inline std::string withTrailingSeparator(std::string folder)
{
#ifdef _WIN32
    constexpr char kSeparator = '\\';
#else
    constexpr char kSeparator = '/';
#endif
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/'))
        folder += kSeparator;
    return folder;
}

} // namespace platform
