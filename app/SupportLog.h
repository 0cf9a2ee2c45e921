#pragma once

#include "core/LogLine.h"

#include <QString>

namespace app {

// The log that support asks for when something went wrong at a user's desk, with one line per
// event (core/LogLine.h). Writing never fails the caller; a log that cannot be written is simply
// skipped. Only a regular file is written, never through a link, and writing never waits on a
// pipe.
class SupportLog final
{
public:
    using Fields = core::LogFields;

    static constexpr qint64 kCap = 1024 * 1024;
    static constexpr qsizetype kMaxLineBytes = core::kMaxLogLineBytes;

    // %LOCALAPPDATA%\zelvora-launcher on Windows, $XDG_STATE_HOME/zelvora-launcher elsewhere
    // (~/.local/state when unset).
    static QString userFolder();

    explicit SupportLog(QString folder = userFolder(), qint64 cap = kCap);

    QString filePath() const;
    void write(const QString& event, const Fields& fields = {}) const noexcept;

private:
    QString m_folder;
    qint64 m_cap;
};

} // namespace app
