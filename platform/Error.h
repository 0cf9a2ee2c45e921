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

private:
    std::string m_cause;
};

} // namespace platform
