#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// The part of readSmallFile (SmallFile.h) that both systems share, once the file is open: the
// whole file, in a buffer sized for what it holds now. It may grow while we read: the result is
// then one byte longer than maxBytes, which tells. readSome fills up to n bytes, returns how many,
// 0 at the end.
std::string readUpTo(std::size_t sizeNow, std::size_t maxBytes,
                     const std::function<std::size_t(char* data, std::size_t n)>& readSome);

} // namespace platform
