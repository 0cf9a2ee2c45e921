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

// What is left until deadline in whole milliseconds, as the system's waits take it: 0 once it
// has passed, an hour at most.
inline int millisecondsUntil(Deadline deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60 * 60 * 1000));
}

// One caller's connection on a local pipe: bytes both ways, no wait longer than its deadline.
class PipeConnection final
{
public:
    struct Native; // the open pipe on this system (LocalPipe_posix.cpp, LocalPipe_windows.cpp)
    explicit PipeConnection(std::unique_ptr<Native> native);
    ~PipeConnection();
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // What has come, at most maxBytes; empty once the other end has closed, none when the
    // deadline comes first. Throws core::Error when the pipe breaks.
    std::optional<std::string> read(std::size_t maxBytes, Deadline deadline);
    // Every byte, or core::Error when the deadline comes first or the pipe breaks.
    void write(std::string_view bytes, Deadline deadline);
    // The process that serves the pipe (Windows: GetNamedPipeServerProcessId; elsewhere the
    // socket's peer). 0 when the system cannot tell.
    std::uint32_t serverProcessId() const;

private:
    std::unique_ptr<Native> m_native;
};

// Connects to the local pipe of that name: \\.\pipe\<name> on Windows, the socket file <name>
// elsewhere. Throws core::Error when nobody serves it or the deadline comes first.
std::unique_ptr<PipeConnection> connectToPipe(const QString& name, Deadline deadline);

// Serves a local pipe that this PC's callers may open but nobody may serve besides it: on
// Windows interactive users may read and write it (not create instances of it), SYSTEM and the
// administrators may do anything, callers from other PCs are refused, and a pipe of that name
// that somebody else created first makes the constructor throw core::Error.
class PipeServer final
{
public:
    explicit PipeServer(const QString& name);
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // The next caller; none once stop() has been called.
    std::unique_ptr<PipeConnection> accept();
    // Ends accept()'s wait, from any thread.
    void stop();

    struct Native;

private:
    std::unique_ptr<Native> m_native;
};

} // namespace platform
