#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class DownloadWindow;
}

namespace gui {

// Shows a download of the main program: where it stands, and that the user closed the window.
class DownloadWindow final : public QWidget
{
    Q_OBJECT
public:
    explicit DownloadWindow(QWidget* parent = nullptr);
    ~DownloadWindow() override;

    // Percent done; -1 while unknown leaves the bar where it is.
    void setProgress(int percent);
    // The transfer is complete: the bar stays on screen for a second, so the user sees it end,
    // and then completedShown() follows.
    void showCompleted();
    // The download is over: a failure is reported, then the window closes.
    void finish(bool succeeded);

signals:
    void completedShown();
    // The close box while the download runs: the window stays until finish().
    void cancelRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::DownloadWindow> m_ui;
    bool m_finished = false;
};

} // namespace gui
