#pragma once

#include <cstddef>
#include <string_view>

namespace update {

// Reads the "key=value" lines of the small records that the launcher and the update service keep
// for themselves (ReleaseRecord.h, a download cut short). A CR before the LF is not part of the
// value. Hands each pair to visit(key, value). A line without '=' is skipped, and makes the
// function return false.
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
