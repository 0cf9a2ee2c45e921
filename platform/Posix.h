#pragma once

// POSIX helpers in standard C++ only, the counterpart of Win32.h.

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace platform::posix {

// The system's own words for an errno value, as error messages give them. The counterpart of
// win32::systemMessageUtf8.
inline std::string systemMessage(int error)
{
    char buffer[256] = {};
    // This is the GNU strerror_r, which g++ always builds against. It returns the text, which may
    // or may not be in buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

// Closes the file descriptor it owns. A negative descriptor means that it owns nothing.
class Descriptor final
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (valid())
            ::close(m_fd);
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Writes until every byte is written, continuing with the rest after a short write. Returns false,
// with errno set, when the system takes no more.
inline bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

// Why a file of this kind is refused where only a regular file will do.
inline const char* notARegularFile(mode_t mode)
{
    return S_ISLNK(mode) ? "it is a symbolic link" : "it is not a regular file";
}

} // namespace platform::posix
