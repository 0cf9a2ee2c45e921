/*
 * Gives a window a common font and its labels a common text colour.
 */
#include "gui/WindowLook.h"

#include <QFont>
#include <QLabel>
#include <QPalette>

namespace gui {

void applyWindowLook(QWidget* window)
{
    QFont font(QStringLiteral("굴림체"));
    font.setPixelSize(13);
    window->setFont(font);
    // Only labels that already exist are found, at any depth, so setupUi() comes first.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor(66, 72, 80));
        label->setPalette(palette);
    }
}

} // namespace gui
