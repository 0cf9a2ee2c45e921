#pragma once

class QWidget;

namespace gui {

// Gives a window the look that all the launcher's windows share: GulimChe at 13 pixels throughout,
// with labels in slate grey. Call it once the window's controls exist.
void applyWindowLook(QWidget* window);

} // namespace gui
