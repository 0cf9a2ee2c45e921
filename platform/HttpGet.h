#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// How long to wait is for the caller to say: 0 sets no bound of ours.
struct HttpTimeouts
{
    std::chrono::milliseconds connect{}; // TCP and, for https, the TLS handshake; 0: curl's own (300 s)
    std::chrono::milliseconds stall{};   // no byte received for this long = failure; 0: none
};

// Bounds on what a peer may make us take; a peer that keeps sending, or sends slowly enough
// to dodge the stall time-out, cannot hold a transfer forever.
struct HttpLimits
{
    std::int64_t maxBodyBytes = -1;          // a body larger than this fails the transfer; -1: no limit
    std::chrono::milliseconds deadline{0};   // the whole transfer, connect included; 0: none
    std::int64_t lowSpeedBytesPerSecond = 0; // slower than this, on average over lowSpeedWindow, fails; 0: no floor
    std::chrono::seconds lowSpeedWindow{60}; // at least 1 s
};

struct HttpRequest
{
    std::string url;                  // http://host[:port]/path or https://host[:port]/path
    std::vector<std::string> headers; // "Name: value" lines sent after Host, in this order; no others are sent
    HttpTimeouts timeouts;
    HttpLimits limits;
};

// Where an http:// or https:// URL connects to.
struct HttpOrigin
{
    std::string scheme; // "http" or "https"
    std::string host;   // as written: a name, an IPv4 address or a bracketed IPv6 address
    int port = 80;      // the scheme's own when the URL gives none

    int defaultPort() const;
    // "scheme://host", with ":port" when it is not the scheme's own.
    std::string url() const;
};

// "http://host[:port]" or "https://host[:port]" and nothing more, read as httpGet reads the start
// of every URL. Throws core::Error saying what is wrong.
HttpOrigin parseHttpOrigin(std::string_view text);

// Body bytes as they arrive; may throw (e.g. disk full) to fail the transfer.
using HttpBodySink = std::function<void(std::string_view chunk)>;

// What a successful response's head says of its body.
struct HttpResponseHead
{
    long status = 0;             // 2xx; 206 only where the request asked for a range
    std::int64_t announced = -1; // the body's size; -1 when the server announces none
    // The validators of what is sent (RFC 9110), as the server writes them; empty when it sends none.
    std::string etag;
    std::string lastModified;
    // For a 206: where in the whole the body starts, and the whole's size (-1 when unknown).
    std::int64_t rangeStart = -1;
    std::int64_t rangeTotal = -1;
};

// Called once a successful response's headers are in, before any byte of its body reaches the
// sink; may throw to refuse it.
using HttpBodyCheck = std::function<void(const HttpResponseHead& head)>;

// Called while the transfer waits (at least every ~50 ms, and after data arrives at most every
// ~20 ms), so a GUI can keep painting; total is -1 while unknown. Return false to abort.
using HttpProgress = std::function<bool(std::int64_t received, std::int64_t total)>;

// One GET on a new connection: the request line with the URL's path exactly as written, Host,
// then the request's own header lines and nothing else (a line that is not one "Name: value"
// line, or that names Host, fails before connecting). Throws core::Error (curl's own
// message, "HTTP <status>", or the limit that was passed) on any failure; the sink may then
// have seen part of a body, so callers stream into a temporary file. Safe on any thread; the
// sink and progress run on the calling one.
void httpGet(const HttpRequest& request, const HttpBodySink& sink, const HttpProgress& progress = {},
             const HttpBodyCheck& beforeBody = {});

} // namespace platform
