#pragma once

#include <stdexcept>
#include <string>

// Standard C++ alone, so that the installer's custom actions can throw and catch it too.
namespace core {

// The exception every part of the launcher, the update service and the installer's custom
// actions throws when something it was asked to do cannot be done: a library or system call, a
// peer's answer, a file, a check. what() says what failed, in UTF-8; the windows decide what the
// user sees.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    // A message of our own, with the failure beneath it kept for the support log.
    Error(const std::string& message, std::string cause) : std::runtime_error(message), m_cause(std::move(cause)) {}

    // The failure beneath what(); empty when what() says it all.
    const std::string& cause() const { return m_cause; }
    // The message with its cause after it, on one line, for where an error travels on as text:
    // a log's reason, the update service's answer.
    std::string withCause() const { return m_cause.empty() ? what() : std::string(what()) + ": " + m_cause; }

private:
    std::string m_cause;
};

// Any exception on one line: an Error with its cause, any other with its what().
inline std::string withCause(const std::exception& error)
{
    const auto* ours = dynamic_cast<const Error*>(&error);
    return ours ? ours->withCause() : error.what();
}

} // namespace core
