#pragma once

// How files that replace others are named while they are written. It uses standard C++ only, so
// that the launcher, the update service and the installer's custom actions all name them the same
// way and the clean-up of a later start recognises them all.

namespace platform {

// A temporary name is the target, this marker and random letters of the kind mkstemp picks.
inline constexpr char kTemporaryMarker[] = ".zltmp-";
inline constexpr int kTemporaryRandomLength = 6;
inline constexpr char kTemporaryRandomLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

} // namespace platform
