#pragma once

#include "core/Error.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string>

namespace platform {

// How long file work waits for another program that holds a file it must replace, rename or
// remove. On our users' PCs a virus scanner reads every new file for a moment (a large program for
// seconds), and a backup or indexing agent may hold a file longer. The pauses grow, so that a
// brief hold costs little time and a long one costs few attempts. One Patience covers all the steps
// of one piece of work (a program and its signature share it) and adds up the time they waited.
class Patience final
{
public:
    // Lasts limit from now, or until keepGoing returns false because the one who waits is leaving.
    explicit Patience(std::chrono::milliseconds limit, std::function<bool()> keepGoing = {});

    // Pauses before the next attempt. Returns false, at once or after a shortened pause, when the
    // patience is spent: the limit has come or keepGoing returned false.
    bool pause();

    // How long the pauses took so far.
    std::chrono::milliseconds waited() const;

private:
    using Clock = std::chrono::steady_clock;

    Clock::time_point m_deadline;
    std::function<bool()> m_keepGoing;
    Clock::duration m_nextPause;
    Clock::duration m_waited{};
};

// Thrown when another program kept a file from being replaced, renamed or removed for the whole
// patience. what() says what could not be done and the system's reason. The cause says who held
// the file, where the system can tell, and for how long.
class FileHeldError final : public core::Error
{
public:
    FileHeldError(const std::string& message, QString holders, std::chrono::milliseconds waited);
    // Makes the error for what failed ("Cannot replace <path>: <the system's reason>") once the
    // patience is spent, naming whoever the system finds holding these files.
    static FileHeldError naming(const std::string& failed, const QStringList& files, const Patience& patience);

    // The programs that held the file, as the system names them ("scan.exe (pid 1234)"), or empty
    // when it names none.
    const QString& holders() const { return m_holders; }
    std::chrono::milliseconds waited() const { return m_waited; }

private:
    QString m_holders;
    std::chrono::milliseconds m_waited;
};

} // namespace platform
