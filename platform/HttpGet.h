#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

struct HttpTimeouts
{
    std::chrono::milliseconds connect{5000}; // TCP and, for https, the TLS handshake
    std::chrono::milliseconds stall{15000};  // no byte received for this long = failure
};

// Body bytes as they arrive; may throw (e.g. disk full) to fail the transfer.
using HttpBodySink = std::function<void(std::string_view chunk)>;

// Called while the transfer waits (at least every ~50 ms, and after data arrives at most every
// ~20 ms), so a GUI can keep painting; total is -1 while unknown. Return false to abort.
using HttpProgress = std::function<bool(std::int64_t received, std::int64_t total)>;

// One GET of http://host[:port]/path or https://host[:port]/path on a new connection, with
// exactly the request line and the four headers update servers have always seen from us.
// Throws platform::Error (curl's own message, or "HTTP <status>") on any failure; the sink may
// then have seen part of a body, so callers stream into a temporary file.
void httpGet(const std::string& url, const HttpTimeouts& timeouts, const HttpBodySink& sink,
             const HttpProgress& progress = {});

} // namespace platform
