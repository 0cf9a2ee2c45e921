#include "platform/CodePage949.h"

#include "platform/Error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace platform {

namespace {

constexpr unsigned kCodePage = 949;

#ifdef _WIN32

std::string encodeChar(const QString& ch)
{
    const auto* wide = reinterpret_cast<const wchar_t*>(ch.utf16());
    char out[8];
    const int n = WideCharToMultiByte(kCodePage, 0, wide, int(ch.size()), out, sizeof out, nullptr, nullptr);
    return n > 0 ? std::string(out, std::size_t(n)) : std::string();
}

#else

// iconv handles are not thread-safe; one per call keeps the API free of shared state.
class Iconv final
{
public:
    Iconv(const char* to, const char* from) : m_handle(iconv_open(to, from))
    {
        if (m_handle == reinterpret_cast<iconv_t>(-1))
            throw Error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
    ~Iconv() { iconv_close(m_handle); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Converts as much as possible; returns false when a sequence cannot be converted.
    bool convert(std::string_view in, std::string& out)
    {
        iconv(m_handle, nullptr, nullptr, nullptr, nullptr);
        auto* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char buffer[256];
        while (srcLeft > 0) {
            char* dst = buffer;
            std::size_t dstLeft = sizeof buffer;
            const std::size_t rc = iconv(m_handle, &src, &srcLeft, &dst, &dstLeft);
            out.append(buffer, std::size_t(dst - buffer));
            if (rc == std::size_t(-1) && errno != E2BIG)
                return false;
        }
        return true;
    }

private:
    iconv_t m_handle;
};

std::string encodeChar(Iconv& toCp949, const QString& ch)
{
    const QByteArray utf8 = ch.toUtf8();
    std::string out;
    return toCp949.convert(std::string_view(utf8.constData(), std::size_t(utf8.size())), out) ? out : std::string();
}

#endif

} // namespace

std::string toCp949(const QString& text)
{
#ifndef _WIN32
    Iconv converter("CP949", "UTF-8");
#endif
    std::string out;
    out.reserve(std::size_t(text.size()) * 2);
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, length);
        i += length;
        if (ch.at(0).unicode() < 0x80) {
            out += char(ch.at(0).unicode());
            continue;
        }
#ifdef _WIN32
        std::string bytes = encodeChar(ch);
#else
        std::string bytes = encodeChar(converter, ch);
#endif
        if (bytes.empty()) {
            const QString decomposed = ch.normalized(QString::NormalizationForm_D);
            bytes = decomposed.at(0).unicode() < 0x80 && decomposed.at(0).isLetter()
                        ? std::string(1, char(decomposed.at(0).unicode()))
                        : std::string(std::size_t(length), '?');
        }
        out += bytes;
    }
    return out;
}

QString fromCp949(std::string_view bytes)
{
#ifdef _WIN32
    if (bytes.empty())
        return {};
    const int n = MultiByteToWideChar(kCodePage, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    QString out(n, Qt::Uninitialized);
    MultiByteToWideChar(kCodePage, 0, bytes.data(), int(bytes.size()), reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
#else
    // One character at a time, so a damaged pair costs that character only.
    Iconv converter("UTF-8", "CP949");
    std::string utf8;
    utf8.reserve(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            utf8 += char(byte);
            ++i;
            continue;
        }
        const std::size_t length = isCp949LeadByte(byte) && i + 1 < bytes.size() ? 2 : 1;
        std::string piece;
        utf8 += converter.convert(bytes.substr(i, length), piece) && !piece.empty() ? piece : "\xEF\xBF\xBD";
        i += length;
    }
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
#endif
}

} // namespace platform
