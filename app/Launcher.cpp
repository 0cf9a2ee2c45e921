#include "app/Launcher.h"

#include "app/HandOff.h"
#include "core/Error.h"
#include "gui/DownloadWindow.h"
#include "gui/LoginWindow.h"
#include "gui/MessageBox.h"
#include "platform/AtomicFile.h"
#include "platform/Service.h"
#include "update/KeptDownload.h"
#include "update/MainProgram.h"
#include "update/ProgramDownload.h"
#include "update/ServiceClient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <string_view>
#include <utility>

namespace {

// How long the exit waits, in all, for the work still under way: long enough for a transfer to
// notice it was given up and remove its temporary file, and for a field left just before the
// window closed to be stored.
constexpr std::chrono::seconds kWorkCleanUp{2};
// The Windows service that installs updates where the installer put it (and its pipe).
const QString kUpdateService = QString::fromLatin1(update::service::kServiceName);

QString text(std::string_view utf8)
{
    // The size is passed along because a string_view need not end in a NUL; without it Qt would
    // read on until it met one.
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

} // namespace

namespace app {

Launcher::Launcher(QString siteFile, const QString& userFolder)
    : m_siteFile(std::move(siteFile)), m_userFolder(userFolder), m_log(userFolder),
      m_background(std::in_place, this, kWorkCleanUp)
{
    connect(qApp, &QCoreApplication::aboutToQuit, this, &Launcher::finishFileWork);
}

Launcher::~Launcher()
{
    // Stop and join every thread first, so that no outcome reaches the launcher while it is being
    // destroyed. A thread still waiting on a peer after the patience is left to end with the process.
    m_background.reset();
    delete m_downloadWindow;
}

int Launcher::run()
{
    // One launcher per user: a second start only shows the running one, before it reads or writes anything.
    m_instance.emplace(QStringLiteral("zelvora-launcher"));
    if (!m_instance->isFirst())
        return 0;
    connect(&*m_instance, &platform::SingleInstance::knocked, this, &Launcher::comeToFront);
    m_log.started(QStringLiteral(LAUNCHER_VERSION), QCoreApplication::applicationPid());
    if (!m_instance->notAnswering().isEmpty())
        m_log.singleInstanceNotAnswering(m_instance->notAnswering());
    if (!loadSiteSettings())
        return 1;
    openLoginWindow();
    QApplication::exec();
    return 0;
}

bool Launcher::loadSiteSettings()
{
    try {
        m_site = site::SiteSettings::load(m_siteFile);
        m_site.requireInstallDir(m_siteFile);
    } catch (const site::SiteSettingsError& error) {
        // No window is open yet: the plain message box says why, and the launcher ends.
        m_log.error(text(error.what()));
        gui::showMessage(text(error.what()));
        return false;
    }
    m_folder.emplace(m_site.installDir);
    // Where the installer put the update service, the folder is the administrators' and the
    // service updates it; the user sees the same windows.
    if (platform::isServiceInstalled(kUpdateService))
        m_updateService = kUpdateService;
    // This user's record, and where the service updates, the service's too: a release older than
    // either is not started.
    m_releaseRecord.emplace(update::ReleaseRecord::userFile(m_userFolder, *m_folder),
                            m_updateService.isEmpty() ? QString() : update::ReleaseRecord::serviceFile(*m_folder));
    m_loginSettings = std::make_shared<login::LoginSettings>(*m_folder);
    m_updateServer = std::make_shared<update::UpdateServer>(m_site.update);
    m_employees = std::make_shared<login::EmployeeCheck>(m_site.database);
    if (m_updateService.isEmpty()) {
        m_update = [server = m_updateServer, folder = *m_folder,
                    record = *m_releaseRecord](const update::Tell& tell, const std::function<bool()>& keepGoing) {
            update::bringUpToDate(*server, folder, record, tell, keepGoing);
        };
    } else {
        m_update = [service = m_updateService, patience = m_site.update.versionListDeadline](
                       const update::Tell& tell, const std::function<bool()>& keepGoing) {
            // Start the service if it was stopped; the installer allows every interactive user to.
            platform::startService(service);
            update::askUpdateService(
                service, [&service] { return platform::serviceProcessId(service); }, patience, tell, keepGoing);
        };
    }
    return true;
}

void Launcher::openLoginWindow()
{
    m_loginWindow = std::make_unique<gui::LoginWindow>();
    gui::LoginWindow* window = m_loginWindow.get();
    connect(window, &gui::LoginWindow::serverLeft, this, [this](const QString& server) {
        remember([server](login::LoginSettings& settings, platform::Patience& patience) {
            settings.rememberServer(server, patience);
        });
    });
    connect(window, &gui::LoginWindow::idLeft, this, [this](const QString& id) {
        remember(
            [id](login::LoginSettings& settings, platform::Patience& patience) { settings.rememberId(id, patience); });
    });
    connect(window, &gui::LoginWindow::loginRequested, this, &Launcher::logIn);
    connect(window, &gui::LoginWindow::closed, this, [this] {
        stopBackgroundWork();
        QCoreApplication::exit(0);
    });
    // Reading takes no lock and only the few bytes of the file, so the window can show the
    // remembered fields from its first moment.
    const auto remembered =
        Outcome<void>::of([&] { window->setRemembered(m_loginSettings->server(), m_loginSettings->id()); });
    if (!remembered.succeeded())
        reportError(
            core::Error(gui::LoginWindow::unreadableRememberedText().toStdString(), remembered.failure().withCause()));
    window->setBusy(gui::LoginWindow::Activity::CheckingVersions);
    window->showCentred();

    // Remove the temporary files a killed launcher left behind; those of a launcher still running stay.
    m_background->runInTurn<void>(
        [folder = m_folder->path(), record = QFileInfo(m_releaseRecord->ownFile())] {
            platform::AtomicFile::removeAbandoned(folder,
                                                  {update::kMainProgramName,
                                                   update::kMainProgramName + update::kSignatureSuffix,
                                                   update::kVersionListCopyName, login::kSettingsFileName},
                                                  update::keptDownloads());
            platform::AtomicFile::removeAbandoned(record.path(), {record.fileName()});
        },
        [](const Outcome<void>&) {});
    startUpdate();
}

void Launcher::startUpdate()
{
    m_background->run<void>(
        // Capturing this is safe: what the background posts once the launcher is being destroyed is dropped.
        [this, post = m_background->poster(), update = m_update, cancelled = m_downloadCancelled,
         stop = m_background->stopToken()] {
            update::runToTheEnd(
                update,
                [&](const update::service::Message& message) { post([this, message] { hearUpdate(message); }); },
                [&] { return !*cancelled && !stop.stop_requested(); });
        },
        // Nothing to do: runToTheEnd always tells an end, whatever happened to the update.
        [](const Outcome<void>&) {});
}

void Launcher::hearUpdate(const update::service::Message& message)
{
    namespace service = update::service;
    if (const auto* checked = std::get_if<service::VersionsChecked>(&message)) {
        m_log.versions(*checked);
        if (checked->updateNeeded)
            openDownloadWindow();
    } else if (const auto* progress = std::get_if<service::Progress>(&message)) {
        if (m_downloadWindow)
            m_downloadWindow->setProgress(update::TransferProgress{progress->received, progress->total}.percent());
    } else if (const auto* done = std::get_if<service::Done>(&message)) {
        if (!m_downloadWindow)
            return readyForLogin();
        connect(m_downloadWindow, &gui::DownloadWindow::completedShown, this,
                [this, delivery = done->delivery] { finishDownload(true, {}, delivery); });
        m_downloadWindow->showCompleted();
    } else if (const auto* failed = std::get_if<service::Failed>(&message)) {
        if (!m_downloadWindow)
            openDownloadWindow();
        finishDownload(false, text(failed->reason), failed->delivery);
    }
}

void Launcher::openDownloadWindow()
{
    m_loginWindow->setBusy(gui::LoginWindow::Activity::Downloading);
    m_downloadWindow = new gui::DownloadWindow;
    m_downloadWindow->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_downloadWindow, &gui::DownloadWindow::cancelRequested, this, [this] { *m_downloadCancelled = true; });
    m_downloadWindow->show();
    m_downloadTime.start();
}

void Launcher::finishDownload(bool succeeded, const QString& reason,
                              const std::optional<update::service::Delivery>& delivery)
{
    StartLog::Download download;
    if (succeeded)
        download.bytes = QFileInfo(m_folder->filePath(update::kMainProgramName)).size();
    else
        download.outcome =
            *m_downloadCancelled ? StartLog::DownloadOutcome::Cancelled : StartLog::DownloadOutcome::Failed;
    download.reason = reason;
    download.ms = m_downloadTime.elapsed();
    download.byService = !m_updateService.isEmpty();
    download.delivery = delivery;
    m_log.download(download);
    if (m_downloadWindow)
        m_downloadWindow->finish(succeeded);
    readyForLogin();
}

void Launcher::readyForLogin()
{
    m_loginWindow->setReady();
}

void Launcher::logIn(const QString& id, const QString& password)
{
    if (m_site.database.password.isEmpty())
        return reportError(gui::LoginWindow::noDatabasePasswordText(m_siteFile));
    m_loginWindow->setBusy(gui::LoginWindow::Activity::CheckingEmployee);
    m_background->run<login::LoginVerdict>(
        [employees = m_employees, id, password] { return employees->check(id, password); },
        [this, id](const Outcome<login::LoginVerdict>& outcome) {
            m_loginWindow->setReady();
            if (outcome.succeeded())
                return finishLogIn(id, outcome.value());
            m_log.loginFailed(id, text(outcome.failure().withCause()));
            reportError(outcome.failure());
        });
}

void Launcher::finishLogIn(const QString& id, const login::LoginVerdict& verdict)
{
    m_log.loginVerdict(id, verdict);
    switch (verdict.kind) {
    case login::LoginVerdict::Kind::NoSuchEmployee:
        return m_loginWindow->reportNoSuchEmployee();
    case login::LoginVerdict::Kind::WrongPassword:
        return m_loginWindow->reportWrongPassword();
    case login::LoginVerdict::Kind::LockedOut:
        return m_loginWindow->reportLockedOut();
    case login::LoginVerdict::Kind::Accepted:
        return handOver(verdict.employee);
    }
}

void Launcher::handOver(const login::Employee& employee)
{
    m_loginWindow->setBusy(gui::LoginWindow::Activity::CheckingEmployee);
    auto handOff = std::make_shared<HandOff>(*m_folder, m_updateServer->trust(), *m_releaseRecord);
    auto lockProblem = std::make_shared<QString>();
    useLoginSettings(
        [employee, handOff, lockProblem, beforeExit = m_background->beforeExit()](login::LoginSettings& settings) {
            *lockProblem = handOff->lockAndRecord(settings, employee, beforeExit);
        },
        [this, handOff, lockProblem](const Outcome<void>& recorded) {
            if (!lockProblem->isEmpty())
                m_log.handOffLockNotHeld(*lockProblem);
            if (recorded.succeeded())
                return startHandedOverProgram(handOff);
            readyForLogin();
            reportError(recorded.failure());
        });
}

void Launcher::startHandedOverProgram(const std::shared_ptr<HandOff>& handOff)
{
    // What comes back: why the release started could not be recorded, if it could not.
    const auto started = [this](const Outcome<std::string>& outcome) {
        if (!outcome.succeeded()) {
            // The user keeps the window and learns why the program did not start.
            m_log.handOffFailed(text(outcome.failure().withCause()));
            readyForLogin();
            return reportError(outcome.failure());
        }
        // The program runs. A record that could not be written leaves this PC only as protected
        // against older releases as it was before.
        if (!outcome.value().empty())
            m_log.releaseRecordFailed(text(outcome.value()));
        m_log.handOffStarted();
        m_loginWindow->close();
    };
    m_background->run<std::string>([handOff] { return handOff->startMainProgram(); }, started);
}

void Launcher::useLoginSettings(std::function<void(login::LoginSettings&)> work,
                                std::function<void(const Outcome<void>&)> done)
{
    m_background->runInTurn<void>([settings = m_loginSettings, work = std::move(work)] { work(*settings); },
                                  std::move(done));
}

void Launcher::remember(std::function<void(login::LoginSettings&, platform::Patience&)> work)
{
    const auto stored = [work = std::move(work),
                         beforeExit = m_background->beforeExit()](login::LoginSettings& settings) {
        // The patience starts when the work begins, not when it was queued behind other work.
        platform::Patience patience(login::SettingsFile::kWritePatience, beforeExit);
        work(settings, patience);
    };
    useLoginSettings(stored, [this](const Outcome<void>& outcome) {
        if (outcome.succeeded()) {
            m_rememberingFails = false;
            return;
        }
        // Show the box only for the first failure in a row: closing it activates the window again,
        // which leaves the field again, fails again and would show the next box.
        if (std::exchange(m_rememberingFails, true))
            return logError(outcome.failure());
        reportError(outcome.failure());
    });
}

void Launcher::finishFileWork()
{
    stopBackgroundWork();
    m_background->waitForWorkInTurn(m_background->exitDeadline());
}

void Launcher::stopBackgroundWork()
{
    m_background->stop();
}

// Picks a modal window first, since it blocks input to the others, then the download window, then
// the log-in window. A knock may come before there is any window, and then nothing happens.
void Launcher::comeToFront()
{
    QWidget* window = QApplication::activeModalWidget();
    if (!window && m_downloadWindow)
        window = m_downloadWindow;
    if (!window)
        window = m_loginWindow.get();
    if (!window)
        return;
    // Clears only the minimized bit, so a maximized window stays maximized.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

void Launcher::logError(const core::Error& error)
{
    m_log.error(text(error.what()), text(error.cause()));
}

void Launcher::reportError(const core::Error& error)
{
    logError(error);
    // The error's own text as the error box shows it, then what lies beneath it.
    QString message = text(error.what());
    if (!error.cause().empty())
        message = gui::errorBoxText(message) + QLatin1Char('\n') + text(error.cause());
    gui::showErrorBox(message);
}

void Launcher::reportError(const QString& message)
{
    m_log.error(message);
    gui::showErrorBox(message);
}

} // namespace app
