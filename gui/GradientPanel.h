#pragma once

#include <QColor>
#include <QWidget>

namespace gui {

// A panel filled top to bottom from white to rose, behind the login window's controls.
class GradientPanel final : public QWidget
{
    Q_OBJECT
public:
    explicit GradientPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace gui
