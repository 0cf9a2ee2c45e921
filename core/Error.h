#pragma once

#include <stdexcept>
#include <string>

// This header uses standard C++ only, so that the installer's custom actions can throw and catch
// Error too.
namespace core {

// The exception that every part of the launcher, the update service and the installer's custom
// actions throws when it cannot do what it was asked, for example when a library or system call,
// a peer's answer, a file or a check fails. what() says in UTF-8 what failed; the windows decide
// what the user sees.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    // Our own message, with the underlying failure kept for the support log.
    Error(const std::string& message, std::string cause) : std::runtime_error(message), m_cause(std::move(cause)) {}

    // The underlying failure, or empty when what() says everything.
    const std::string& cause() const { return m_cause; }
    // The message followed by its cause on one line, for places where an error is passed on as
    // text, such as a reason in a log or the update service's answer.
    std::string withCause() const { return m_cause.empty() ? what() : std::string(what()) + ": " + m_cause; }

private:
    std::string m_cause;
};

// Puts any exception on one line. An Error includes its cause; any other exception gives its
// what().
inline std::string withCause(const std::exception& error)
{
    const auto* ours = dynamic_cast<const Error*>(&error);
    return ours ? ours->withCause() : error.what();
}

} // namespace core
