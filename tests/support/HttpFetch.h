#pragma once

#include "core/Error.h"
#include "platform/HttpGet.h"

#include <optional>
#include <string>

struct HttpOutcome
{
    std::optional<std::string> error; // Set when httpGet threw.
    std::string delivered;            // Everything the sink received, whether it succeeded or not.
};

inline HttpOutcome fetch(const platform::HttpRequest& request, const platform::HttpProgress& progress = {})
{
    HttpOutcome outcome;
    try {
        platform::httpGet(
            request, [&](std::string_view chunk) { outcome.delivered.append(chunk); }, progress);
    } catch (const core::Error& error) {
        outcome.error = error.what();
    }
    return outcome;
}

// For tests that do not test a time-out: the site's defaults, which never run out on loopback.
inline constexpr platform::HttpTimeouts kTestTimeouts{std::chrono::seconds(5), std::chrono::seconds(15)};

// A GET without extra header lines from the caller.
inline HttpOutcome fetch(const std::string& url, platform::HttpTimeouts timeouts = kTestTimeouts,
                         const platform::HttpProgress& progress = {})
{
    return fetch(platform::HttpRequest{url, {}, timeouts, {}}, progress);
}

// Bytes that differ from their neighbours, so that a lost, doubled or reordered piece shows.
inline std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    return bytes;
}
