#include "gui/DownloadWindow.h"

#include "gui/MessageBox.h"
#include "gui/WindowLook.h"
#include "ui_DownloadWindow.h"

#include <QCloseEvent>
#include <QTimer>

#include <chrono>

namespace {

constexpr std::chrono::milliseconds kCompletedShownFor{1000};

} // namespace

namespace gui {

DownloadWindow::DownloadWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_ui(std::make_unique<Ui::DownloadWindow>())
{
    m_ui->setupUi(this);
    gui::applyWindowLook(this);
    move(0, 0);
}

DownloadWindow::~DownloadWindow() = default;

void DownloadWindow::setProgress(int percent)
{
    if (percent >= 0)
        m_ui->P->setValue(percent);
}

void DownloadWindow::showCompleted()
{
    // Passing this as context drops the pending call if the window is destroyed first.
    QTimer::singleShot(kCompletedShownFor, this, &DownloadWindow::completedShown);
}

void DownloadWindow::finish(bool succeeded)
{
    // Must precede close(), since closeEvent() ignores the event while this is false.
    m_finished = true;
    if (!succeeded)
        gui::showMessage(QStringLiteral("변경된 화일을 다운받지 못하였습니다.\r\n프로그램을 다시 실행하세요"));
    close();
}

void DownloadWindow::closeEvent(QCloseEvent* event)
{
    if (m_finished) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    emit cancelRequested();
}

} // namespace gui
