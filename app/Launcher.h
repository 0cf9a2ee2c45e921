#pragma once

#include "app/SiteSettings.h"
#include "login/EmployeeCheck.h"
#include "login/LoginSettings.h"
#include "platform/Background.h"
#include "platform/InstallFolder.h"
#include "platform/SingleInstance.h"
#include "platform/SupportLog.h"
#include "update/UpdateServer.h"
#include "update/VersionCheck.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

class DownloadWindow;
class LoginWindow;

// One start of the launcher, step by step: site settings, version probe and version list,
// update decision, download, log-in, hand-off. The windows show each step and report what the
// user does; the network and database work runs in the background, so they always answer.
namespace app {

class Launcher final : public QObject
{
    Q_OBJECT
public:
    Launcher();
    ~Launcher() override;

    // The whole start; returns the process's exit code.
    int run();

private:
    void checkVersions();
    void decideOnUpdate(const update::VersionCheck& check);
    void downloadProgram(const QString& fileName, const std::string& version);
    void finishDownload(bool succeeded);
    void readyForLogin();
    void logIn(const QString& id, const QString& password);
    void finishLogIn(const QString& id, const platform::Outcome<login::LoginVerdict>& outcome);
    void handOver(const login::Employee& employee);
    void leave();
    // Another start of this user knocked: the window the user would act on comes to the front.
    void comeToFront();
    // gui::runHandler and gui::showErrorBox, with the error in the support log first.
    void runHandler(const std::function<void()>& handler);
    void showError(const QString& text);

    platform::SupportLog m_log;

    std::optional<platform::SingleInstance> m_instance;
    SiteSettings m_site;
    std::optional<platform::InstallFolder> m_folder;
    std::optional<login::LoginSettings> m_loginSettings;
    std::shared_ptr<const update::UpdateServer> m_updateServer;
    std::shared_ptr<login::EmployeeCheck> m_employees;

    std::unique_ptr<LoginWindow> m_loginWindow;
    QPointer<DownloadWindow> m_downloadWindow;

    // Set when the user gives up on a download or leaves; transfers stop at their next beat.
    std::shared_ptr<std::atomic<bool>> m_stopDownload = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> m_leaving = std::make_shared<std::atomic<bool>>(false);
    // Transfers write into the installation folder; leaving waits a moment for them to clean up.
    std::vector<std::shared_future<void>> m_transfers;
    platform::Background m_background{this};
};

} // namespace app
