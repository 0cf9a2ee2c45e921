#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Failure of a library or operating-system call. what() carries the library's own
// message as UTF-8; the window layer decides what the user sees.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    // A message of our own, with the failure beneath it kept for the support log.
    Error(const std::string& message, std::string cause) : std::runtime_error(message), m_cause(std::move(cause)) {}

    // Empty when what() says it all.
    const std::string& cause() const { return m_cause; }
    // The message with its cause after it, on one line: how an error is told where it travels on
    // as text (a log's reason, the update service's answer).
    std::string withCause() const { return m_cause.empty() ? what() : std::string(what()) + ": " + m_cause; }

private:
    std::string m_cause;
};

// An exception as Error::withCause tells it, whatever its kind.
inline std::string withCause(const std::exception& error)
{
    const auto* ours = dynamic_cast<const Error*>(&error);
    return ours ? ours->withCause() : error.what();
}

} // namespace platform
