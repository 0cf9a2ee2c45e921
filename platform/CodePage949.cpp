#include "platform/CodePage949.h"

namespace platform {

// toCp949 and fromCp949 are this system's: Windows' own functions, or iconv taught what Windows
// does (CodePage949_windows.cpp, CodePage949_posix.cpp).

std::optional<std::string> toCp949Exact(const QString& text)
{
    // Bytes that read back as the very same text: the test Windows itself applies for
    // WC_NO_BEST_FIT_CHARS, and the same here as under Windows.
    std::string bytes = toCp949(text);
    if (fromCp949(bytes) != text)
        return std::nullopt;
    return bytes;
}

} // namespace platform
