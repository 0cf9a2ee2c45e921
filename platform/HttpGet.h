#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The caller decides how long to wait. A value of 0 means that we set no bound of our own.
struct HttpTimeouts
{
    std::chrono::milliseconds connect{}; // TCP and, for https, the TLS handshake; 0 keeps curl's own (300 s)
    std::chrono::milliseconds stall{};   // fails when no byte arrives for this long; 0 for no limit
};

// Bounds on what a peer can make us take, so that a peer that keeps sending, or sends just fast
// enough to dodge the stall time-out, cannot hold a transfer forever.
struct HttpLimits
{
    std::int64_t maxBodyBytes = -1;          // a larger body fails the transfer; -1 for no limit
    std::chrono::milliseconds deadline{0};   // for the whole transfer, connect included; 0 for none
    std::int64_t lowSpeedBytesPerSecond = 0; // a slower average over lowSpeedWindow fails; 0 for no floor
    std::chrono::seconds lowSpeedWindow{60}; // at least 1 s
};

struct HttpRequest
{
    std::string url;                  // http://host[:port]/path or https://host[:port]/path
    std::vector<std::string> headers; // "Name: value" lines sent after Host in this order, and no others
    HttpTimeouts timeouts;
    HttpLimits limits;
};

// Where an http:// or https:// URL connects to.
struct HttpOrigin
{
    std::string scheme; // "http" or "https"
    std::string host;   // as written, a name, an IPv4 address or a bracketed IPv6 address
    int port = 80;      // the scheme's default when the URL gives none

    int defaultPort() const;
    // "scheme://host", with ":port" when it is not the scheme's default.
    std::string url() const;
};

// Reads "http://host[:port]" or "https://host[:port]" with nothing after it, the same way that
// httpGet reads the start of every URL. Throws core::Error saying what is wrong.
HttpOrigin parseHttpOrigin(std::string_view text);

// Receives the body bytes as they arrive. It may throw (for example on a full disk) to fail the
// transfer.
using HttpBodySink = std::function<void(std::string_view chunk)>;

// What the head of a successful response says about its body.
struct HttpResponseHead
{
    long status = 0;             // 2xx, and 206 only when the request asked for a range
    std::int64_t announced = -1; // the body's size, or -1 when the server announces none
    // The validators of the content (RFC 9110) as the server writes them, or empty when it sends
    // none.
    std::string etag;
    std::string lastModified;
    // For a 206, where the body starts within the whole content, and the size of the whole (-1
    // when unknown).
    std::int64_t rangeStart = -1;
    std::int64_t rangeTotal = -1;
};

// Called once the headers of a successful response have arrived, before any byte of its body
// reaches the sink. It may throw to refuse the response.
using HttpBodyCheck = std::function<void(const HttpResponseHead& head)>;

// Called while the transfer waits (at least every ~50 ms, and at most every ~20 ms while data
// arrives), so that a GUI can keep painting. total is -1 while unknown. Return false to abort.
using HttpProgress = std::function<bool(std::int64_t received, std::int64_t total)>;

// Sends one GET on a new connection. It sends the request line with the URL's path exactly as
// written, Host, then the request's own header lines and nothing else. A header line that is not
// a single "Name: value" line, or that names Host, fails before connecting. Throws core::Error
// (curl's own message, "HTTP <status>", or the limit that was passed) on any failure. The sink may
// then have seen part of a body, so callers stream into a temporary file. Safe on any thread; the
// sink and progress run on the calling thread.
void httpGet(const HttpRequest& request, const HttpBodySink& sink, const HttpProgress& progress = {},
             const HttpBodyCheck& beforeBody = {});

} // namespace platform
