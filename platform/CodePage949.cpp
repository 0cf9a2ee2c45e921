#include "platform/CodePage949.h"

#include "platform/Error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <algorithm>
#include <array>
#include <iconv.h>
#endif

namespace platform {

namespace {

#ifdef _WIN32

constexpr unsigned kCodePage = 949;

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

    // One character; nothing when iconv has no conversion for it.
    std::optional<std::string> convert(std::string in)
    {
        iconv(m_handle, nullptr, nullptr, nullptr, nullptr);
        char* src = in.data();
        std::size_t srcLeft = in.size();
        char buffer[8];
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        if (iconv(m_handle, &src, &srcLeft, &dst, &dstLeft) == std::size_t(-1))
            return std::nullopt;
        return std::string(buffer, dst);
    }

private:
    iconv_t m_handle;
};

// iconv knows neither the two bytes that start no pair nor the user-defined rows; Windows gives
// them characters of their own, and stored files may hold them.
struct LoneByte
{
    unsigned char byte;
    char16_t unit;
};
constexpr std::array kLoneBytes{LoneByte{0x80, 0x0080}, LoneByte{0xFF, 0xF8F7}};

constexpr std::array<unsigned char, 2> kUserDefinedLeads{0xC9, 0xFE};
constexpr unsigned char kFirstUserTrail = 0xA1;
constexpr unsigned char kLastUserTrail = 0xFE;
constexpr int kUserTrails = kLastUserTrail - kFirstUserTrail + 1;
constexpr char16_t kFirstUserDefined = 0xE000;

std::optional<char16_t> userDefinedChar(unsigned char lead, unsigned char trail)
{
    const auto row = std::ranges::find(kUserDefinedLeads, lead);
    if (row == kUserDefinedLeads.end() || trail < kFirstUserTrail || trail > kLastUserTrail)
        return std::nullopt;
    return char16_t(kFirstUserDefined + (row - kUserDefinedLeads.begin()) * kUserTrails + (trail - kFirstUserTrail));
}

std::optional<std::string> userDefinedBytes(char16_t unit)
{
    const int index = unit - kFirstUserDefined;
    if (index < 0 || index >= int(kUserDefinedLeads.size()) * kUserTrails)
        return std::nullopt;
    return std::string{char(kUserDefinedLeads[std::size_t(index / kUserTrails)]),
                       char(kFirstUserTrail + index % kUserTrails)};
}

// Where iconv has no conversion, Windows' best fit turns first..last into to, to + 1, ...,
// characters that code page 949 has. Measured with WideCharToMultiByte.
struct BestFit
{
    char16_t first;
    char16_t last;
    char16_t to;
};
constexpr BestFit kBestFit[] = {
    {0x00A2, 0x00A3, 0xFFE0}, {0x00A5, 0x00A5, 0xFFE5}, {0x00A6, 0x00A6, 0x007C}, {0x00A9, 0x00A9, 0x24D2},
    {0x00AB, 0x00AB, 0x226A}, {0x00AC, 0x00AC, 0xFFE2}, {0x00B5, 0x00B5, 0x03BC}, {0x00BB, 0x00BB, 0x226B},
    {0x0110, 0x0110, 0x0111}, {0x1100, 0x1101, 0x3131}, {0x1102, 0x1102, 0x3134}, {0x1103, 0x1105, 0x3137},
    {0x1106, 0x1108, 0x3141}, {0x1109, 0x1112, 0x3145}, {0x1114, 0x1115, 0x3165}, {0x111A, 0x111A, 0x316D},
    {0x111C, 0x111C, 0x316E}, {0x111D, 0x111E, 0x3171}, {0x1120, 0x1120, 0x3173}, {0x1121, 0x1121, 0x3144},
    {0x1122, 0x1123, 0x3174}, {0x1127, 0x1127, 0x3176}, {0x1129, 0x1129, 0x3177}, {0x112B, 0x112F, 0x3178},
    {0x1132, 0x1132, 0x317D}, {0x1136, 0x1136, 0x317E}, {0x113C, 0x113D, 0x3145}, {0x113E, 0x113F, 0x3145},
    {0x1140, 0x1140, 0x317F}, {0x1145, 0x1146, 0x3182}, {0x1147, 0x1147, 0x3180}, {0x114C, 0x114C, 0x3147},
    {0x114E, 0x114F, 0x3148}, {0x1150, 0x1151, 0x3148}, {0x1154, 0x1154, 0x314A}, {0x1155, 0x1155, 0x314A},
    {0x1157, 0x1159, 0x3184}, {0x115F, 0x115F, 0x3164}, {0x1161, 0x1175, 0x314F}, {0x1184, 0x1185, 0x3187},
    {0x1188, 0x1188, 0x3189}, {0x1191, 0x1192, 0x318A}, {0x1194, 0x1194, 0x318C}, {0x119E, 0x119E, 0x318D},
    {0x11A1, 0x11A1, 0x318E}, {0x11A8, 0x11AE, 0x3131}, {0x11AF, 0x11B8, 0x3139}, {0x11B9, 0x11BD, 0x3144},
    {0x11BE, 0x11C2, 0x314A}, {0x11C6, 0x11C8, 0x3166}, {0x11CC, 0x11CC, 0x3169}, {0x11CE, 0x11CE, 0x316A},
    {0x11D3, 0x11D3, 0x316B}, {0x11D7, 0x11D7, 0x316C}, {0x11D9, 0x11D9, 0x316D}, {0x11DC, 0x11DD, 0x316E},
    {0x11DF, 0x11DF, 0x3170}, {0x11E6, 0x11E6, 0x3178}, {0x11E7, 0x11E7, 0x317A}, {0x11E8, 0x11E8, 0x317C},
    {0x11EA, 0x11EA, 0x317D}, {0x11EB, 0x11EB, 0x317F}, {0x11EE, 0x11EE, 0x3180}, {0x11F0, 0x11F0, 0x3147},
    {0x11F1, 0x11F2, 0x3182}, {0x11F4, 0x11F4, 0x3184}, {0x11F9, 0x11F9, 0x3186}, {0x20A9, 0x20A9, 0x005C},
    {0x24B6, 0x24CF, 0x24D0}, {0x3192, 0x3192, 0x4E00}, {0x3193, 0x3193, 0x4E8C}, {0x3194, 0x3194, 0x4E09},
    {0x3195, 0x3195, 0x56DB}, {0x3196, 0x3196, 0x4E0A}, {0x3197, 0x3197, 0x4E2D}, {0x3198, 0x3198, 0x4E0B},
    {0x3199, 0x3199, 0x7532}, {0x319A, 0x319A, 0x4E59}, {0x319B, 0x319B, 0x4E19}, {0x319C, 0x319C, 0x4E01},
    {0x319D, 0x319D, 0x5929}, {0x319E, 0x319E, 0x5730}, {0x319F, 0x319F, 0x4EBA}, {0x3220, 0x3220, 0x4E00},
    {0x3221, 0x3221, 0x4E8C}, {0x3222, 0x3222, 0x4E09}, {0x3223, 0x3223, 0x56DB}, {0x3224, 0x3224, 0x4E94},
    {0x3225, 0x3225, 0x516D}, {0x3226, 0x3226, 0x4E03}, {0x3227, 0x3227, 0x516B}, {0x3228, 0x3228, 0x4E5D},
    {0x3229, 0x3229, 0x5341}, {0x322A, 0x322A, 0x6708}, {0x322B, 0x322B, 0x706B}, {0x322C, 0x322C, 0x6C34},
    {0x322D, 0x322D, 0x6728}, {0x322E, 0x322E, 0x91D1}, {0x322F, 0x322F, 0x571F}, {0x3230, 0x3230, 0x65E5},
    {0x3231, 0x3231, 0x682A}, {0x3232, 0x3232, 0x6709}, {0x3233, 0x3233, 0x793E}, {0x3234, 0x3234, 0x540D},
    {0x3235, 0x3235, 0x7279}, {0x3236, 0x3236, 0x8CA1}, {0x3237, 0x3237, 0x795D}, {0x3238, 0x3238, 0x52DE},
    {0x3239, 0x3239, 0x4EE3}, {0x323A, 0x323A, 0x547C}, {0x323B, 0x323B, 0x5B78}, {0x323C, 0x323C, 0x76E3},
    {0x323D, 0x323D, 0x4F01}, {0x323E, 0x323E, 0x8CC7}, {0x323F, 0x323F, 0x5354}, {0x3240, 0x3240, 0x796D},
    {0x3241, 0x3241, 0x4F11}, {0x3242, 0x3242, 0x81EA}, {0x3243, 0x3243, 0x81F3}, {0x3280, 0x3280, 0x4E00},
    {0x3281, 0x3281, 0x4E8C}, {0x3282, 0x3282, 0x4E09}, {0x3283, 0x3283, 0x56DB}, {0x3284, 0x3284, 0x4E94},
    {0x3285, 0x3285, 0x516D}, {0x3286, 0x3286, 0x4E03}, {0x3287, 0x3287, 0x516B}, {0x3288, 0x3288, 0x4E5D},
    {0x3289, 0x3289, 0x5341}, {0x328A, 0x328A, 0x6708}, {0x328B, 0x328B, 0x706B}, {0x328C, 0x328C, 0x6C34},
    {0x328D, 0x328D, 0x6728}, {0x328E, 0x328E, 0x91D1}, {0x328F, 0x328F, 0x571F}, {0x3290, 0x3290, 0x65E5},
    {0x3291, 0x3291, 0x682A}, {0x3292, 0x3292, 0x6709}, {0x3293, 0x3293, 0x793E}, {0x3294, 0x3294, 0x540D},
    {0x3295, 0x3295, 0x7279}, {0x3296, 0x3296, 0x8CA1}, {0x3297, 0x3297, 0x795D}, {0x3298, 0x3298, 0x52DE},
    {0x3299, 0x3299, 0x79D8}, {0x329A, 0x329A, 0x7537}, {0x329B, 0x329B, 0x5973}, {0x329C, 0x329C, 0x9069},
    {0x329D, 0x329D, 0x512A}, {0x329E, 0x329E, 0x5370}, {0x329F, 0x329F, 0x6CE8}, {0x32A0, 0x32A0, 0x9805},
    {0x32A1, 0x32A1, 0x4F11}, {0x32A2, 0x32A2, 0x5BEB}, {0x32A3, 0x32A3, 0x6B63}, {0x32A4, 0x32A4, 0x4E0A},
    {0x32A5, 0x32A5, 0x4E2D}, {0x32A6, 0x32A6, 0x4E0B}, {0x32A7, 0x32A7, 0x5DE6}, {0x32A8, 0x32A8, 0x53F3},
    {0x32A9, 0x32A9, 0x91AB}, {0x32AA, 0x32AA, 0x5B97}, {0x32AB, 0x32AB, 0x5B78}, {0x32AC, 0x32AC, 0x76E3},
    {0x32AD, 0x32AD, 0x4F01}, {0x32AE, 0x32AE, 0x8CC7}, {0x32AF, 0x32AF, 0x5354}, {0x32B0, 0x32B0, 0x591C},
    {0xFA0C, 0xFA0C, 0x5140}, {0xFA10, 0xFA10, 0x585A}, {0xFA12, 0xFA12, 0x6674}, {0xFA15, 0xFA15, 0x51DE},
    {0xFA17, 0xFA17, 0x76CA}, {0xFA19, 0xFA19, 0x795E}, {0xFA1A, 0xFA1A, 0x7965}, {0xFA1B, 0xFA1B, 0x798F},
    {0xFA1C, 0xFA1C, 0x9756}, {0xFA1D, 0xFA1D, 0x7CBE}, {0xFA1E, 0xFA1E, 0x7FBD}, {0xFA22, 0xFA22, 0x8AF8},
    {0xFA25, 0xFA25, 0x9038}, {0xFA26, 0xFA26, 0x90FD}, {0xFA2A, 0xFA2A, 0x98EF}, {0xFA2B, 0xFA2B, 0x98FC},
    {0xFA2C, 0xFA2C, 0x9928}, {0xFA2D, 0xFA2D, 0x9DB4}, {0xFFA0, 0xFFA0, 0x3164}, {0xFFA1, 0xFFBE, 0x3131},
    {0xFFC2, 0xFFC7, 0x314F}, {0xFFCA, 0xFFCF, 0x3155}, {0xFFD2, 0xFFD7, 0x315B}, {0xFFDA, 0xFFDC, 0x3161}};

std::string utf16le(char16_t unit)
{
    return {char(unit & 0xFF), char(unit >> 8)};
}

std::string encodeUnit(Iconv& toCp949, char16_t unit)
{
    if (unit < 0x80)
        return std::string(1, char(unit));
    for (const auto& lone : kLoneBytes)
        if (unit == lone.unit)
            return std::string(1, char(lone.byte));
    if (auto bytes = userDefinedBytes(unit))
        return *bytes;
    if (auto bytes = toCp949.convert(utf16le(unit)))
        return *bytes;
    const auto fit =
        std::ranges::find_if(kBestFit, [unit](const BestFit& fit) { return unit >= fit.first && unit <= fit.last; });
    if (fit != std::end(kBestFit))
        return encodeUnit(toCp949, char16_t(fit->to + (unit - fit->first)));
    // Windows drops the accent from Latin-1 letters only: U+0101 is "?", not "a".
    if (unit >= 0xC0 && unit <= 0xFF)
        return std::string(1, char(QString(QChar(unit)).normalized(QString::NormalizationForm_D).at(0).unicode()));
    return "?";
}

QChar decodeByte(unsigned char byte)
{
    for (const auto& lone : kLoneBytes)
        if (byte == lone.byte)
            return QChar(lone.unit);
    return byte < 0x80 ? QChar(byte) : QChar(u'?');
}

QChar decodePair(Iconv& fromCp949, unsigned char lead, unsigned char trail)
{
    if (const auto unit = userDefinedChar(lead, trail))
        return QChar(*unit);
    const auto utf16 = fromCp949.convert({char(lead), char(trail)});
    if (!utf16 || utf16->size() != 2)
        return QChar(u'?');
    return QChar(char16_t(static_cast<unsigned char>((*utf16)[0]) | static_cast<unsigned char>((*utf16)[1]) << 8));
}

#endif

} // namespace

std::string toCp949(const QString& text)
{
#ifdef _WIN32
    if (text.isEmpty())
        return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int n = WideCharToMultiByte(kCodePage, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(kCodePage, 0, wide, int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
#else
    // One UTF-16 unit at a time, as Windows converts: each half of a surrogate pair becomes "?".
    Iconv converter("CP949", "UTF-16LE");
    std::string out;
    out.reserve(std::size_t(text.size()) * 2);
    for (const QChar unit : text)
        out += encodeUnit(converter, unit.unicode());
    return out;
#endif
}

std::optional<std::string> toCp949Exact(const QString& text)
{
    // Bytes that read back as the very same text: the test Windows itself applies for
    // WC_NO_BEST_FIT_CHARS, and the same here as under Windows.
    std::string bytes = toCp949(text);
    if (fromCp949(bytes) != text)
        return std::nullopt;
    return bytes;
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
    Iconv converter("UTF-16LE", "CP949");
    QString out;
    out.reserve(qsizetype(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // Windows reads a lead byte and the next as one character, so a damaged pair is a single
        // "?"; only a lead byte at the end or before a NUL is read alone.
        if (isCp949LeadByte(byte) && i + 1 < bytes.size() && bytes[i + 1] != '\0') {
            out += decodePair(converter, byte, static_cast<unsigned char>(bytes[i + 1]));
            i += 2;
        } else {
            out += decodeByte(byte);
            ++i;
        }
    }
    return out;
#endif
}

} // namespace platform
