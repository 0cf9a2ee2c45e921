#include "core/LogLine.h"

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

// This covers C0, DEL and C1, which are escaped because a terminal that shows the log would obey
// them.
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

// Cuts the line to at most maxBytes of UTF-8, ellipsis included, and never inside a character.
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

namespace core {

QString formatLogEvent(const QString& event, const LogFields& fields)
{
    QString line = event;
    // A value longer than a line cannot be shown whole anyway. Cutting it before quoting keeps a
    // hostile server from choosing how much work the quoting costs.
    for (const auto& [key, value] : fields)
        line += u' ' + key + u'=' + quoted(value.left(kMaxLogLineBytes));
    return cutToBytes(line, kMaxLogLineBytes - 1);
}

QString formatLogLine(const QDateTime& time, const QString& event, const LogFields& fields)
{
    return cutToBytes(isoTimeWithOffset(time) + u' ' + formatLogEvent(event, fields), kMaxLogLineBytes - 1);
}

} // namespace core
