#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class DownloadWindow;
}

namespace gui {

// Shows how far a download of the main program has got, and reports when the user closes the window.
class DownloadWindow final : public QWidget
{
    Q_OBJECT
public:
    explicit DownloadWindow(QWidget* parent = nullptr);
    ~DownloadWindow() override;

    // Takes the percentage done. Pass -1 while it is unknown; that leaves the bar where it is.
    void setProgress(int percent);
    // Call this when the transfer is complete. The bar stays on screen for a second so that the
    // user sees it end, and then completedShown() is emitted.
    void showCompleted();
    // Call this when the download is over. A failure is reported to the user before the window closes.
    void finish(bool succeeded);

signals:
    void completedShown();
    // Emitted when the user presses the close box while the download runs. The window stays open
    // until finish() is called.
    void cancelRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::DownloadWindow> m_ui;
    bool m_finished = false;
};

} // namespace gui
