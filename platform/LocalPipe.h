#pragma once

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

// The time left until deadline in whole milliseconds, the unit that the system's waits take. It
// is 0 once the deadline has passed, and at most an hour.
inline int millisecondsUntil(Deadline deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60 * 60 * 1000));
}

// One caller's connection on a local pipe. Bytes go both ways, and no wait lasts longer than its
// deadline.
class PipeConnection final
{
public:
    struct Native; // the open pipe on this system (LocalPipe_posix.cpp, LocalPipe_windows.cpp)
    explicit PipeConnection(std::unique_ptr<Native> native);
    ~PipeConnection();
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // Returns what has arrived, at most maxBytes. Returns an empty string once the other end has
    // closed, and nothing when the deadline comes first. Throws core::Error when the pipe breaks.
    std::optional<std::string> read(std::size_t maxBytes, Deadline deadline);
    // Writes every byte, or throws core::Error when the deadline comes first or the pipe breaks.
    void write(std::string_view bytes, Deadline deadline);
    // The process that serves the pipe (GetNamedPipeServerProcessId on Windows, the socket's peer
    // elsewhere), or 0 when the system cannot tell.
    std::uint32_t serverProcessId() const;

private:
    std::unique_ptr<Native> m_native;
};

// Connects to the local pipe of that name, which is \\.\pipe\<name> on Windows and the socket
// file <name> elsewhere. Throws core::Error when nobody serves it or the deadline comes first.
std::unique_ptr<PipeConnection> connectToPipe(const QString& name, Deadline deadline);

// Serves a local pipe that callers on this PC may open but that nobody else may serve. On Windows,
// interactive users may read and write it but not create instances of it, SYSTEM and the
// administrators may do anything, and callers from other PCs are refused. If somebody else
// created a pipe of that name first, the constructor throws core::Error.
class PipeServer final
{
public:
    explicit PipeServer(const QString& name);
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Waits for the next caller. Returns nothing once stop() has been called.
    std::unique_ptr<PipeConnection> accept();
    // Ends accept()'s wait, from any thread.
    void stop();

    struct Native;

private:
    std::unique_ptr<Native> m_native;
};

} // namespace platform
