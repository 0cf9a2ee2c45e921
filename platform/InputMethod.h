#pragma once

#include <cstdint>

namespace platform {

// Puts the input method of a native top-level window into alphanumeric, half-width mode, as a
// field for IDs and passwords wants from a Korean input method that may be in Hangul mode. The
// user may switch back; nothing is locked. Does nothing where the window has no input context
// (a password field without an input method) or the system has no such mode.
void switchInputMethodToAlphanumeric(std::uintptr_t nativeWindow);

} // namespace platform
