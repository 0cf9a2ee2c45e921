/*
 * Runs a small HTTP server on the loopback address in a thread of its own, and lets a test decide
 * how each answer behaves: whole, partial, slow, stalled, cut off or absent. The test's calls only
 * change state under m_mutex. The thread accepts one client at a time, and serve takes a copy of
 * that state once the request head has been read, then answers from the copy. Waits go through
 * waitFor, which also watches a pipe that the destructor writes to, so a stop can interrupt them.
 * Every answer closes its connection, so a connection carries one request.
 */
#include "servers/http/HttpTestServer.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace testservers {

namespace detail {

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
UniqueFd::UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

// The swap hands the old descriptor to the other object, which closes it when it is destroyed. For
// a temporary, as in the constructor of HttpTestServer, that is at the end of the statement.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    std::swap(m_fd, other.m_fd);
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace detail

namespace {

using detail::UniqueFd;

// Reading stops once this is reached, but the last piece may go past it: 65535 bytes plus a full
// buffer of 4096 give 69631.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
// After the answer the client gets this long to hang up before we do, so that our close is a
// clean FIN after everything was read rather than a reset.
constexpr int kLingerMs = 2000;

// Call it right after the failed call, before anything else can overwrite errno.
[[noreturn]] void throwErrno(const char* call)
{
    throw std::system_error(errno, std::generic_category(), call);
}

// The port goes in and comes out: 0 lets the system choose a free one, and the caller's variable
// then holds the number chosen. The socket is bound but not yet listening.
UniqueFd loopbackSocket(std::uint16_t& port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        throwErrno("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Lets a test bind a fixed port again while old connections on it are still in TIME_WAIT.
    const int reuse = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        throwErrno("setsockopt");
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throwErrno("bind");
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throwErrno("getsockname");
    port = ntohs(address.sin_port);
    return fd;
}

// Takes what stands between the first two blanks. For "GET /a HTTP/1.1" these are at 3 and 6,
// which gives "/a". A head without a blank gives an empty target, which is still recorded and
// counted.
std::string requestTarget(const std::string& head)
{
    const std::size_t first = head.find(' ');
    if (first == std::string::npos)
        return {};
    const std::size_t second = head.find_first_of(" \r\n", first + 1);
    return head.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

constexpr std::size_t kEndlessBlockBytes = 64 * 1024;

// The file is read whole and shortened afterwards. A file that cannot be opened gives an empty
// string.
std::string readFile(const std::filesystem::path& file, std::optional<std::size_t> limit)
{
    std::ifstream in(file, std::ios::binary);
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (limit && content.size() > *limit)
        content.resize(*limit);
    return content;
}

// The value of a request header, or nothing when the request has no such header.
std::optional<std::string> requestHeader(const std::string& head, std::string_view name)
{
    // The search begins at the first line end, so the request line is never taken for a header.
    for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        const std::size_t end = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        // The name must start the line and be followed at once by the colon, so a search for
        // "Range" does not match "If-Range".
        if (line.size() > name.size() + 1 && line[name.size()] == ':' &&
            std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            const std::size_t value = line.find_first_not_of(' ', name.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return std::nullopt;
}

// The head must end with its empty line, as serve inserts further headers just before the last two
// characters.
std::string okHead(std::uintmax_t length)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

} // namespace

// The thread starts last, because run uses the listener and the pipe at once. As the socket
// listens before the constructor returns, a client may connect right away, even if the thread has
// not reached accept yet.
HttpTestServer::HttpTestServer(std::uint16_t port)
{
    m_port = port;
    m_listener = loopbackSocket(m_port);
    if (::listen(m_listener.get(), 64) != 0)
        throwErrno("listen");
    std::array<int, 2> pipeEnds{};
    if (::pipe2(pipeEnds.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        throwErrno("pipe2");
    m_wakeRead = UniqueFd(pipeEnds[0]);
    m_wakeWrite = UniqueFd(pipeEnds[1]);
    m_thread = std::thread([this] { run(); });
}

HttpTestServer::~HttpTestServer()
{
    // The byte stays in the pipe, so every later wait sees the stop at once.
    const char stop = 's';
    if (::write(m_wakeWrite.get(), &stop, 1) != 1)
        std::terminate(); // Otherwise the thread could never be joined.
    // The members that the thread uses are destroyed only after this, when it has ended.
    m_thread.join();
}

std::string HttpTestServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

// A queued reply is used once, in order, and goes to the next request whatever its path. It comes
// before any route.
void HttpTestServer::queueReply(HttpReply reply)
{
    const std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(reply));
}

// Without an etag the answer has no ETag header, and a Range header of the client is ignored.
void HttpTestServer::serveFile(const std::string& path, const std::filesystem::path& file)
{
    const std::lock_guard lock(m_mutex);
    m_routes[path] = Route{file, {}, Ranges::None, {}, {}, false};
}

// The etag is sent with each answer for the file. The ranges value decides whether a Range header
// counts always, only with a matching If-Range, or not at all.
void HttpTestServer::serveRangedFile(const std::string& path, const std::filesystem::path& file, std::string etag,
                                     Ranges ranges)
{
    const std::lock_guard lock(m_mutex);
    m_routes[path] = Route{file, std::move(etag), ranges, {}, {}, false};
}

void HttpTestServer::serveBody(const std::string& path, std::string body)
{
    const std::lock_guard lock(m_mutex);
    m_routes[path] = Route{{}, {}, Ranges::None, std::move(body), {}, false};
}

void HttpTestServer::serveReply(const std::string& path, HttpReply reply)
{
    const std::lock_guard lock(m_mutex);
    m_routes[path] = Route{{}, {}, Ranges::None, {}, std::move(reply), false};
}

void HttpTestServer::serveEndless(const std::string& path)
{
    const std::lock_guard lock(m_mutex);
    m_routes[path] = Route{{}, {}, Ranges::None, {}, {}, true};
}

// A request that is already being answered goes on, since serve works on its own copy of the
// route.
void HttpTestServer::removeRoute(const std::string& path)
{
    const std::lock_guard lock(m_mutex);
    m_routes.erase(path);
}

// Like the other settings, this counts for requests whose head is read from now on. An answer
// under way keeps the values it began with.
void HttpTestServer::setSilent(bool silent)
{
    const std::lock_guard lock(m_mutex);
    m_silent = silent;
}

void HttpTestServer::setDelay(std::chrono::milliseconds delay)
{
    const std::lock_guard lock(m_mutex);
    m_delay = delay;
}

// The head still announces the full length, so the client waits for bytes that do not come while
// the connection stays open.
void HttpTestServer::setStallAfter(std::optional<std::size_t> bodyBytes)
{
    const std::lock_guard lock(m_mutex);
    m_stallAfter = bodyBytes;
}

// For a file, the connection is closed after this many bytes although the head announced more. It
// wins over a stall that is set as well.
void HttpTestServer::setCutAfter(std::optional<std::size_t> bodyBytes)
{
    const std::lock_guard lock(m_mutex);
    m_cutAfter = bodyBytes;
}

// Counts what sendFile has handed to the socket. Heads, fixed bodies and files sent in drips are
// not part of it.
std::uint64_t HttpTestServer::fileBytesSent() const
{
    const std::lock_guard lock(m_mutex);
    return m_fileBytesSent;
}

void HttpTestServer::setDripInterval(std::chrono::milliseconds interval)
{
    const std::lock_guard lock(m_mutex);
    m_drip = interval;
}

std::vector<std::string> HttpTestServer::requests() const
{
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

// The path must equal the request target exactly, with its query if it has one.
std::size_t HttpTestServer::requestCount(const std::string& path) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_counts.find(path);
    return found == m_counts.end() ? 0 : found->second;
}

// Waits for the descriptor, the time limit or the stop, whichever comes first. A descriptor of -1
// makes it a sleep that a stop can cut short, and a limit of -1 waits without end. A signal starts
// the full time again.
HttpTestServer::Wait HttpTestServer::waitFor(int fd, short events, int timeoutMs) const
{
    for (;;) {
        std::array<pollfd, 2> fds{};
        fds[0] = pollfd{m_wakeRead.get(), POLLIN, 0};
        fds[1] = pollfd{fd, events, 0};
        const int ready = ::poll(fds.data(), fd >= 0 ? 2 : 1, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("poll");
        }
        // The stop is looked at first, so it wins even when the client is ready too.
        if (fds[0].revents != 0)
            return Wait::Stopping;
        if (ready == 0)
            return Wait::TimedOut;
        // Ready also covers a hang-up or an error on the descriptor. The caller learns of it from
        // its next recv or send.
        return Wait::Ready;
    }
}

void HttpTestServer::run()
{
    // sendfile has no MSG_NOSIGNAL, so SIGPIPE is blocked. A client that leaves mid-file then
    // causes an EPIPE here instead of ending the test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    try {
        for (;;) {
            if (waitFor(m_listener.get(), POLLIN, -1) == Wait::Stopping)
                return;
            // The client's socket does not block, so a full or empty buffer gives EAGAIN and the
            // wait happens in waitFor, where a stop is seen.
            const int accepted = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (accepted < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                    continue;
                throwErrno("accept4");
            }
            // The next client waits in the listen queue until this returns, so a silent or endless
            // answer holds up the others.
            serve(accepted);
        }
    } catch (const std::exception&) {
        // A broken test server must not take the test process down from its own thread. The
        // test then sees refused or silent connections and fails on its own terms.
    }
}

void HttpTestServer::serve(int accepted)
{
    // Closes the connection on every way out of this method, exceptions included.
    const UniqueFd client(accepted);

    std::string head;
    std::array<char, 4096> buffer{};
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
        if (waitFor(client.get(), POLLIN, -1) == Wait::Stopping)
            return;
        const ssize_t got = ::recv(client.get(), buffer.data(), buffer.size(), 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // A client that leaves early ends the reading, and what has arrived is still recorded as a
        // request.
        if (got <= 0)
            break;
        head.append(buffer.data(), static_cast<std::size_t>(got));
    }

    const std::string target = requestTarget(head);
    std::optional<HttpReply> reply;
    std::optional<Route> route;
    std::chrono::milliseconds delay{0};
    std::optional<std::size_t> stallAfter;
    std::optional<std::size_t> cutAfter;
    std::chrono::milliseconds drip{0};
    bool silent = false;
    {
        // The lock covers only the copying. Sending happens without it, so the test can change
        // settings meanwhile, and sendFile can take the same mutex for its count.
        const std::lock_guard lock(m_mutex);
        m_requests.push_back(head);
        ++m_counts[target];
        silent = m_silent;
        // A silent server leaves the queue as it is, so the replies are still there when it speaks
        // again.
        if (!silent && !m_queue.empty()) {
            reply = std::move(m_queue.front());
            m_queue.pop_front();
        } else if (const auto found = m_routes.find(target); !silent && found != m_routes.end()) {
            route = found->second;
            if (route->reply)
                reply = route->reply;
        }
        delay = m_delay;
        stallAfter = m_stallAfter;
        cutAfter = m_cutAfter;
        drip = m_drip;
    }

    if (silent) {
        waitUntilClientLeaves(client.get(), -1);
        return;
    }
    if (delay.count() > 0 && waitFor(-1, 0, static_cast<int>(delay.count())) == Wait::Stopping)
        return;

    bool staySilent = false;
    if (reply) {
        // The drip applies to a reply that belongs to a route. A queued one is sent without
        // pauses.
        if (!sendAll(client.get(), reply->bytes, route ? drip : std::chrono::milliseconds(0)))
            return;
        staySilent = reply->then == HttpReply::Then::StaySilent;
    } else if (route && route->endless) {
        sendEndless(client.get(), drip);
        return;
    } else if (route && route->file) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(*route->file, error);
        if (error) {
            if (!sendAll(client.get(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"))
                return;
        } else {
            // Send the rest of the file from where the client asks, if it still has the same file;
            // otherwise send the whole file.
            std::uintmax_t from = 0;
            std::string answer = okHead(size);
            if (route->etag) {
                const std::optional<std::string> range = requestHeader(head, "Range");
                std::uintmax_t asked = 0;
                const bool rangeHonoured =
                    route->ranges == Ranges::IgnoringIfRange ||
                    (route->ranges == Ranges::Honoured && requestHeader(head, "If-Range") == *route->etag);
                // Only an open-ended range is honoured. With "bytes=500-" and a file of 1000
                // bytes, the digits between offset 6 and the dash give 500, and the answer names
                // bytes 500-999/1000 with a length of 500. A start at or past the end gets the
                // whole file with 200, which also keeps size - 1 from wrapping for an empty file.
                if (rangeHonoured && range && range->starts_with("bytes=") && range->ends_with('-') &&
                    std::from_chars(range->data() + 6, range->data() + range->size() - 1, asked).ec == std::errc() &&
                    asked < size) {
                    from = asked;
                    answer = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                             std::to_string(size - 1) + "/" + std::to_string(size) +
                             "\r\nContent-Length: " + std::to_string(size - from) + "\r\nConnection: close\r\n\r\n";
                }
                // Goes in before the empty line that ends the head, so the new lines are still
                // headers.
                answer.insert(answer.size() - 2,
                              "ETag: " + *route->etag + "\r\nLast-Modified: Sun, 03 Jan 2027 09:00:00 GMT\r\n");
            }
            const std::optional<std::size_t> limit = cutAfter ? cutAfter : stallAfter;
            const bool sent = drip.count() > 0
                                  ? sendAll(client.get(), answer + readFile(*route->file, limit).substr(from), drip)
                                  : sendAll(client.get(), answer) && sendFile(client.get(), *route->file, from, limit);
            if (!sent)
                return;
            staySilent = stallAfter.has_value() && !cutAfter;
        }
    } else if (route) {
        std::string_view body(route->body);
        // The length below is taken from the full body. With a body of 10 bytes and a stall after
        // 4, the head says 10 and 4 are sent.
        if (stallAfter)
            body = body.substr(0, *stallAfter);
        if (!sendAll(client.get(), okHead(route->body.size()) + std::string(body), drip))
            return;
        staySilent = stallAfter.has_value();
    } else {
        if (!sendAll(client.get(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"))
            return;
    }

    if (staySilent) {
        waitUntilClientLeaves(client.get(), -1);
        return;
    }
    ::shutdown(client.get(), SHUT_WR); // A failure here only means that the client is already gone.
    // The client has seen our end of data by now. Reading on takes in whatever it still sends
    // before the socket is closed.
    waitUntilClientLeaves(client.get(), kLingerMs);
}

// Returns true only when every byte was handed to the socket. False means that the client has gone
// or the server is stopping, and callers then give up the connection.
bool HttpTestServer::sendAll(int client, std::string_view bytes, std::chrono::milliseconds drip) const
{
    while (!bytes.empty()) {
        const std::size_t piece = drip.count() > 0 ? 1 : bytes.size();
        const ssize_t sent = ::send(client, bytes.data(), piece, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return false;
            if (waitFor(client, POLLOUT, -1) == Wait::Stopping)
                return false;
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        // There is no pause after the last byte: three bytes at 10 ms take two pauses, about 20
        // ms.
        if (drip.count() > 0 && !bytes.empty() && waitFor(-1, 0, static_cast<int>(drip.count())) == Wait::Stopping)
            return false;
    }
    return true;
}

// The head has no Content-Length, so for the client the body ends only with the connection.
void HttpTestServer::sendEndless(int client, std::chrono::milliseconds drip) const
{
    if (!sendAll(client, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", drip))
        return;
    // The letters start again with each block. As 65536 is no multiple of 26, a block ends with
    // 'p' and the next begins with 'a'.
    std::string block(kEndlessBlockBytes, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>('a' + i % 26);
    // Each block first waits for room to send, which is also where a stopping server notices the
    // stop.
    for (;;) {
        if (waitFor(client, POLLOUT, -1) != Wait::Ready || !sendAll(client, block, drip))
            return;
    }
}

bool HttpTestServer::sendFile(int client, const std::filesystem::path& file, std::uintmax_t from,
                              std::optional<std::size_t> limit) const
{
    const UniqueFd source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0)
        return false;
    // The start must not lie past the end, or the subtraction would wrap. serve passes 0 or a
    // value below the size.
    std::size_t left = static_cast<std::size_t>(std::filesystem::file_size(file) - from);
    if (limit)
        left = std::min(left, *limit);
    // sendfile moves this offset on by itself, so after a partial send the loop only has to lower
    // what is left.
    off_t offset = off_t(from);
    while (left > 0) {
        const ssize_t sent = ::sendfile(client, source.get(), &offset, left);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return false;
            if (waitFor(client, POLLOUT, -1) == Wait::Stopping)
                return false;
            continue;
        }
        if (sent == 0)
            return false; // The file shrank while we were sending it.
        left -= static_cast<std::size_t>(sent);
        // Counted after each piece, so a test can follow a transfer that is still running. The
        // lock is released before the next wait.
        const std::lock_guard lock(m_mutex);
        m_fileBytesSent += std::uint64_t(sent);
    }
    return true;
}

// Throws away what the client sends until it closes, fails, or is quiet for the given time. Each
// arrival starts that time anew.
void HttpTestServer::waitUntilClientLeaves(int client, int timeoutMs) const
{
    std::array<char, 4096> buffer{};
    for (;;) {
        if (waitFor(client, POLLIN, timeoutMs) != Wait::Ready)
            return;
        const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return;
    }
}

std::uint16_t refusedPort()
{
    // Zero asks for a free port, and the call below replaces it with the number chosen.
    std::uint16_t port = 0;
    loopbackSocket(port); // Bound, never listening, and closed on return.
    return port;
}

} // namespace testservers
