#include "app/Launcher.h"

#include "gui/DownloadWindow.h"
#include "gui/LoginWindow.h"
#include "gui/MessageBox.h"
#include "platform/AtomicFile.h"
#include "platform/CodePage949.h"
#include "platform/Error.h"
#include "update/ProgramDownload.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScreen>

namespace {

// Long enough for a transfer to notice it was given up and remove its temporary file.
constexpr std::chrono::seconds kTransferCleanUp{2};

} // namespace

namespace app {

Launcher::Launcher() = default;

Launcher::~Launcher()
{
    leave();
    for (const std::shared_future<void>& transfer : m_transfers)
        transfer.wait_for(kTransferCleanUp);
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
    try {
        const QString siteFile = SiteSettings::fileBesideExecutable();
        m_site = SiteSettings::load(siteFile);
        m_site.requireInstallDir(siteFile);
    } catch (const SiteSettingsError& error) {
        m_log.write(QStringLiteral("error"), {{QStringLiteral("text"), QString::fromStdString(error.what())}});
        gui::showMessage(QString::fromStdString(error.what()));
        return 1;
    }
    m_folder.emplace(m_site.installDir);
    // What a killed launcher left behind; the files of one still running are kept.
    platform::AtomicFile::removeAbandoned(m_folder->path());
    m_loginSettings.emplace(*m_folder);
    update::UpdateServer::Settings updateServer{m_site.updateBaseUrl(),
                                                platform::HttpTimeouts{m_site.connectTimeout, m_site.stallTimeout},
                                                m_site.versionListTimeout, m_site.updatePublicKey};
    updateServer.programMaxBytes = m_site.maxProgramBytes;
    m_updateServer = std::make_shared<update::UpdateServer>(updateServer);
    m_employees = std::make_shared<login::EmployeeCheck>(login::EmployeeDatabase{
        m_site.dbServer, m_site.dbPassword, m_site.dbDriver, m_site.queryTimeout, m_site.dbEncrypt});

    m_loginWindow = std::make_unique<LoginWindow>();
    LoginWindow* window = m_loginWindow.get();
    connect(window, &LoginWindow::serverLeft, this,
            [this](const QString& server) { runHandler([&] { m_loginSettings->rememberServer(server); }); });
    connect(window, &LoginWindow::idLeft, this,
            [this](const QString& id) { runHandler([&] { m_loginSettings->rememberId(id); }); });
    connect(window, &LoginWindow::loginRequested, this, &Launcher::logIn);
    connect(window, &LoginWindow::closed, this, [this] {
        leave();
        QCoreApplication::exit(0);
    });

    runHandler([&] { window->setRemembered(m_loginSettings->server(), m_loginSettings->id()); });
    window->setBusy(QStringLiteral("프로그램 버전을 확인하는 중입니다..."));
    // The frame is centred, title bar included; Windows knows its size once the window exists.
    window->winId();
    if (const QScreen* screen = window->screen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    checkVersions();
    QApplication::exec();
    return 0;
}

void Launcher::checkVersions()
{
    auto work = [server = m_updateServer, folder = *m_folder, leaving = m_leaving] {
        return update::checkVersions(*server, folder, [&leaving] { return !*leaving; });
    };
    m_transfers.push_back(
        m_background.run<update::VersionCheck>(work, [this](const platform::Outcome<update::VersionCheck>& outcome) {
            // The check reports its own failures as versions; anything else must not leave the
            // window resting for good.
            try {
                decideOnUpdate(outcome.get());
            } catch (const std::exception& error) {
                readyForLogin();
                showError(QString::fromUtf8(error.what()));
            }
        }));
}

void Launcher::decideOnUpdate(const update::VersionCheck& check)
{
    m_log.write(QStringLiteral("version"),
                {{QStringLiteral("local"), platform::fromCp949(check.localVersion)},
                 {QStringLiteral("remote"), platform::fromCp949(check.remoteVersion)},
                 {QStringLiteral("update"), check.updateNeeded() ? QStringLiteral("yes") : QStringLiteral("no")}});
    if (check.updateNeeded())
        downloadProgram(check.mainExeName, check.remoteVersion);
    else
        readyForLogin();
}

void Launcher::downloadProgram(const QString& fileName, const std::string& version)
{
    m_loginWindow->setBusy(QStringLiteral("변경된 프로그램을 받는 중입니다..."));
    m_downloadWindow = new DownloadWindow;
    m_downloadWindow->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_downloadWindow, &DownloadWindow::cancelRequested, this, [this] { *m_stopDownload = true; });
    m_downloadWindow->show();

    auto work = [this, post = m_background.poster(), server = m_updateServer, folder = *m_folder, fileName, version,
                 stop = m_stopDownload, leaving = m_leaving] {
        update::downloadProgram(*server, folder, fileName, version, [&](int percent) {
            post([this, percent] {
                if (m_downloadWindow)
                    m_downloadWindow->setProgress(percent);
            });
            return !*stop && !*leaving;
        });
        return true;
    };
    QElapsedTimer timer;
    timer.start();
    m_transfers.push_back(m_background.run<bool>(work, [this, timer, fileName](const platform::Outcome<bool>& outcome) {
        bool succeeded = false;
        const QString ms = QString::number(timer.elapsed());
        try {
            succeeded = outcome.get();
            const QString bytes = QString::number(QFileInfo(m_folder->path() + fileName).size());
            m_log.write(QStringLiteral("download"), {{QStringLiteral("outcome"), QStringLiteral("ok")},
                                                     {QStringLiteral("bytes"), bytes},
                                                     {QStringLiteral("ms"), ms}});
        } catch (const std::exception& error) {
            m_log.write(QStringLiteral("download"), {{QStringLiteral("outcome"), QStringLiteral("failed")},
                                                     {QStringLiteral("reason"), QString::fromUtf8(error.what())},
                                                     {QStringLiteral("ms"), ms}});
        }
        finishDownload(succeeded);
    }));
}

void Launcher::finishDownload(bool succeeded)
{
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
    if (m_site.dbPassword.isEmpty()) {
        showError(QStringLiteral("db_password is not set in ") +
                  QDir::toNativeSeparators(SiteSettings::fileBesideExecutable()));
        return;
    }
    m_loginWindow->setBusy(QStringLiteral("사원 정보를 확인하는 중입니다..."));
    // Not among the transfers left waited for: a database that never answers must not hold the exit.
    m_background.run<login::LoginVerdict>(
        [employees = m_employees, id, password] { return employees->check(id, password); },
        [this, id](const platform::Outcome<login::LoginVerdict>& outcome) { finishLogIn(id, outcome); });
}

void Launcher::finishLogIn(const QString& id, const platform::Outcome<login::LoginVerdict>& outcome)
{
    m_loginWindow->setReady();
    runHandler([&] {
        const auto logLogIn = [&](const QString& result, const platform::SupportLog::Fields& more = {}) {
            platform::SupportLog::Fields fields{{QStringLiteral("outcome"), result}, {QStringLiteral("id"), id}};
            fields.insert(fields.end(), more.begin(), more.end());
            m_log.write(QStringLiteral("login"), fields);
        };
        login::LoginVerdict verdict;
        try {
            verdict = outcome.get();
        } catch (const std::exception& error) {
            logLogIn(QStringLiteral("error"), {{QStringLiteral("text"), QString::fromUtf8(error.what())}});
            throw;
        }
        switch (verdict.kind) {
        case login::LoginVerdict::Kind::NoSuchEmployee:
            logLogIn(QStringLiteral("no-such-employee"));
            m_loginWindow->reportNoSuchEmployee();
            break;
        case login::LoginVerdict::Kind::WrongPassword:
            logLogIn(QStringLiteral("wrong-password"));
            m_loginWindow->reportWrongPassword();
            break;
        case login::LoginVerdict::Kind::Accepted:
            logLogIn(QStringLiteral("accepted"), {{QStringLiteral("employee"), verdict.employee.number}});
            handOver(verdict.employee);
            break;
        }
    });
}

void Launcher::handOver(const login::Employee& employee)
{
    m_loginSettings->recordEmployee(employee);
    // A program that cannot be started leaves the user with the window and the reason.
    try {
        login::startMainProgram(*m_folder);
    } catch (const std::exception& error) {
        m_log.write(QStringLiteral("handoff"), {{QStringLiteral("outcome"), QStringLiteral("failed")},
                                                {QStringLiteral("text"), QString::fromUtf8(error.what())}});
        throw;
    }
    m_log.write(QStringLiteral("handoff"), {{QStringLiteral("outcome"), QStringLiteral("started")}});
    m_loginWindow->close();
}

void Launcher::leave()
{
    *m_stopDownload = true;
    *m_leaving = true;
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

void Launcher::runHandler(const std::function<void()>& handler)
{
    gui::runHandler([&] {
        try {
            handler();
        } catch (const std::exception& error) {
            m_log.write(QStringLiteral("error"), {{QStringLiteral("text"), QString::fromUtf8(error.what())}});
            throw;
        }
    });
}

void Launcher::showError(const QString& text)
{
    m_log.write(QStringLiteral("error"), {{QStringLiteral("text"), text}});
    gui::showErrorBox(text);
}

} // namespace app
