#pragma once

#include <QDateTime>
#include <QString>

#include <utility>
#include <vector>

// Formats the lines of the launcher's support log and of the update service's log. A line holds
// the local time with its offset (unless the log stamps its own time), an event word and
// key=value fields, in UTF-8.
namespace core {

using LogFields = std::vector<std::pair<QString, QString>>;

// A line longer than this, counting its line break, is cut short and ends with an ellipsis.
inline constexpr qsizetype kMaxLogLineBytes = 4096;

// Returns the line without its line break. Values that are empty or hold blanks, quotes or
// control characters are quoted, and control characters are escaped.
QString formatLogLine(const QDateTime& time, const QString& event, const LogFields& fields);
// Returns the same line without the time, for a log that stamps its own lines.
QString formatLogEvent(const QString& event, const LogFields& fields);

} // namespace core
