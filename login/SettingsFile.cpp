#include "login/SettingsFile.h"

#include "platform/AtomicFile.h"
#include "platform/CodePage949.h"
#include "platform/Error.h"
#include "platform/FileLock.h"
#include "platform/ProfileText.h"
#include "platform/SmallFile.h"

#include <QDir>

namespace login {

namespace {

// GetPrivateProfileString's buffer holds 2048 bytes with the terminating zero.
constexpr std::size_t kMaxValueBytes = 2047;

// The file holds a few short values; a megabyte of it is not our file.
constexpr std::size_t kMaxFileBytes = 1 << 20;

std::string cutAtCharacter(std::string value)
{
    if (value.size() <= kMaxValueBytes)
        return value;
    std::size_t end = 0;
    while (end < kMaxValueBytes) {
        const std::size_t step = platform::isCp949LeadByte(static_cast<unsigned char>(value[end])) ? 2 : 1;
        if (end + step > kMaxValueBytes)
            break;
        end += step;
    }
    value.resize(end);
    return value;
}

// A line break inside a value would start a new line of the file, and with it a key of its own;
// a NUL would end the value early for the main program, and other control characters have no
// place in a name either. Each becomes a blank.
QString singleLine(QString value)
{
    for (QChar& c : value) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return value;
}

} // namespace

SettingsFile::SettingsFile(QString path) : m_path(std::move(path)) {}

QString SettingsFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const auto bytes = platform::readSmallFile(m_path, kMaxFileBytes);
    if (!bytes)
        return defaultValue;
    const auto value = platform::profileRead(*bytes, platform::toCp949(section), platform::toCp949(key));
    return value ? platform::fromCp949(cutAtCharacter(*value)) : defaultValue;
}

void SettingsFile::writeString(const QString& section, const QString& key, const QString& value)
{
    try {
        // Held from the read to the replacement, so that two launchers writing at once keep each
        // other's keys.
        const platform::FileLock lock(m_path);
        const auto old = platform::readSmallFile(m_path, kMaxFileBytes);
        const std::string updated =
            platform::profileWrite(old.value_or(std::string()), platform::toCp949(section), platform::toCp949(key),
                                   platform::toCp949(singleLine(value)));
        // Every start stores the same server and ID again; the file stays untouched then.
        if (old == updated)
            return;
        platform::replaceFileContent(m_path, updated, qint64(kMaxFileBytes));
    } catch (const platform::Error& error) {
        throw platform::Error("Unable to write to " + QDir::toNativeSeparators(m_path).toStdString(),
                              error.withCause());
    }
}

} // namespace login
