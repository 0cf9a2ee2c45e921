#include "login/ProfileText.h"

#include "platform/CodePage949.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <vector>

namespace login {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16Bom = "\xFF\xFE";
// Windows trims these around names and values: blanks, tabs, vertical tabs, form feeds and ^Z, an
// old end-of-file mark. It does not trim the ideographic space.
constexpr std::string_view kBlanks = " \t\v\f\x1A";

std::string_view trimLeft(std::string_view s)
{
    const auto first = s.find_first_not_of(kBlanks);
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

std::string_view trim(std::string_view s)
{
    s = trimLeft(s);
    return s.substr(0, s.find_last_not_of(kBlanks) + 1);
}

// Windows reads a name or value as a C string, so a zero byte ends it. Blanks are trimmed from the
// whole text first, so blanks just before the zero stay.
std::string_view untilZero(std::string_view s)
{
    return s.substr(0, s.find('\0'));
}

char foldAscii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Only ASCII letters are folded, and not the second byte of a Korean character, which may look
// like a letter. Set utf8 when the names are UTF-8, where no byte of a character can be mistaken
// for an ASCII letter.
bool sameName(std::string_view a, std::string_view b, bool utf8)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!utf8 && platform::isCp949LeadByte(static_cast<unsigned char>(a[i])) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1])
                return false;
            ++i;
        } else if (foldAscii(a[i]) != foldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

struct Line
{
    std::string_view text;
    std::string_view ending;
};

std::vector<Line> splitLines(std::string_view file)
{
    std::vector<Line> lines;
    while (!file.empty()) {
        const auto end = file.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            lines.push_back({file, {}});
            break;
        }
        const std::size_t endingLength = file.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back({file.substr(0, end), file.substr(end, endingLength)});
        file.remove_prefix(end + endingLength);
    }
    return lines;
}

// Returns the section name of a header line, or nullopt for any other line.
std::optional<std::string_view> sectionName(std::string_view line)
{
    line = trimLeft(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    const auto close = line.rfind(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return untilZero(trim(line.substr(1, close - 1)));
}

struct KeyValue
{
    std::string_view key;
    std::string_view value;
};

std::optional<KeyValue> keyValue(std::string_view line)
{
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    return KeyValue{untilZero(trim(line.substr(0, equals))), untilZero(trim(line.substr(equals + 1)))};
}

std::string_view unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::string utf8ToCp949(std::string_view utf8)
{
    return platform::toCp949(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

std::string cp949ToUtf8(std::string_view bytes)
{
    return platform::fromCp949(bytes).toUtf8().toStdString();
}

// These turn a UTF-16 file, which starts with its byte order mark, into the UTF-8 file of the same
// text, and back.
std::string utf16ToUtf8File(std::string_view file)
{
    const std::string_view body = file.substr(kUtf16Bom.size());
    QStringDecoder decoder(QStringConverter::Utf16LE, QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder(QByteArrayView(body.data(), qsizetype(body.size())));
    return std::string(kUtf8Bom) + text.toUtf8().toStdString();
}

std::string utf8FileToUtf16(std::string_view file)
{
    const std::string_view body = file.substr(kUtf8Bom.size());
    QStringEncoder encoder(QStringConverter::Utf16LE);
    const QByteArray bytes = encoder(QString::fromUtf8(body.data(), qsizetype(body.size())));
    return std::string(kUtf16Bom) + bytes.toStdString();
}

} // namespace

std::optional<std::string> profileRead(std::string_view file, std::string_view section, std::string_view key)
{
    if (file.starts_with(kUtf16Bom))
        return profileRead(utf16ToUtf8File(file), section, key);
    const bool utf8 = file.starts_with(kUtf8Bom);
    if (utf8)
        file.remove_prefix(kUtf8Bom.size());
    // Names in a UTF-8 file are UTF-8 too.
    const std::string wantedSection = utf8 ? cp949ToUtf8(trim(section)) : std::string(trim(section));
    const std::string wantedKey = utf8 ? cp949ToUtf8(trim(key)) : std::string(trim(key));

    bool inSection = false;
    for (const Line& line : splitLines(file)) {
        if (const auto name = sectionName(line.text)) {
            if (inSection)
                return std::nullopt;
            inSection = sameName(*name, wantedSection, utf8);
            continue;
        }
        if (!inSection)
            continue;
        if (const auto entry = keyValue(line.text); entry && sameName(entry->key, wantedKey, utf8)) {
            const std::string_view value = unquote(entry->value);
            return utf8 ? utf8ToCp949(value) : std::string(value);
        }
    }
    return std::nullopt;
}

std::string profileWrite(std::string_view file, std::string_view section, std::string_view key, std::string_view value)
{
    if (file.starts_with(kUtf16Bom))
        return utf8FileToUtf16(profileWrite(utf16ToUtf8File(file), section, key, value));
    const bool utf8 = file.starts_with(kUtf8Bom);
    const std::string_view body = utf8 ? file.substr(kUtf8Bom.size()) : file;
    const std::string wantedSection = utf8 ? cp949ToUtf8(trim(section)) : std::string(trim(section));
    const std::string wantedKey = utf8 ? cp949ToUtf8(trim(key)) : std::string(trim(key));
    // Windows drops the leading blanks of a value it writes.
    const std::string storedValue = utf8 ? cp949ToUtf8(trimLeft(value)) : std::string(trimLeft(value));

    const std::vector<Line> lines = splitLines(body);
    std::string_view newline = "\r\n";
    for (const Line& line : lines) {
        if (!line.ending.empty()) {
            newline = line.ending;
            break;
        }
    }

    // Find where the section starts, where its last key line is, and which line holds the key.
    std::optional<std::size_t> header;
    std::optional<std::size_t> lastKeyLine;
    std::optional<std::size_t> keyLine;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = sectionName(lines[i].text)) {
            if (header)
                break;
            if (sameName(*name, wantedSection, utf8))
                header = i;
            continue;
        }
        if (!header)
            continue;
        if (const auto entry = keyValue(lines[i].text)) {
            lastKeyLine = i;
            if (sameName(entry->key, wantedKey, utf8)) {
                keyLine = i;
                break;
            }
        }
    }

    std::string out(file.substr(0, file.size() - body.size()));
    out.reserve(file.size() + wantedSection.size() + wantedKey.size() + storedValue.size() + 8);
    const std::string entry =
        std::string(keyLine ? keyValue(lines[*keyLine].text)->key : std::string_view(wantedKey)) + "=" + storedValue;

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool insertAfter = !keyLine && header && i == lastKeyLine.value_or(*header);
        // A last line without a line ending gets one only when something follows it.
        const bool followed = i + 1 < lines.size() || insertAfter || !header;
        out += keyLine && i == *keyLine ? std::string_view(entry) : lines[i].text;
        out += lines[i].ending.empty() && followed ? newline : lines[i].ending;
        if (insertAfter) {
            out += entry;
            out += newline;
        }
    }
    if (!header) {
        out += "[" + wantedSection + "]";
        out += newline;
        out += entry;
        out += newline;
    }
    return out;
}

} // namespace login
