#include "platform/LocalPipe.h"

#include "core/Error.h"
#include "platform/Posix.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace platform {

namespace {

std::string reason()
{
    return posix::systemMessage(errno);
}

// Waits until fd has events. Returns false when the deadline comes first.
bool waitFor(int fd, short events, Deadline deadline)
{
    for (;;) {
        pollfd one{fd, events, 0};
        const int ready = ::poll(&one, 1, millisecondsUntil(deadline));
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR)
            throw core::Error("The pipe broke: " + reason());
    }
}

sockaddr_un addressOf(const QString& name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name);
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof(address.sun_path))
        throw core::Error("No pipe can be called " + name.toStdString());
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    return address;
}

} // namespace

struct PipeConnection::Native
{
    posix::Descriptor socket;
};

PipeConnection::PipeConnection(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

PipeConnection::~PipeConnection() = default;

std::optional<std::string> PipeConnection::read(std::size_t maxBytes, Deadline deadline)
{
    std::string bytes(maxBytes, '\0');
    for (;;) {
        if (!waitFor(m_native->socket.get(), POLLIN, deadline))
            return std::nullopt;
        const ssize_t got = ::recv(m_native->socket.get(), bytes.data(), bytes.size(), 0);
        if (got >= 0) {
            bytes.resize(std::size_t(got));
            return bytes;
        }
        if (errno != EINTR && errno != EAGAIN)
            throw core::Error("The pipe broke: " + reason());
    }
}

void PipeConnection::write(std::string_view bytes, Deadline deadline)
{
    while (!bytes.empty()) {
        if (!waitFor(m_native->socket.get(), POLLOUT, deadline))
            throw core::Error("The pipe did not take what was sent in time");
        const ssize_t sent = ::send(m_native->socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            bytes.remove_prefix(std::size_t(sent));
        else if (errno != EINTR && errno != EAGAIN)
            throw core::Error("The pipe broke: " + reason());
    }
}

std::uint32_t PipeConnection::serverProcessId() const
{
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(m_native->socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return 0;
    return std::uint32_t(peer.pid);
}

std::unique_ptr<PipeConnection> connectToPipe(const QString& name, Deadline deadline)
{
    const sockaddr_un address = addressOf(name);
    posix::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid())
        throw core::Error("Cannot open a pipe: " + reason());
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN)
            throw core::Error("Nobody serves the pipe " + name.toStdString() + ": " + reason());
        if (!waitFor(socket.get(), POLLOUT, deadline))
            throw core::Error("The pipe " + name.toStdString() + " did not answer in time");
        int error = 0;
        socklen_t size = sizeof(error);
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            throw core::Error("Nobody serves the pipe " + name.toStdString() + ": " + posix::systemMessage(error));
    }
    return std::make_unique<PipeConnection>(std::make_unique<PipeConnection::Native>(std::move(socket)));
}

// The constructor fills this by position, so the order of the fields matters. The path is kept for
// the destructor to unlink, since a file left behind would make the next bind() fail.
struct PipeServer::Native
{
    posix::Descriptor listening;
    posix::Descriptor wakeRead;
    posix::Descriptor wakeWrite;
    QByteArray path;
    std::atomic<bool> stopped = false;
};

PipeServer::PipeServer(const QString& name)
{
    const sockaddr_un address = addressOf(name);
    posix::Descriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listening.valid())
        throw core::Error("Cannot open a pipe: " + reason());
    // bind() refuses a name that already exists, because whoever made it first is not us.
    if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listening.get(), 16) != 0)
        throw core::Error("Cannot serve the pipe " + name.toStdString() + ": " + reason());
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw core::Error("Cannot serve the pipe " + name.toStdString() + ": " + reason());
    m_native.reset(new Native{std::move(listening), posix::Descriptor(wake[0]), posix::Descriptor(wake[1]),
                              QFile::encodeName(name), false});
}

PipeServer::~PipeServer()
{
    ::unlink(m_native->path.constData());
}

std::unique_ptr<PipeConnection> PipeServer::accept()
{
    while (!m_native->stopped) {
        pollfd both[2] = {{m_native->listening.get(), POLLIN, 0}, {m_native->wakeRead.get(), POLLIN, 0}};
        if (::poll(both, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw core::Error("The pipe broke: " + reason());
        }
        if (m_native->stopped)
            break;
        posix::Descriptor caller(::accept4(m_native->listening.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (caller.valid())
            return std::make_unique<PipeConnection>(std::make_unique<PipeConnection::Native>(std::move(caller)));
    }
    return nullptr;
}

void PipeServer::stop()
{
    // The flag must be set before the byte is written, or accept() could wake, find it unset and
    // go on. The byte is never read, so the wake pipe stays readable and later polls return at
    // once too.
    m_native->stopped = true;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_native->wakeWrite.get(), &wake, 1);
}

} // namespace platform
