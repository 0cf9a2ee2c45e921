#pragma once

#include <QDateTime>
#include <QString>

#include <utility>
#include <vector>

namespace platform {

// What support asks for when something went wrong at a user's desk: one UTF-8 line per event,
// local time with its offset, an event word and key=value fields. Writing it never fails the
// caller; a log that cannot be written is simply not written. Only a regular file is written,
// never through a link and never waiting on a pipe.
class SupportLog final
{
public:
    using Fields = std::vector<std::pair<QString, QString>>;

    static constexpr qint64 kCap = 1024 * 1024;
    // A line longer than this, its line break included, is cut with an ellipsis.
    static constexpr qsizetype kMaxLineBytes = 4096;

    // %LOCALAPPDATA%\zelvora-launcher on Windows, $XDG_STATE_HOME/zelvora-launcher elsewhere
    // (~/.local/state when unset).
    static QString userFolder();

    explicit SupportLog(QString folder = userFolder(), qint64 cap = kCap);

    QString filePath() const;
    void write(const QString& event, const Fields& fields = {}) const noexcept;

    // The line without its line break; values holding blanks, quotes, control characters or
    // nothing are quoted, control characters escaped.
    static QString formatLine(const QDateTime& time, const QString& event, const Fields& fields);
    // The same without the time, for a log that stamps its own lines.
    static QString formatEvent(const QString& event, const Fields& fields);

private:
    QString m_folder;
    qint64 m_cap;
};

} // namespace platform
