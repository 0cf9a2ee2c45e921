#pragma once

#include <cstdint>

namespace platform {

// Puts the input method of a native top-level window into alphanumeric, half-width mode, which a
// field for IDs and passwords needs when a Korean input method may be in Hangul mode. The user may
// switch back, because nothing is locked. Does nothing where the window has no input context (a
// password field without an input method) or the system has no such mode.
void switchInputMethodToAlphanumeric(std::uintptr_t nativeWindow);

} // namespace platform
