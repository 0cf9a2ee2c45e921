#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

// Binary deltas between two versions of a file, as zstd makes them with --patch-from. The new file
// is compressed in one long window with the old one as its prefix, so that what is the same in
// both costs only a few bytes.
namespace platform {

// Writes the delta that makes `to` out of `from` into sink. Throws core::Error naming what it could
// not read or compress. It lives in launcher_delta_maker, with zstd's compressor, which the
// launcher and the update service do not link.
void makeDelta(const QString& from, const QString& to, const std::function<void(std::string_view)>& sink);

// The size of the file that a delta makes, read from its frame header, or nothing when the delta
// does not say. Throws core::Error when the file is not a delta.
std::optional<std::int64_t> deltaTargetSize(const QString& delta);

// Rebuilds into sink, piece by piece, the file that delta makes out of from, which is a file open
// for reading (mapped, never read whole onto the heap). Throws core::Error for a delta that is
// damaged, was made from another file, or would make more than maxBytes (-1 for no limit). The
// memory it uses is bounded by the delta's window, which covers the larger of the two files and
// so is about the size of the rebuilt file.
void applyDelta(QFile& from, const QString& delta, std::int64_t maxBytes,
                const std::function<void(std::string_view)>& sink);

} // namespace platform
