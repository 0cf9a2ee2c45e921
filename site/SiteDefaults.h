#pragma once

// The defaults of site.ini that the installer needs too: standard C++ alone, for its custom
// actions, which load no Qt.

namespace site {

// The main program's folder when site.ini names none.
#ifdef _WIN32
inline constexpr char kDefaultInstallDir[] = "C:\\ZELVORA\\";
#else
inline constexpr char kDefaultInstallDir[] = "/opt/zelvora/";
#endif

} // namespace site
