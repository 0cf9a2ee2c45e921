#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

// Binary deltas between two versions of a file, as zstd makes them with --patch-from: the new
// file compressed in one long window with the old one as its prefix, so that what is the same
// in both costs a few bytes.
namespace platform {

// Writes the delta that makes `to` out of `from` into sink. Throws core::Error naming what it
// could not read or compress. It is in launcher_delta_maker, with zstd's compressor, which the
// launcher and the update service do not link.
void makeDelta(const QString& from, const QString& to, const std::function<void(std::string_view)>& sink);

// The size of the file a delta makes, from its frame's header: none when the delta does not say.
// Throws core::Error for what is no delta.
std::optional<std::int64_t> deltaTargetSize(const QString& delta);

// Rebuilds into sink, piece by piece, the file that delta makes out of from, a file open for
// reading (mapped, never read whole onto the heap). Refuses, with core::Error, a delta that
// is damaged, made from another file, or would make more than maxBytes (-1: no limit). Its own
// memory is bounded by the delta's window, which covers the larger of the two files: about the
// rebuilt file's size.
void applyDelta(QFile& from, const QString& delta, std::int64_t maxBytes,
                const std::function<void(std::string_view)>& sink);

} // namespace platform
