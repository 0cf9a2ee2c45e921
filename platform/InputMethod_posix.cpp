#include "platform/InputMethod.h"

namespace platform {

// X11's input methods (ibus, fcitx) keep their mode to themselves, and no program may set it.
void switchInputMethodToAlphanumeric(std::uintptr_t) {}

} // namespace platform
