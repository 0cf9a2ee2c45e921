#pragma once

// What the HTTP client and the site's settings accept as a host, in standard C++ only.

#include <algorithm>
#include <string_view>

namespace platform {

// A host name or an IPv4 address (letters, digits, ".", "_", "-"), or an IPv6 address in
// brackets, so that nothing can be read by a resolver or in a URL as something else.
inline bool isHostName(std::string_view name)
{
    const auto allOf = [](std::string_view text, auto allowed) {
        return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.starts_with('[') && name.ends_with(']'))
        return allOf(name.substr(1, name.size() - 2), [&](char c) {
            return digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
        });
    return allOf(name, [&](char c) {
        return digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-';
    });
}

} // namespace platform
