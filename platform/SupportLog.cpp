#include "platform/SupportLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace {

QString isoTimeWithOffset(const QDateTime& time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString quoted(const QString& value)
{
    const bool plain = !value.isEmpty() && std::none_of(value.cbegin(), value.cend(), [](QChar c) {
        return c.isSpace() || c.unicode() < u' ' || c == u'"' || c == u'\\';
    });
    if (plain)
        return value;
    QString text = QStringLiteral("\"");
    for (const QChar c : value) {
        if (c == u'"' || c == u'\\')
            text += u'\\' + QString(c);
        else if (c == u'\n')
            text += QStringLiteral("\\n");
        else if (c == u'\r')
            text += QStringLiteral("\\r");
        else if (c == u'\t')
            text += QStringLiteral("\\t");
        else
            text += c;
    }
    return text + u'"';
}

} // namespace

namespace platform {

QString SupportLog::userFolder()
{
#ifdef Q_OS_WIN
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG tools ignore a relative XDG_STATE_HOME; so do we.
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
#endif
    return QDir::cleanPath(base + QStringLiteral("/zelvora-launcher"));
}

SupportLog::SupportLog(QString folder, qint64 cap) : m_folder(std::move(folder)), m_cap(cap) {}

QString SupportLog::filePath() const
{
    return m_folder + QStringLiteral("/launcher.log");
}

QString SupportLog::formatLine(const QDateTime& time, const QString& event, const Fields& fields)
{
    QString line = isoTimeWithOffset(time) + u' ' + event;
    for (const auto& [key, value] : fields)
        line += u' ' + key + u'=' + quoted(value);
    return line;
}

void SupportLog::write(const QString& event, const Fields& fields) const noexcept
{
    try {
        const QByteArray line = (formatLine(QDateTime::currentDateTime(), event, fields) + u'\n').toUtf8();
        const QString path = filePath();
        QDir().mkpath(m_folder);
        if (QFileInfo(path).size() + line.size() > m_cap) {
            // Another launcher of the same user may have rotated it a moment ago; then this
            // rename fails and the line goes into the new file.
            const QString older = path + QStringLiteral(".1");
            QFile::remove(older);
            QFile::rename(path, older);
        }
        QFile file(path);
        // Unbuffered, so the whole line goes out in one append and lines of two launchers do not mix.
        if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            file.write(line);
    } catch (...) {
        // Out of memory at worst; the launcher goes on without this line.
    }
}

} // namespace platform
