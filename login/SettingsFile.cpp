#include "login/SettingsFile.h"

#include "core/Error.h"
#include "login/ProfileText.h"
#include "platform/AtomicFile.h"
#include "platform/CodePage949.h"
#include "platform/RangeLock.h"
#include "platform/SmallFile.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace login {

namespace {

// GetPrivateProfileString's buffer holds 2048 bytes with the terminating zero.
constexpr std::size_t kMaxValueBytes = 2047;

// The file holds a few short values, so a file of a megabyte or more is not ours.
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

// Control characters become blanks. A line break inside a value would start a new line of the
// file, and with it a key of its own. A NUL would end the value early for the main program, and
// other control characters have no place in a name either.
QString singleLine(QString value)
{
    for (QChar& c : value) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return value;
}

// Takes the lock that every writer of the file takes. Returns none when the lock file cannot be
// opened at all, for lack of rights to create it or because something else was planted in its
// place; writers then go on without it, as they did before the lock existed, rather than never
// store a field. Throws core::Error when another launcher holds it past patience.
std::optional<platform::RangeLock> lockForWriting(const QString& lockFile, platform::Patience& patience)
{
    std::optional<platform::RangeLock> lock;
    try {
        lock = platform::RangeLock::acquire(lockFile, patience, kSettingsLockByte);
    } catch (const core::Error&) {
        return std::nullopt;
    }
    if (!lock)
        throw core::Error("Cannot lock " + QDir::toNativeSeparators(lockFile).toStdString() +
                          ": another launcher kept it locked");
    return lock;
}

} // namespace

SettingsFile::SettingsFile(QString path) : m_path(std::move(path)) {}

QString SettingsFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const auto bytes = platform::readSmallFile(m_path, kMaxFileBytes);
    if (!bytes)
        return defaultValue;
    const auto value = profileRead(*bytes, platform::toCp949(section), platform::toCp949(key));
    return value ? platform::fromCp949(cutAtCharacter(*value)) : defaultValue;
}

void SettingsFile::writeStrings(const QString& section, const Values& values, platform::Patience& patience)
{
    try {
        // The lock is held from the read to the replacement, so that two launchers writing at once,
        // even in two sessions, keep each other's keys.
        const std::optional<platform::RangeLock> lock =
            lockForWriting(QFileInfo(m_path).dir().filePath(kLockFileName), patience);
        const auto old = platform::readSmallFile(m_path, kMaxFileBytes);
        std::string updated = old.value_or(std::string());
        for (const auto& [key, value] : values)
            updated = profileWrite(updated, platform::toCp949(section), platform::toCp949(key),
                                   platform::toCp949(singleLine(value)));
        // Every start stores the same server and ID again, and the file is left untouched then.
        if (old == updated)
            return;
        platform::replaceFileContent(m_path, updated, qint64(kMaxFileBytes), patience);
    } catch (const core::Error& error) {
        throw core::Error("Unable to write to " + QDir::toNativeSeparators(m_path).toStdString(), error.withCause());
    }
}

void SettingsFile::writeString(const QString& section, const QString& key, const QString& value)
{
    platform::Patience patience(kWritePatience);
    writeStrings(section, {{key, value}}, patience);
}

} // namespace login
