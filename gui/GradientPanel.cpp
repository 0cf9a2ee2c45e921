#include "gui/GradientPanel.h"

#include <QLinearGradient>
#include <QPainter>

namespace gui {

GradientPanel::GradientPanel(QWidget* parent) : QWidget(parent) {}

void GradientPanel::paintEvent(QPaintEvent*)
{
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, Qt::white);
    fill.setColorAt(1, QColor(255, 204, 204));
    QPainter painter(this);
    painter.fillRect(rect(), fill);
}

} // namespace gui
