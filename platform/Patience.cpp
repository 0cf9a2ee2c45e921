#include "platform/Patience.h"

#include "platform/FileHolders.h"

#include <algorithm>
#include <thread>

namespace platform {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstPause = 10ms;
// Once a file is let go, we take it within half a second at most.
constexpr auto kLongestPause = 500ms;
// How often, at least, we ask whether the one who waits is leaving.
constexpr auto kAskEvery = 50ms;

std::string heldCause(const QString& holders, std::chrono::milliseconds waited)
{
    const std::string seconds = QString::number(double(waited.count()) / 1000.0, 'f', 1).toStdString() + " s";
    if (holders.isEmpty())
        return "another program held it for " + seconds + ", which the system does not name";
    return holders.toStdString() + " held it for " + seconds;
}

} // namespace

Patience::Patience(std::chrono::milliseconds limit, std::function<bool()> keepGoing)
    : m_deadline(Clock::now() + limit), m_keepGoing(std::move(keepGoing)), m_nextPause(kFirstPause)
{
}

bool Patience::pause()
{
    const auto leaving = [this] { return m_keepGoing && !m_keepGoing(); };
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = std::min(start + m_nextPause, m_deadline);
    if (start >= m_deadline || leaving())
        return false;
    for (Clock::time_point now = start; now < end; now = Clock::now()) {
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kAskEvery));
        if (leaving())
            break;
    }
    m_waited += Clock::now() - start;
    m_nextPause = std::min<Clock::duration>(m_nextPause * 2, kLongestPause);
    return !leaving();
}

std::chrono::milliseconds Patience::waited() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_waited);
}

FileHeldError::FileHeldError(const std::string& message, QString holders, std::chrono::milliseconds waited)
    : Error(message, heldCause(holders, waited)), m_holders(std::move(holders)), m_waited(waited)
{
}

FileHeldError FileHeldError::naming(const std::string& failed, const QStringList& files, const Patience& patience)
{
    return FileHeldError(failed, describeFileHolders(findFileHolders(files)), patience.waited());
}

} // namespace platform
