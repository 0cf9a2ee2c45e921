#include "fuzz/FuzzInput.h"
#include "login/ProfileText.h"
#include "login/SettingsFile.h"
#include "platform/CodePage949.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The characters that the profile rules trim around names and values.
constexpr std::string_view kBlanks = " \t\v\f\x1A";
constexpr std::string_view kLineBreaksAndZero("\r\n\0", 3);
constexpr std::size_t kMaxValueBytes = 2047;
// Enough keys to see a write disturb its neighbours, and few enough to keep the runs quick.
constexpr std::size_t kMaxOtherKeys = 16;

using Key = std::pair<QString, QString>; // Section and key.

// Code page 949 text never reads back as a noncharacter, so this value means "not there".
QString missing()
{
    return QString(QChar(0xFFFF));
}

std::string_view trimmed(std::string_view s)
{
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// A name in the form the profile rules compare it. Cutting at a zero byte makes more names look
// alike than the rules do, which only skips a check and never causes a false failure.
std::string comparable(const QString& name)
{
    const std::string bytes = platform::toCp949(name);
    const std::string_view text = trimmed(bytes);
    std::string folded(text.substr(0, text.find('\0')));
    for (std::size_t i = 0; i < folded.size(); ++i) {
        if (platform::isCp949LeadByte(static_cast<unsigned char>(folded[i])) && i + 1 < folded.size())
            ++i; // The second byte of a Korean character may look like a letter.
        else if (folded[i] >= 'a' && folded[i] <= 'z')
            folded[i] = char(folded[i] - 'a' + 'A');
    }
    return folded;
}

bool sameKey(const Key& a, const Key& b)
{
    return comparable(a.first) == comparable(b.first) && comparable(a.second) == comparable(b.second);
}

// Names that the file stores as given. They must be on one line and have no zero byte (the
// Windows functions take C strings), and the key must neither open a section header nor contain
// the "=" that ends a key.
bool usableNames(const Key& key)
{
    const std::string section = platform::toCp949(key.first);
    const std::string name = platform::toCp949(key.second);
    return section.find_first_of(kLineBreaksAndZero) == std::string::npos &&
           name.find_first_of(kLineBreaksAndZero) == std::string::npos && name.find('=') == std::string::npos &&
           !trimmed(name).starts_with('[');
}

// A value that the profile rules keep as it is. It is one line, with no blanks around it, no zero
// byte and no enclosing quotes (reading drops them). It fits within the 2047 bytes a read returns,
// and all of it is in code page 949.
bool storableValue(const QString& value)
{
    const std::string bytes = platform::toCp949(value);
    const bool quoted =
        bytes.size() >= 2 && (bytes.front() == '"' || bytes.front() == '\'') && bytes.back() == bytes.front();
    return bytes.size() <= kMaxValueBytes && platform::fromCp949(bytes) == value &&
           bytes.find_first_of(kLineBreaksAndZero) == std::string::npos && trimmed(bytes) == bytes && !quoted;
}

// The value as a write stores it: each control character, including line breaks and zero bytes,
// becomes a blank.
QString asWritten(QString value)
{
    for (QChar& c : value) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return value;
}

QString swappedAsciiCase(QString name)
{
    for (QChar& c : name) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
        else if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() - 'A' + 'a');
    }
    return name;
}

QString fileText(std::string_view bytes)
{
    if (bytes.starts_with("\xFF\xFE")) {
        QStringDecoder decoder(QStringConverter::Utf16LE);
        return decoder(QByteArrayView(bytes.data() + 2, qsizetype(bytes.size() - 2)));
    }
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.data() + 3, qsizetype(bytes.size() - 3));
    return platform::fromCp949(bytes);
}

// The keys that the file seems to hold, in their own sections and in the section written to.
// Finding more keys than the rules would does no harm, because a key that is not there must stay
// missing.
std::set<Key> keysIn(std::string_view file, const QString& writtenSection)
{
    std::set<Key> keys;
    QString section;
    QString text = fileText(file);
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString head = line.trimmed();
        if (head.startsWith(QLatin1Char('[')) && head.contains(QLatin1Char(']'))) {
            section = head.mid(1, head.lastIndexOf(QLatin1Char(']')) - 1);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        keys.insert({section, line.left(equals)});
        keys.insert({writtenSection, line.left(equals)});
        if (keys.size() >= kMaxOtherKeys)
            break;
    }
    return keys;
}

std::optional<std::string> storedValue(std::string_view file, const Key& key)
{
    return login::profileRead(file, platform::toCp949(key.first), platform::toCp949(key.second));
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

} // namespace

// The input is section, key and value, one line of UTF-8 each, followed by the settings file as it
// was. Reading and writing must never fail on what the file holds. A written value must read back,
// with blanks for its control characters, under any case of its names, and the other keys must
// keep the bytes they held. Those are compared on the file's bytes with the same rules, because a
// read through SettingsFile for each of them would make the runs too slow to find much.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    QString fields[3];
    for (QString& field : fields) {
        const auto end = input.find('\n');
        if (end == std::string_view::npos)
            return 0;
        field = QString::fromUtf8(input.data(), qsizetype(end));
        input.remove_prefix(end + 1);
    }
    const Key written{fields[0], fields[1]};
    const QString& value = fields[2];
    const bool usable = usableNames(written);

    std::map<Key, std::optional<std::string>> before;
    if (usable) {
        for (const Key& other : keysIn(input, written.first)) {
            if (!sameKey(other, written))
                before[other] = storedValue(input, other);
        }
    }

    const QString path = fuzz::inputFile("delsl.dll", input);
    login::SettingsFile settings(path);
    settings.writeString(written.first, written.second, value);
    const QString readBack = settings.readString(written.first, written.second, missing());
    if (!usable)
        return 0;
    fuzz::require(readBack != missing(), "a written key is missing");
    fuzz::require(settings.readString(swappedAsciiCase(written.first), swappedAsciiCase(written.second), missing()) ==
                      readBack,
                  "names that differ in case only read otherwise");
    if (storableValue(asWritten(value)))
        fuzz::require(readBack == asWritten(value), "a written value reads back otherwise");
    const QByteArray after = fileBytes(path);
    for (const auto& [other, old] : before) {
        fuzz::require(storedValue(std::string_view(after.constData(), std::size_t(after.size())), other) == old,
                      "a write changed another key");
    }
    return 0;
}
