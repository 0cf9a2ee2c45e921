#pragma once

#include <QDateTime>
#include <QString>

#include <utility>
#include <vector>

// The lines of the launcher's support log and of the update service's log: local time with its
// offset (where the log does not stamp its own), an event word and key=value fields, in UTF-8.
namespace core {

using LogFields = std::vector<std::pair<QString, QString>>;

// A line longer than this, its line break included, is cut with an ellipsis.
inline constexpr qsizetype kMaxLogLineBytes = 4096;

// The line without its line break; values holding blanks, quotes, control characters or nothing
// are quoted, control characters escaped.
QString formatLogLine(const QDateTime& time, const QString& event, const LogFields& fields);
// The same without the time, for a log that stamps its own lines.
QString formatLogEvent(const QString& event, const LogFields& fields);

} // namespace core
