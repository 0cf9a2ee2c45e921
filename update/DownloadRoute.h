#pragma once

#include <string>

namespace update {

// How a downloaded program came: as the one an earlier start downloaded and kept, as the installed
// one patched by a delta that the list offered, or whole. When a kept program or a delta was tried
// and did not serve, the program came another way, and the failure says why.
struct DownloadRoute
{
    bool fromKept = false;
    std::string keptFailure;
    bool byDelta = false;
    std::string deltaFailure;

    bool operator==(const DownloadRoute&) const = default;
};

} // namespace update
