#pragma once

#include "app/Background.h"
#include "app/StartLog.h"
#include "login/EmployeeCheck.h"
#include "login/LoginSettings.h"
#include "platform/InstallFolder.h"
#include "platform/SingleInstance.h"
#include "site/SiteSettings.h"
#include "update/BringUpToDate.h"
#include "update/ReleaseRecord.h"
#include "update/ServiceProtocol.h"
#include "update/UpdateServer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace gui {
class DownloadWindow;
class LoginWindow;
} // namespace gui

// One start of the launcher, step by step: site settings, the update (version probe and version
// list, update decision, download), log-in, hand-off. The windows show each step and report what
// the user does; the network, database and file work runs in the background, so they always
// answer.
//
// The update is one stream of messages, whoever makes it: the update service where the installer
// put it, this process otherwise (update::bringUpToDate). The launcher only hears it.
//
// Errors take one way: the work of a step throws, its outcome (value or failure) comes back to the
// window's thread, and the step either goes on or reports the failure (support log first, then
// the error box). A download that fails says so in the download window instead, and one the user
// gave up on is no failure.
namespace app {

class HandOff;

class Launcher final : public QObject
{
    Q_OBJECT
public:
    // siteFile is the site's settings (site.ini beside the executable); userFolder the user's own,
    // for the support log and the record of the newest release (SupportLog::userFolder()).
    Launcher(QString siteFile, const QString& userFolder);
    ~Launcher() override;

    // The whole start; returns the process's exit code.
    int run();

private:
    // The steps, in the order a start takes them.
    bool loadSiteSettings();
    void openLoginWindow();
    void startUpdate();
    void hearUpdate(const update::service::Message& message);
    void openDownloadWindow();
    // Logs the download's line, with how the program came and how its install went when one did,
    // and lets the user log in.
    void finishDownload(bool succeeded, const QString& reason,
                        const std::optional<update::service::Delivery>& delivery);
    void readyForLogin();
    void logIn(const QString& id, const QString& password);
    void finishLogIn(const QString& id, const login::LoginVerdict& verdict);
    void handOver(const login::Employee& employee);
    void startHandedOverProgram(const std::shared_ptr<HandOff>& handOff);

    // Stores what a field held when it was left. A failure shows once, until storing works again.
    void remember(std::function<void(login::LoginSettings&, platform::Patience&)> work);
    // Settings file work, one at a time and in the order asked, off the window's thread: its
    // lock may wait for another launcher, and the file for a program that holds it, within a
    // patience that ends at the exit's deadline (Background::beforeExit). done gets its outcome.
    void useLoginSettings(std::function<void(login::LoginSettings&)> work,
                          std::function<void(const Outcome<void>&)> done);

    // Every piece of background work is asked to stop.
    void stopBackgroundWork();
    // Ends the start: transfers stop, and the file work asked for gets until the exit's deadline
    // to finish, so that a field left just before the window closed is still stored. Comes
    // before the files of unfinished work are removed at quitting (main.cpp).
    void finishFileWork();
    // Another start of this user knocked: the window the user would act on comes to the front.
    void comeToFront();
    // The one way an error reaches the user: the support log, then the error box, which shows
    // the cause beneath the error's own text.
    void reportError(const core::Error& error);
    void logError(const core::Error& error);
    void reportError(const QString& text);

    const QString m_siteFile;
    const QString m_userFolder;
    StartLog m_log;

    std::optional<platform::SingleInstance> m_instance;
    site::SiteSettings m_site;
    std::optional<platform::InstallFolder> m_folder;
    std::shared_ptr<login::LoginSettings> m_loginSettings;
    std::shared_ptr<const update::UpdateServer> m_updateServer;
    std::shared_ptr<login::EmployeeCheck> m_employees;
    std::optional<update::ReleaseRecord> m_releaseRecord;
    // Where the installer put the update service, its name: it updates the folder, not this process.
    QString m_updateService;
    update::UpdateRun m_update;

    std::unique_ptr<gui::LoginWindow> m_loginWindow;
    QPointer<gui::DownloadWindow> m_downloadWindow;

    // Set when the user gives up on the download, which stops at its next progress report.
    // Closing the launcher stops all work through the background's own stop instead.
    std::shared_ptr<std::atomic<bool>> m_downloadCancelled = std::make_shared<std::atomic<bool>>(false);
    QElapsedTimer m_downloadTime;
    bool m_rememberingFails = false;
    // Destroyed first, in ~Launcher: no outcome may reach the launcher while it is being taken
    // apart, and what the background still hands over is dropped.
    std::optional<Background> m_background;
};

} // namespace app
