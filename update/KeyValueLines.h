#pragma once

#include <cstddef>
#include <string_view>

namespace update {

// The "key=value" lines of the small records the launcher and the update service keep for
// themselves (ReleaseRecord.h, a download cut short), a CR before the LF no part of the value.
// Hands each to visit(key, value); returns false when a line holds no '=', which is passed over.
template <typename Visit> bool forEachKeyValue(std::string_view text, Visit&& visit)
{
    bool allPairs = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            allPairs = false;
            continue;
        }
        visit(line.substr(0, equals), line.substr(equals + 1));
    }
    return allPairs;
}

} // namespace update
