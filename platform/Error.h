#pragma once

#include <stdexcept>

namespace platform {

// Failure of a library or operating-system call. what() carries the library's own
// message as UTF-8; the window layer decides what the user sees.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace platform
