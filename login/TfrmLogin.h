#pragma once

#include "login/EmployeeQuery.h"
#include "login/SettingsFile.h"
#include "platform/Odbc.h"
#include "platform/InstallFolder.h"
#include "platform/SiteSettings.h"
#include "update/UpdateServer.h"

#include <QWidget>

#include <memory>

namespace Ui {
class TfrmLogin;
}

// The launcher's main window: asks for server address, user ID and password, remembers the
// first two, runs the version check while it is created and the update decision when shown.
class TfrmLogin final : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmLogin(const platform::SiteSettings& site, QWidget* parent = nullptr);
    ~TfrmLogin() override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormActivate();
    void EdtServerExit();
    void EdtIDExit();
    void btnLoginClick();

    std::unique_ptr<Ui::TfrmLogin> m_ui;
    platform::SiteSettings m_site;
    platform::InstallFolder m_installFolder;
    login::SettingsFile m_settings;
    update::UpdateServer m_updateServer;
    platform::OdbcConnection m_conn;
    login::EmployeeQuery m_qrySawon;
    bool m_shown = false;
};
