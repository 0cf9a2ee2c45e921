#pragma once

// Standard C++ alone: how the files that replace others are named while they are written, for the
// launcher, the update service and the installer's custom actions alike, so that the clean-up of a
// later start knows them all.

namespace platform {

// The target, this marker and random letters, mkstemp's.
inline constexpr char kTemporaryMarker[] = ".zltmp-";
inline constexpr int kTemporaryRandomLength = 6;
inline constexpr char kTemporaryRandomLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// What is kept on purpose to go on with later, a download cut short and what it is, ends in one
// of these in place of the random letters; the clean-up takes it only once it is a day old.
inline constexpr char kKeptPartEnd[] = "kept00";
inline constexpr char kKeptRecordEnd[] = "kept01";
inline constexpr int kKeptForHours = 24;

} // namespace platform
