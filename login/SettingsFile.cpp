#include "login/SettingsFile.h"

#include "platform/AtomicFile.h"
#include "platform/CodePage949.h"
#include "platform/Error.h"
#include "platform/ProfileText.h"

#include <QDir>
#include <QFile>

namespace login {

namespace {

// GetPrivateProfileString's buffer holds 2048 bytes with the terminating zero.
constexpr std::size_t kMaxValueBytes = 2047;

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

// A line break inside a value would start a new line of the file, and with it a key of its own.
QString singleLine(QString value)
{
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return value;
}

} // namespace

SettingsFile::SettingsFile(QString path) : m_path(std::move(path)) {}

QString SettingsFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return defaultValue;
    const QByteArray bytes = file.readAll();
    const auto value = platform::profileRead(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                             platform::toCp949(section), platform::toCp949(key));
    return value ? platform::fromCp949(cutAtCharacter(*value)) : defaultValue;
}

void SettingsFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const auto failed = [this] {
        return platform::Error("Unable to write to " + QDir::toNativeSeparators(m_path).toStdString());
    };

    QByteArray old;
    QFile current(m_path);
    if (current.exists()) {
        if (!current.open(QIODevice::ReadOnly))
            throw failed();
        old = current.readAll();
        current.close();
    }

    const std::string updated =
        platform::profileWrite(std::string_view(old.constData(), std::size_t(old.size())), platform::toCp949(section),
                               platform::toCp949(key), platform::toCp949(singleLine(value)));

    try {
        platform::writeFileAtomically(m_path, updated);
    } catch (const platform::Error&) {
        throw failed();
    }
}

} // namespace login
