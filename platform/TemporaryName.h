#pragma once

// Standard C++ alone: how the files that replace others are named while they are written, for the
// launcher, the update service and the installer's custom actions alike, so that the clean-up of a
// later start knows them all.

namespace platform {

// The target, this marker and random letters of the kind mkstemp picks.
inline constexpr char kTemporaryMarker[] = ".zltmp-";
inline constexpr int kTemporaryRandomLength = 6;
inline constexpr char kTemporaryRandomLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

} // namespace platform
