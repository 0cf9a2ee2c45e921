/*
 * Reads until the source ends or one byte more than maxBytes has come, doubling a full buffer.
 */
#include "platform/ReadUpTo.h"

#include <algorithm>

namespace platform {

std::string readUpTo(std::size_t sizeNow, std::size_t maxBytes,
                     const std::function<std::size_t(char* data, std::size_t n)>& readSome)
{
    std::string bytes(std::min(sizeNow, maxBytes) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have > maxBytes)
                break;
            // With sizeNow 4 and maxBytes 10 the buffer goes 5, 10, 11, and a full 11 ends the
            // loop.
            bytes.resize(std::min(2 * have, maxBytes + 1));
        }
        const std::size_t n = readSome(bytes.data() + have, bytes.size() - have);
        if (n == 0)
            break;
        have += n;
    }
    bytes.resize(have);
    return bytes;
}

} // namespace platform
