#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testservers {

namespace detail {
class UniqueFd final
{
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return m_fd; }

private:
    int m_fd;
};
} // namespace detail

// What the server does on one connection once the request head has arrived.
struct HttpReply
{
    enum class Then {
        Close,      // Close after sending, which also ends a close-delimited body.
        StaySilent, // Keep the connection open and send nothing until the client leaves.
    };

    std::string bytes; // Written exactly as given: status line, headers, body, or any part of them.
    Then then = Then::Close;
};

// A scripted HTTP/1.x server on 127.0.0.1, on an ephemeral port, in a thread of its own.
// Connections are served one after another, and each is closed after its answer, so while one
// stays silent the next waits in the listen queue. The answer is the next queued reply if there
// is one, otherwise the route for the request's path, otherwise 404. Every request head is
// recorded byte for byte.
class HttpTestServer final
{
public:
    // Port 0 (the default) picks an ephemeral port. A fixed port is for tests that need port 80.
    explicit HttpTestServer(std::uint16_t port = 0);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string url(std::string_view path) const; // "http://127.0.0.1:<port>" + path

    // Each queued reply answers one connection, in order, whatever it asked for.
    void queueReply(HttpReply reply);

    // Routes, answered with "200 OK" and Content-Length. Files are read when requested, so they
    // may change between requests. serveReply answers its path with the same raw bytes every time.
    void serveFile(const std::string& path, const std::filesystem::path& file);
    // How a server answers "Range: bytes=N-".
    enum class Ranges {
        Honoured,        // the rest from N (206) when If-Range names the file's ETag, the whole file (200) otherwise
        None,            // always the whole file
        IgnoringIfRange, // the rest from N (206), whatever If-Range names
    };
    // Serves a file as a server that supports resuming, as ranges says. Its answers carry this
    // ETag (and a fixed Last-Modified).
    void serveRangedFile(const std::string& path, const std::filesystem::path& file, std::string etag,
                         Ranges ranges = Ranges::Honoured);
    void serveBody(const std::string& path, std::string body);
    void serveReply(const std::string& path, HttpReply reply);
    // Sends "HTTP/1.1 200 OK" without Content-Length, then a close-delimited body that never
    // ends: repeating bytes, as fast as the client reads, until it leaves.
    void serveEndless(const std::string& path);
    void removeRoute(const std::string& path);

    // Answers nothing at all. Every connection stays open and silent until its client leaves, and
    // queued replies and routes wait until this is switched off again.
    void setSilent(bool silent);
    // Waits this long after each request before answering, like a slow server.
    void setDelay(std::chrono::milliseconds delay);
    // Routed answers send their head and this many body bytes, then stay silent until the client
    // leaves. 0 sends the head only; std::nullopt (the default) sends everything.
    void setStallAfter(std::optional<std::size_t> bodyBytes);
    // Routed answers send their head and this many body bytes, then close the connection, like a
    // line that breaks. std::nullopt (the default) sends everything.
    void setCutAfter(std::optional<std::size_t> bodyBytes);
    // Routed answers go out one byte per interval, head included. This plays a peer that is too
    // slow for any transfer to finish but never goes quiet. 0 (the default) sends at full speed.
    void setDripInterval(std::chrono::milliseconds interval);

    // Request heads as received, oldest first. An empty string means the client left without
    // asking.
    std::vector<std::string> requests() const;
    // How many requests asked for this path, matched against the request target exactly as sent.
    std::size_t requestCount(const std::string& path) const;
    // The body bytes of routed files sent so far, over all connections.
    std::uint64_t fileBytesSent() const;

private:
    struct Route
    {
        std::optional<std::filesystem::path> file;
        std::optional<std::string> etag; // Sent with the file.
        Ranges ranges = Ranges::None;
        std::string body;
        std::optional<HttpReply> reply;
        bool endless = false;
    };

    void run();
    void serve(int client);
    enum class Wait {
        Ready,
        TimedOut,
        Stopping,
    };
    Wait waitFor(int fd, short events, int timeoutMs) const; // With fd -1, waits only for the clock or the stop.
    bool sendAll(int client, std::string_view bytes, std::chrono::milliseconds drip = {}) const;
    bool sendFile(int client, const std::filesystem::path& file, std::uintmax_t from,
                  std::optional<std::size_t> limit) const;
    void sendEndless(int client, std::chrono::milliseconds drip) const;
    void waitUntilClientLeaves(int client, int timeoutMs) const;

    detail::UniqueFd m_listener;
    detail::UniqueFd m_wakeRead;
    detail::UniqueFd m_wakeWrite;
    std::uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    std::deque<HttpReply> m_queue;
    std::map<std::string, Route> m_routes;
    bool m_silent = false;
    std::chrono::milliseconds m_delay{0};
    std::optional<std::size_t> m_stallAfter;
    std::optional<std::size_t> m_cutAfter;
    mutable std::uint64_t m_fileBytesSent = 0;
    std::chrono::milliseconds m_drip{0};
    std::vector<std::string> m_requests;
    std::map<std::string, std::size_t> m_counts;

    std::thread m_thread;
};

// A loopback port that was bound and released again, so that connecting to it is refused.
std::uint16_t refusedPort();

} // namespace testservers
