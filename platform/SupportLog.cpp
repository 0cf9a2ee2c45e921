#include "platform/SupportLog.h"

#include "platform/AppendFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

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

// C0, DEL and C1: a terminal that shows the log would obey them.
bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control;
}

QString quoted(const QString& value)
{
    const bool plain = !value.isEmpty() && std::none_of(value.cbegin(), value.cend(), [](QChar c) {
        return c.isSpace() || isControl(c) || c == u'"' || c == u'\\';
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
        else if (isControl(c))
            text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            text += c;
    }
    return text + u'"';
}

// Cut to at most maxBytes of UTF-8, an ellipsis included, never inside a character.
QString cutToBytes(const QString& line, qsizetype maxBytes)
{
    if (line.size() * 3 <= maxBytes || line.toUtf8().size() <= maxBytes)
        return line;
    const QString ellipsis = QStringLiteral("\u2026");
    qsizetype bytes = ellipsis.toUtf8().size();
    qsizetype end = 0;
    while (end < line.size()) {
        const qsizetype length = line[end].isHighSurrogate() && end + 1 < line.size() ? 2 : 1;
        const qsizetype size = QStringView(line).mid(end, length).toUtf8().size();
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end += length;
    }
    return line.left(end) + ellipsis;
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

QString SupportLog::formatEvent(const QString& event, const Fields& fields)
{
    QString line = event;
    // A value longer than a line cannot be shown whole anyway; quoting it whole first would
    // cost what a hostile server chose.
    for (const auto& [key, value] : fields)
        line += u' ' + key + u'=' + quoted(value.left(kMaxLineBytes));
    return cutToBytes(line, kMaxLineBytes - 1);
}

QString SupportLog::formatLine(const QDateTime& time, const QString& event, const Fields& fields)
{
    return cutToBytes(isoTimeWithOffset(time) + u' ' + formatEvent(event, fields), kMaxLineBytes - 1);
}

void SupportLog::write(const QString& event, const Fields& fields) const noexcept
{
    try {
        const QByteArray line = (formatLine(QDateTime::currentDateTime(), event, fields) + u'\n').toUtf8();
        const QString path = filePath();
        QDir().mkpath(m_folder);
        auto file = std::make_unique<AppendFile>(path);
        if (file->size() + line.size() > m_cap) {
            file.reset();
            // Another launcher of the same user may have rotated it a moment ago; then this
            // rename fails and the line goes into the new file. Whatever keeps the log from
            // becoming the older one (a folder of that name), the log starts over: it never
            // grows past the cap.
            const QString older = path + QStringLiteral(".1");
            QFile::remove(older);
            if (!QFile::rename(path, older) && QFileInfo(path).size() + line.size() > m_cap)
                QFile::remove(path);
            file = std::make_unique<AppendFile>(path);
        }
        file->append(line.toStdString());
    } catch (...) {
        // A log that cannot be written, or no memory left: the launcher goes on without this line.
    }
}

} // namespace platform
