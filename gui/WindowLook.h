#pragma once

class QWidget;

namespace gui {

// The look the launcher's windows share: GulimChe at 13 pixels throughout, labels in slate grey.
// Set on the window once its controls exist.
void applyWindowLook(QWidget* window);

} // namespace gui
