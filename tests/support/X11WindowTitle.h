#pragma once

#include <QString>

#include <X11/Xlib.h>

// The window's UTF-8 title (_NET_WM_NAME), as Qt sets it, or an empty string when it has none.
QString x11WindowTitle(Display* display, Window window);
