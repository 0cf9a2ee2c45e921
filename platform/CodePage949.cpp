#include "platform/CodePage949.h"

namespace platform {

// toCp949 and fromCp949 are defined per system. Windows uses its own functions, and elsewhere iconv
// is taught what Windows does (CodePage949_windows.cpp, CodePage949_posix.cpp).

std::optional<std::string> toCp949Exact(const QString& text)
{
    // The bytes count as exact when they read back as the very same text. That is the test Windows
    // itself applies for WC_NO_BEST_FIT_CHARS, and it gives the same result here as on Windows.
    std::string bytes = toCp949(text);
    if (fromCp949(bytes) != text)
        return std::nullopt;
    return bytes;
}

} // namespace platform
