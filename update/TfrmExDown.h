#pragma once

#include "platform/InstallFolder.h"
#include "update/UpdateServer.h"

#include <QWidget>

#include <memory>

namespace Ui {
class TfrmExDown;
}

// Fetches the main program from the update server when first activated, puts it in place of
// the installed one, reports a failure and closes itself.
class TfrmExDown final : public QWidget
{
    Q_OBJECT
public:
    TfrmExDown(const update::UpdateServer& server, const platform::InstallFolder& folder, QWidget* parent = nullptr);
    ~TfrmExDown() override;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormActivate();
    void download();
    void waitKeepingThePaint(int milliseconds);

    std::unique_ptr<Ui::TfrmExDown> m_ui;
    update::UpdateServer m_server;
    platform::InstallFolder m_folder;
    bool m_started = false;
    bool m_running = false;
    bool m_cancelled = false;
};
