#pragma once

#include <string>

namespace update {

// How a downloaded program came: the one an earlier start downloaded and kept, made out of the
// installed one by a delta the list offered, or whole; and why a kept program or a delta that was
// tried did not serve (the program then came another way).
struct DownloadRoute
{
    bool fromKept = false;
    std::string keptFailure;
    bool byDelta = false;
    std::string deltaFailure;

    bool operator==(const DownloadRoute&) const = default;
};

} // namespace update
