#include "platform/InputMethod.h"

#include <windows.h>

#include <imm.h>

namespace platform {

void switchInputMethodToAlphanumeric(std::uintptr_t nativeWindow)
{
    const auto window = reinterpret_cast<HWND>(nativeWindow);
    const HIMC context = ImmGetContext(window);
    if (!context)
        return;
    DWORD conversion = 0;
    DWORD sentence = 0;
    // Full-shape letters are no more valid in an ID than Hangul is. The other modes are left as the
    // user set them.
    if (ImmGetConversionStatus(context, &conversion, &sentence) &&
        (conversion & (IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE)))
        ImmSetConversionStatus(context, conversion & ~DWORD(IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE), sentence);
    ImmReleaseContext(window, context);
}

} // namespace platform
