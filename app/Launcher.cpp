#include "app/Launcher.h"

#include "gui/DownloadWindow.h"
#include "gui/LoginWindow.h"
#include "gui/MessageBox.h"
#include "platform/AtomicFile.h"
#include "platform/CodePage949.h"
#include "platform/Error.h"
#include "platform/RangeLock.h"
#include "platform/Service.h"
#include "update/KeptDownload.h"
#include "update/MainProgram.h"
#include "update/ServiceClient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>

#include <string_view>
#include <utility>

namespace {

// How long the exit waits, in all, for the work still under way: long enough for a transfer to
// notice it was given up and remove its temporary file, and for a field left just before the
// window closed to be stored.
constexpr std::chrono::seconds kWorkCleanUp{2};
// The Windows service that installs updates where the installer put it (and its pipe).
const QString kUpdateService = QString::fromLatin1(update::service::kServiceName);
// Another launcher hands over for as long as its main program takes to be ready, 10 s at most.
constexpr std::chrono::seconds kHandOffLockPatience{10};

QString text(std::string_view utf8)
{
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
    // Every thread stops and is joined first (but one a peer holds past the patience): no
    // outcome reaches the launcher while it is taken apart.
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
    m_log.write(QStringLiteral("start"),
                {{QStringLiteral("version"), QStringLiteral(LAUNCHER_VERSION)},
                 {QStringLiteral("pid"), QString::number(QCoreApplication::applicationPid())}});
    if (!m_instance->notAnswering().isEmpty())
        m_log.write(QStringLiteral("single-instance"), {{QStringLiteral("outcome"), QStringLiteral("not-answering")},
                                                        {QStringLiteral("reason"), m_instance->notAnswering()}});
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
        // Before any window: the plain message box, and the launcher ends.
        m_log.write(QStringLiteral("error"), {{QStringLiteral("text"), text(error.what())}});
        gui::showMessage(text(error.what()));
        return false;
    }
    m_folder.emplace(m_site.installDir);
    // Where the installer put the update service, the folder is the administrators' and the
    // service updates it; the user sees the same windows.
    m_throughService = platform::isServiceInstalled(kUpdateService);
    // This user's record, and where the service updates, the service's too: a release older than
    // either is not started.
    m_releaseRecord.emplace(update::ReleaseRecord::userFile(m_userFolder, *m_folder),
                            m_throughService ? update::ReleaseRecord::serviceFile(*m_folder) : QString());
    m_loginSettings = std::make_shared<login::LoginSettings>(*m_folder);
    m_updateServer = std::make_shared<update::UpdateServer>(m_site.update);
    m_employees = std::make_shared<login::EmployeeCheck>(m_site.database);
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
        leave();
        QCoreApplication::exit(0);
    });
    // Reading takes no lock, only the few bytes of the file: the window shows the remembered
    // fields from its first moment.
    const auto remembered =
        platform::Outcome<void>::of([&] { window->setRemembered(m_loginSettings->server(), m_loginSettings->id()); });
    if (!remembered.succeeded())
        reportError({gui::LoginWindow::unreadableRememberedText().toStdString(), remembered.failure().withCause()});
    window->setBusy(gui::LoginWindow::Activity::CheckingVersions);
    window->showCentred();

    // What a killed launcher left behind of the files it writes; those of one still running are kept.
    m_background->runInTurn<void>(
        [folder = m_folder->path(), record = QFileInfo(m_releaseRecord->ownFile())] {
            platform::AtomicFile::removeAbandoned(folder,
                                                  {update::kMainProgramName,
                                                   update::kMainProgramName + update::kSignatureSuffix,
                                                   update::kVersionListCopyName, login::kSettingsFileName},
                                                  update::keptDownloads());
            platform::AtomicFile::removeAbandoned(record.path(), {record.fileName()});
        },
        [](const platform::Outcome<void>&) {});
    checkVersions();
}

void Launcher::checkVersions()
{
    if (m_throughService)
        return updateThroughService();
    m_background->run<update::VersionCheck>(
        [server = m_updateServer, folder = *m_folder, record = *m_releaseRecord, stop = m_background->stopToken()] {
            return update::checkVersions(*server, folder, record, [&stop] { return !stop.stop_requested(); });
        },
        [this](const platform::Outcome<update::VersionCheck>& outcome) {
            // The check reports its own failures as versions; anything else must not leave the
            // window resting for good.
            if (outcome.succeeded())
                return decideOnUpdate(outcome.value());
            readyForLogin();
            reportError(outcome.failure());
        });
}

void Launcher::decideOnUpdate(const update::VersionCheck& check)
{
    logVersions(check);
    if (check.updateNeeded())
        downloadProgram(check);
    else
        readyForLogin();
}

void Launcher::logVersions(const update::VersionCheck& check)
{
    if (!check.remoteFailure.empty())
        m_log.write(QStringLiteral("version-list"), {{QStringLiteral("outcome"), QStringLiteral("failed")},
                                                     {QStringLiteral("reason"), text(check.remoteFailure)}});
    platform::SupportLog::Fields fields{
        {QStringLiteral("local"), check.localVersion.text()},
        {QStringLiteral("remote"), check.remoteVersion.text()},
        {QStringLiteral("update"), check.updateNeeded() ? QStringLiteral("yes") : QStringLiteral("no")}};
    if (check.signatureMissing)
        fields.emplace_back(QStringLiteral("signature"), QStringLiteral("missing"));
    // A release published again is fetched again though its version is the same.
    const auto publication = [](const std::optional<update::PublicationTime>& time) {
        return time ? QString::fromStdString(time->text()) : QStringLiteral("none");
    };
    if (check.localPublished || check.remotePublished) {
        fields.emplace_back(QStringLiteral("local-published"), publication(check.localPublished));
        fields.emplace_back(QStringLiteral("remote-published"), publication(check.remotePublished));
    }
    m_log.write(QStringLiteral("version"), fields);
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

void Launcher::downloadProgram(const update::VersionCheck& check)
{
    openDownloadWindow();
    const auto downloaded = [this](const std::shared_ptr<update::DownloadedProgram>& program) {
        connect(m_downloadWindow, &gui::DownloadWindow::completedShown, this,
                [this, program] { installProgram(program); });
        m_downloadWindow->showCompleted();
    };
    m_background->run<std::shared_ptr<update::DownloadedProgram>>(
        [post = m_background->poster(), window = m_downloadWindow, server = m_updateServer, folder = *m_folder,
         release = check.remoteRelease(), deltas = check.deltas, cancelled = m_downloadCancelled,
         stop = m_background->stopToken()] {
            const auto progress = [&](const update::TransferProgress& done) {
                post([window, percent = done.percent()] {
                    if (window)
                        window->setProgress(percent);
                });
                return !*cancelled && !stop.stop_requested();
            };
            return std::make_shared<update::DownloadedProgram>(
                update::downloadProgram(*server, folder, release, progress, deltas));
        },
        [this, downloaded](const platform::Outcome<std::shared_ptr<update::DownloadedProgram>>& outcome) {
            if (outcome.succeeded())
                return downloaded(outcome.value());
            finishDownload(*m_downloadCancelled ? QStringLiteral("cancelled") : QStringLiteral("failed"),
                           text(outcome.failure().withCause()));
        });
}

void Launcher::updateThroughService()
{
    m_background->run<void>(
        // What the background still posts once the launcher is being taken apart is dropped.
        [this, post = m_background->poster(), patience = m_site.update.versionListDeadline,
         cancelled = m_downloadCancelled, stop = m_background->stopToken()] {
            // A service that was stopped is started: the installer lets every interactive user.
            platform::startService(kUpdateService);
            update::askUpdateService(
                kUpdateService, [] { return platform::serviceProcessId(kUpdateService); }, patience,
                [&](const update::service::Message& message) { post([this, message] { hearService(message); }); },
                [&] { return !*cancelled && !stop.stop_requested(); });
        },
        [this](const platform::Outcome<void>& outcome) {
            if (m_serviceEnded)
                return;
            if (!outcome.succeeded())
                return failDownload(text(outcome.failure().withCause()));
            // Given up by the user while the service went on for the others.
            finishDownload(QStringLiteral("cancelled"), {});
        });
}

void Launcher::hearService(const update::service::Message& message)
{
    namespace service = update::service;
    if (const auto* checked = std::get_if<service::VersionsChecked>(&message)) {
        update::VersionCheck check;
        check.localVersion = checked->localVersion;
        check.remoteVersion = checked->remoteVersion;
        check.remoteFailure = checked->listFailure;
        check.signatureMissing = checked->signatureMissing;
        logVersions(check);
        if (checked->updateNeeded)
            openDownloadWindow();
    } else if (const auto* progress = std::get_if<service::Progress>(&message)) {
        if (m_downloadWindow)
            m_downloadWindow->setProgress(update::TransferProgress{progress->received, progress->total}.percent());
    } else if (std::holds_alternative<service::Done>(message)) {
        m_serviceEnded = true;
        if (!m_downloadWindow)
            return readyForLogin();
        connect(m_downloadWindow, &gui::DownloadWindow::completedShown, this,
                [this] { finishDownload(QStringLiteral("ok"), {}); });
        m_downloadWindow->showCompleted();
    } else if (const auto* failed = std::get_if<service::Failed>(&message)) {
        m_serviceEnded = true;
        failDownload(QStringLiteral("the update service %1: %2").arg(kUpdateService, text(failed->reason)));
    }
}

void Launcher::failDownload(const QString& reason)
{
    if (!m_downloadWindow)
        openDownloadWindow();
    finishDownload(QStringLiteral("failed"), reason);
}

namespace {

// How the program came, for the support log's download line.
platform::SupportLog::Fields routeFields(const update::DownloadedProgram::Route& route)
{
    platform::SupportLog::Fields fields;
    const auto tried = [&](const QString& way, bool used, const std::string& failure) {
        if (used)
            fields.emplace_back(way, QStringLiteral("used"));
        if (!failure.empty())
            fields.insert(fields.end(),
                          {{way, QStringLiteral("failed")}, {way + QStringLiteral("-reason"), text(failure)}});
    };
    tried(QStringLiteral("kept"), route.fromKept, route.keptFailure);
    tried(QStringLiteral("delta"), route.byDelta, route.deltaFailure);
    return fields;
}

} // namespace

// What installing a downloaded program came to: how long it waited for other programs that held
// its files, and, when it failed, why and who held them.
struct Launcher::Installation
{
    std::chrono::milliseconds waited{};
    std::optional<platform::Failure> failure;
    QString holders;
};

void Launcher::installProgram(const std::shared_ptr<update::DownloadedProgram>& program)
{
    platform::SupportLog::Fields route = routeFields(program->route());
    // Given up while the full bar was on screen: the installed program stays.
    if (*m_downloadCancelled)
        return finishDownload(QStringLiteral("cancelled"), {}, route);
    m_background->runInTurn<Installation>(
        [program, record = *m_releaseRecord, cancelled = m_downloadCancelled, stop = m_background->stopToken()] {
            // The user may give up on the wait, and leaving ends it; the program is kept either way.
            platform::Patience patience(update::DownloadedProgram::kInstallPatience,
                                        [&] { return !*cancelled && !stop.stop_requested(); });
            Installation installation;
            try {
                program->install(record, patience);
            } catch (const platform::FileHeldError& held) {
                installation.failure = platform::Failure{held.what(), held.cause()};
                installation.holders = held.holders();
            } catch (const platform::Error& error) {
                installation.failure = platform::Failure{error.what(), error.cause()};
            }
            installation.waited = patience.waited();
            return installation;
        },
        [this, route](const platform::Outcome<Installation>& outcome) mutable {
            if (!outcome.succeeded())
                return finishDownload(QStringLiteral("failed"), text(outcome.failure().withCause()), route);
            const Installation& installation = outcome.value();
            route.emplace_back(QStringLiteral("waited-ms"), QString::number(installation.waited.count()));
            if (!installation.holders.isEmpty())
                route.emplace_back(QStringLiteral("holder"), installation.holders);
            if (!installation.failure)
                return finishDownload(QStringLiteral("ok"), {}, route);
            finishDownload(*m_downloadCancelled ? QStringLiteral("cancelled") : QStringLiteral("failed"),
                           text(installation.failure->withCause()), route);
        });
}

void Launcher::finishDownload(const QString& outcome, const QString& reason, const platform::SupportLog::Fields& route)
{
    platform::SupportLog::Fields fields{{QStringLiteral("outcome"), outcome}};
    if (outcome == QLatin1String("ok"))
        fields.emplace_back(QStringLiteral("bytes"),
                            QString::number(QFileInfo(m_folder->filePath(update::kMainProgramName)).size()));
    if (!reason.isEmpty())
        fields.emplace_back(QStringLiteral("reason"), reason);
    fields.emplace_back(QStringLiteral("ms"), QString::number(m_downloadTime.elapsed()));
    if (m_throughService)
        fields.emplace_back(QStringLiteral("by"), QStringLiteral("service"));
    fields.insert(fields.end(), route.begin(), route.end());
    m_log.write(QStringLiteral("download"), fields);
    if (m_downloadWindow)
        m_downloadWindow->finish(outcome == QLatin1String("ok"));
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
        [this, id](const platform::Outcome<login::LoginVerdict>& outcome) {
            m_loginWindow->setReady();
            if (outcome.succeeded())
                return finishLogIn(id, outcome.value());
            m_log.write(QStringLiteral("login"), {{QStringLiteral("outcome"), QStringLiteral("error")},
                                                  {QStringLiteral("id"), id},
                                                  {QStringLiteral("text"), text(outcome.failure().withCause())}});
            reportError(outcome.failure());
        });
}

void Launcher::finishLogIn(const QString& id, const login::LoginVerdict& verdict)
{
    const auto logLogIn = [&](const QString& result, const platform::SupportLog::Fields& more = {}) {
        platform::SupportLog::Fields fields{{QStringLiteral("outcome"), result}, {QStringLiteral("id"), id}};
        fields.insert(fields.end(), more.begin(), more.end());
        m_log.write(QStringLiteral("login"), fields);
    };
    switch (verdict.kind) {
    case login::LoginVerdict::Kind::NoSuchEmployee:
        logLogIn(QStringLiteral("no-such-employee"));
        m_loginWindow->reportNoSuchEmployee();
        break;
    case login::LoginVerdict::Kind::WrongPassword:
        logLogIn(QStringLiteral("wrong-password"));
        m_loginWindow->reportWrongPassword();
        break;
    case login::LoginVerdict::Kind::LockedOut:
        logLogIn(QStringLiteral("locked-out"));
        m_loginWindow->reportLockedOut();
        break;
    case login::LoginVerdict::Kind::Accepted:
        logLogIn(QStringLiteral("accepted"), {{QStringLiteral("employee"), verdict.employee.number}});
        handOver(verdict.employee);
        break;
    }
}

// One hand-off at a time on the PC, in every session: the lock is taken before SNO and EMPNAME are
// written and held until the main program that reads them is ready, so that another employee's
// log-in cannot write over them meanwhile.
struct Launcher::HandOff
{
    std::optional<platform::RangeLock> lock;
    QString lockProblem; // why the hand-off went on without the lock
};

void Launcher::handOver(const login::Employee& employee)
{
    m_loginWindow->setBusy(gui::LoginWindow::Activity::CheckingEmployee);
    auto handOff = std::make_shared<HandOff>();
    useLoginSettings(
        [employee, handOff, lockFile = m_folder->filePath(login::kLockFileName),
         beforeExit = m_background->beforeExit()](login::LoginSettings& settings) {
            // A holder that is stuck must not stop every log-in of the PC for good.
            try {
                platform::Patience lockPatience(kHandOffLockPatience, beforeExit);
                handOff->lock = platform::RangeLock::acquire(lockFile, lockPatience, login::kHandOffLockByte);
                if (!handOff->lock)
                    handOff->lockProblem =
                        QStringLiteral("another log-in held it for %1 s").arg(kHandOffLockPatience.count());
            } catch (const platform::Error& error) {
                handOff->lockProblem = text(error.withCause());
            }
            // The record's own patience once the lock is had: it waits for the file, not the lock.
            platform::Patience recording(login::SettingsFile::kWritePatience, beforeExit);
            settings.recordEmployee(employee, recording);
        },
        [this, handOff](const platform::Outcome<void>& recorded) {
            if (!handOff->lockProblem.isEmpty())
                m_log.write(QStringLiteral("handoff-lock"), {{QStringLiteral("outcome"), QStringLiteral("not-held")},
                                                             {QStringLiteral("reason"), handOff->lockProblem}});
            if (recorded.succeeded())
                return startMainProgram(handOff);
            readyForLogin();
            reportError(recorded.failure());
        });
}

void Launcher::startMainProgram(const std::shared_ptr<HandOff>& handOff)
{
    // What comes back: why the release started could not be recorded, if it could not.
    m_background->run<std::string>(
        [folder = *m_folder, trust = m_updateServer->trust(), record = *m_releaseRecord, handOff] {
            const auto release = qScopeGuard([&handOff] { handOff->lock.reset(); });
            update::StartedMainProgram started = update::startMainProgram(folder, trust, record);
            started.process.waitUntilReady();
            return started.unrecorded;
        },
        [this](const platform::Outcome<std::string>& outcome) {
            if (outcome.succeeded()) {
                // The program runs: a record that could not be written only leaves this PC as
                // protected as it was before.
                if (!outcome.value().empty())
                    m_log.write(QStringLiteral("release-record"),
                                {{QStringLiteral("outcome"), QStringLiteral("failed")},
                                 {QStringLiteral("reason"), text(outcome.value())}});
                m_log.write(QStringLiteral("handoff"), {{QStringLiteral("outcome"), QStringLiteral("started")}});
                m_loginWindow->close();
                return;
            }
            // A program that cannot be started leaves the user with the window and the reason.
            m_log.write(QStringLiteral("handoff"), {{QStringLiteral("outcome"), QStringLiteral("failed")},
                                                    {QStringLiteral("text"), text(outcome.failure().withCause())}});
            readyForLogin();
            reportError(outcome.failure());
        });
}

void Launcher::useLoginSettings(std::function<void(login::LoginSettings&)> work,
                                std::function<void(const platform::Outcome<void>&)> done)
{
    m_background->runInTurn<void>([settings = m_loginSettings, work = std::move(work)] { work(*settings); },
                                  std::move(done));
}

void Launcher::remember(std::function<void(login::LoginSettings&, platform::Patience&)> work)
{
    const auto stored = [work = std::move(work),
                         beforeExit = m_background->beforeExit()](login::LoginSettings& settings) {
        // Counted from when the work begins, not from when it was asked for behind others.
        platform::Patience patience(login::SettingsFile::kWritePatience, beforeExit);
        work(settings, patience);
    };
    useLoginSettings(stored, [this](const platform::Outcome<void>& outcome) {
        if (outcome.succeeded()) {
            m_rememberingFails = false;
            return;
        }
        // Activating the window again leaves the fields again: the box's own OK would raise the next.
        if (std::exchange(m_rememberingFails, true))
            return logError(outcome.failure());
        reportError(outcome.failure());
    });
}

void Launcher::finishFileWork()
{
    leave();
    m_background->waitForWorkInTurn(m_background->exitDeadline());
}

void Launcher::leave()
{
    m_background->stop();
}

void Launcher::comeToFront()
{
    QWidget* window = QApplication::activeModalWidget();
    if (!window && m_downloadWindow)
        window = m_downloadWindow;
    if (!window)
        window = m_loginWindow.get();
    if (!window)
        return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

void Launcher::logError(const platform::Failure& failure)
{
    platform::SupportLog::Fields fields{{QStringLiteral("text"), text(failure.text)}};
    if (!failure.cause.empty())
        fields.emplace_back(QStringLiteral("cause"), text(failure.cause));
    m_log.write(QStringLiteral("error"), fields);
}

void Launcher::reportError(const platform::Failure& failure)
{
    logError(failure);
    // The error's own text as the error box shows it, then what lies beneath it.
    QString message = text(failure.text);
    if (!failure.cause.empty())
        message = gui::errorBoxText(message) + QLatin1Char('\n') + text(failure.cause);
    gui::showErrorBox(message);
}

void Launcher::reportError(const QString& message)
{
    m_log.write(QStringLiteral("error"), {{QStringLiteral("text"), message}});
    gui::showErrorBox(message);
}

} // namespace app
