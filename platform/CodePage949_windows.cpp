/*
 * Converts between UTF-16 and code page 949 with Windows' own functions, each way in two calls:
 * the first, given no buffer, returns the length needed, and the second fills a result of that
 * size.
 */
#include "platform/CodePage949.h"

#include <windows.h>

namespace platform {

namespace {

constexpr unsigned kCodePage = 949;

} // namespace

std::string toCp949(const QString& text)
{
    // Both Windows functions reject a length of 0, so empty input returns before them.
    if (text.isEmpty())
        return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int n = WideCharToMultiByte(kCodePage, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(kCodePage, 0, wide, int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

QString fromCp949(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    const int n = MultiByteToWideChar(kCodePage, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    QString out(n, Qt::Uninitialized);
    MultiByteToWideChar(kCodePage, 0, bytes.data(), int(bytes.size()), reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
}

} // namespace platform
