#include "platform/Delta.h"
#include "servers/http/HttpTestServer.h"
#include "support/LauncherInstallation.h"
#include "support/LoginDatabase.h"
#include "support/TestFiles.h"
#include "support/X11Session.h"
#include "tools/publish/MinisignSigning.h"
#include "update/MainProgram.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>

using testservers::HttpTestServer;
using namespace std::chrono_literals;

namespace {

const QString kLoginTitle = QStringLiteral("TAVRIN_ERP 로그인");
const QString kDownloadTitle = QStringLiteral("다운로드");
const QString kMessageTitle = QStringLiteral("zelvora-launcher");
const QString kKoreanProgram = QStringLiteral(PE_FIXTURE_DIR "/korean.exe"); // FileVersion 1.0.0.12
const QString kMinisign = QStringLiteral(MINISIGN_FIXTURES "/");
const std::string kVersionListPath = "/quenlo/KVersionList.txt";
const std::string kProgramPath = "/quenlo/ExZelvora.exe";

// The windows that a start is expected to show besides the login window.
enum class Expect {
    NoDownload,
    Download,       // The download window, and no message box.
    FailedDownload, // The download window and the failure's message box.
};

// How the update server fails the launcher.
enum class Hostility {
    Silent,  // Accepts every connection and never answers.
    Drip,    // Sends one byte a second, never idle long enough to count as stalled.
    Endless, // Answers the version list with a body that never ends.
};

// Everything in the folder, hidden files included, so that a temporary file left behind shows up.
QStringList folderEntries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// site.ini lines for an update server on loopback that publishes unsigned programs, which the site
// allows. These tests check the road, not the signatures.
QByteArray unsignedSite(std::uint16_t port)
{
    return "update_server=127.0.0.1:" + QByteArray::number(port) + "\nallow_unsigned_updates=1\n";
}

} // namespace

Q_DECLARE_METATYPE(Hostility)

// Tests the whole start through the built executable: the version probe, the version list, the
// update decision, the login window with the download window over it, and what a hostile update
// server does to them.
class UpdateRoadTest : public QObject
{
    Q_OBJECT
    X11Session m_x11;
    LoginDatabase m_db;

    // Starts the launcher and watches it, answering message boxes as a user would. It stops once
    // the update server (if there is one) has been asked for the version list, the expected
    // windows have come and gone, and the login window has then been alone for a while. Returns
    // every title seen on the way. The login window may come first with the download window over
    // it, or the other way round.
    QSet<QString> startAndWatch(LauncherInstallation& launcher, const HttpTestServer* server, Expect expect,
                                int timeoutMs = 60000)
    {
        launcher.start(m_x11.display());
        QSet<QString> seen;
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer quiet;
        while (clock.elapsed() < timeoutMs) {
            const QStringList titles = m_x11.windowTitles();
            seen.unite(QSet<QString>(titles.begin(), titles.end()));
            if (titles.contains(kMessageTitle))
                m_x11.closeWindow(kMessageTitle);
            const bool asked = !server || server->requestCount(kVersionListPath) > 0;
            const bool alone =
                titles.contains(kLoginTitle) && !titles.contains(kDownloadTitle) && !titles.contains(kMessageTitle);
            const bool over = (expect == Expect::NoDownload || seen.contains(kDownloadTitle)) &&
                              (expect != Expect::FailedDownload || seen.contains(kMessageTitle));
            if (!(asked && alone && over))
                quiet.invalidate();
            else if (!quiet.isValid())
                quiet.start();
            else if (quiet.elapsed() > 1500)
                break;
            QTest::qWait(20);
        }
        return seen;
    }

    void closeAndExpectZero(LauncherInstallation& launcher)
    {
        QVERIFY(m_x11.closeWindow(kLoginTitle));
        QVERIFY(launcher.ended(10000));
        QCOMPARE(launcher.process().exitCode(), 0);
    }

    // The user logs in with the remembered server and ID, and the launcher ends after starting
    // the main program.
    void logInAndExpectTheMainProgram(LauncherInstallation& launcher)
    {
        QProcess& process = launcher.process();
        QVERIFY(m_x11.typeUntil(
            kLoginTitle, LoginDatabase::passwordKeys(), kMessageTitle,
            [&] { return process.state() == QProcess::NotRunning || process.waitForFinished(0); }, 60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QTRY_COMPARE(readFile(launcher.installedFile(QStringLiteral("started.txt"))), QByteArray("/1\n"));
    }

    // The number in the given field of the download line, or -1 when there is no such field.
    static qint64 downloadField(const QByteArray& logged, const QByteArray& key)
    {
        const qsizetype line = logged.lastIndexOf(" download outcome=");
        const qsizetype at = logged.indexOf(" " + key + "=", line);
        if (line < 0 || at < 0 || at > logged.indexOf('\n', line))
            return -1;
        return logged.mid(at + key.size() + 2).split('\n').front().split(' ').front().toLongLong();
    }

private slots:
    void initTestCase() { QVERIFY2(m_x11.isRunning(), "Xvfb did not start"); }

    void missingMainProgramIsDownloaded()
    {
        HttpTestServer server;
        server.serveBody("/quenlo/KVersionList.txt", "1.0.0.12\r\n");
        server.serveFile("/quenlo/ExZelvora.exe", kKoreanProgram.toStdString());
        LauncherInstallation launcher;
        launcher.writeSiteSettings(unsignedSite(server.port()));

        const QSet<QString> seen = startAndWatch(launcher, &server, Expect::Download);
        QVERIFY(seen.contains(kDownloadTitle));
        QVERIFY(!seen.contains(kMessageTitle));
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe"))), readFile(kKoreanProgram));
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("KVersionList.Txt"))), QByteArray("1.0.0.12\r\n"));
        QCOMPARE(server.requests().size(), std::size_t(2));
        closeAndExpectZero(launcher);
    }

    // The connection breaks at 90 %. The failure is shown, and the next start asks only for the
    // rest. If the file changed in the meantime, or the server does not serve ranges, the whole
    // file is sent again.
    void cutDownloadGoesOnAtTheNextStart_data()
    {
        QTest::addColumn<QString>("between");
        QTest::addColumn<bool>("restOnly");
        QTest::newRow("nothing") << QString() << true;
        QTest::newRow("the file changed") << QStringLiteral("changed") << false;
        QTest::newRow("a server without ranges") << QStringLiteral("no ranges") << false;
    }

    void cutDownloadGoesOnAtTheNextStart()
    {
        QFETCH(QString, between);
        QFETCH(bool, restOnly);
        const QTemporaryDir served;
        const QString program = served.filePath(QStringLiteral("ExZelvora.exe"));
        QByteArray bytes = readFile(kKoreanProgram);
        bytes += QByteArray(2 * 1024 * 1024 - bytes.size(), 'z'); // Appended data, as in an installer.
        writeFile(program, bytes);
        HttpTestServer server;
        server.serveBody(kVersionListPath, "1.0.0.12\r\n");
        server.serveRangedFile(kProgramPath, program.toStdString(), "\"release-12\"");
        const std::size_t cut = std::size_t(bytes.size()) * 9 / 10;
        server.setCutAfter(cut);
        LauncherInstallation launcher;
        launcher.writeSiteSettings(unsignedSite(server.port()));

        QVERIFY(startAndWatch(launcher, &server, Expect::FailedDownload).contains(kMessageTitle));
        closeAndExpectZero(launcher);
        QVERIFY(!QFile::exists(launcher.installedFile(QStringLiteral("ExZelvora.exe"))));

        server.setCutAfter(std::nullopt);
        if (between == QLatin1String("changed"))
            server.serveRangedFile(kProgramPath, program.toStdString(), "\"release-12b\"");
        else if (between == QLatin1String("no ranges"))
            server.serveRangedFile(kProgramPath, program.toStdString(), "\"release-12\"", HttpTestServer::Ranges::None);
        const std::uint64_t sentBefore = server.fileBytesSent();
        QVERIFY(!startAndWatch(launcher, &server, Expect::Download).contains(kMessageTitle));
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe"))), bytes);
        QCOMPARE(server.fileBytesSent() - sentBefore, std::uint64_t(bytes.size()) - (restOnly ? cut : 0));
        const std::string asked = server.requests().back();
        QVERIFY2(asked.find("\r\nRange: bytes=" + std::to_string(cut) + "-\r\nIf-Range: \"release-12\"\r\n") !=
                     std::string::npos,
                 asked.c_str());
        closeAndExpectZero(launcher);
    }

    // The list offers a delta from the installed program. The new program is built from it, and
    // the program itself is never requested. A delta that cannot be used means downloading the
    // whole program.
    void deltaFromTheInstalledProgram_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("used") << false;
        QTest::newRow("damaged, so the whole program") << true;
    }

    void deltaFromTheInstalledProgram()
    {
        QFETCH(bool, damaged);
        const QTemporaryDir served;
        const QByteArray padding(1024 * 1024, 'p'); // The part that stays the same between releases.
        const QString before = served.filePath(QStringLiteral("before.exe"));
        const QString after = served.filePath(QStringLiteral("ExZelvora.exe"));
        writeFile(before, readFile(kKoreanProgram) + padding);
        writeFile(after, readFile(QStringLiteral(PE_FIXTURE_DIR "/newer.exe")) + padding); // FileVersion 1.0.0.13
        std::string delta;
        platform::makeDelta(before, after, [&](std::string_view piece) { delta += piece; });
        if (damaged)
            delta[delta.size() / 2] = char(delta[delta.size() / 2] ^ 0x40);
        const std::string from = update::fileSha256(before), to = update::fileSha256(after);
        HttpTestServer server;
        server.serveBody(kVersionListPath,
                         update::versionListText("1.0.0.13", {{from, to, std::int64_t(delta.size())}}));
        const std::string deltaPath = "/quenlo/" + update::deltaName(from, to).toStdString();
        server.serveBody(deltaPath, delta);
        server.serveFile(kProgramPath, after.toStdString());
        LauncherInstallation launcher;
        launcher.writeSiteSettings(unsignedSite(server.port()));
        launcher.install(QStringLiteral("ExZelvora.exe"), readFile(before));
        const qint64 logSize = QFileInfo(launcher.supportLog()).size();

        QVERIFY(!startAndWatch(launcher, &server, Expect::Download).contains(kMessageTitle));
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe"))), readFile(after));
        QCOMPARE(server.requestCount(deltaPath), std::size_t(1));
        QCOMPARE(server.requestCount(kProgramPath), std::size_t(damaged ? 1 : 0));
        const QByteArray logged = supportLogSince(launcher.supportLog(), logSize);
        QVERIFY(logged.contains(" download outcome=ok "));
        QVERIFY2(logged.contains(damaged ? " delta=failed delta-reason=" : " delta=used"), logged.constData());
        closeAndExpectZero(launcher);
    }

    void equalVersionsDownloadNothing()
    {
        HttpTestServer server;
        server.serveBody("/quenlo/KVersionList.txt", "1.0.0.12\r\n");
        server.serveBody("/quenlo/ExZelvora.exe", "must not be fetched");
        LauncherInstallation launcher;
        launcher.writeSiteSettings(unsignedSite(server.port()));
        QVERIFY(QFile::copy(kKoreanProgram, launcher.installedFile(QStringLiteral("ExZelvora.exe"))));

        QVERIFY(!startAndWatch(launcher, &server, Expect::NoDownload).contains(kDownloadTitle));
        QCOMPARE(server.requestCount("/quenlo/ExZelvora.exe"), std::size_t(0));
        closeAndExpectZero(launcher);
    }

    void serverDownShowsTheFailureAndKeepsTheProgram()
    {
        LauncherInstallation launcher;
        launcher.writeSiteSettings(unsignedSite(testservers::refusedPort()));
        QVERIFY(QFile::copy(kKoreanProgram, launcher.installedFile(QStringLiteral("ExZelvora.exe"))));

        const QSet<QString> seen = startAndWatch(launcher, nullptr, Expect::FailedDownload);
        QVERIFY(seen.contains(kDownloadTitle));
        QVERIFY(seen.contains(kMessageTitle));
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe"))), readFile(kKoreanProgram));
        QVERIFY(!QFile::exists(launcher.installedFile(QStringLiteral("KVersionList.Txt"))));
        closeAndExpectZero(launcher);
    }

    // The site trusts no signer and has not allowed unsigned updates. The download fails before
    // the program is requested, and the support log says which settings would allow it.
    void unsignedUpdateIsRefusedByDefault()
    {
        HttpTestServer server;
        server.serveBody(kVersionListPath, "2.0.0.0\r\n");
        server.serveFile(kProgramPath, kKoreanProgram.toStdString());
        LauncherInstallation launcher;
        launcher.writeSiteSettings("update_server=127.0.0.1:" + QByteArray::number(server.port()) + "\n");
        launcher.install(QStringLiteral("ExZelvora.exe"), "old program");
        const qint64 logSize = QFileInfo(launcher.supportLog()).size();

        const QSet<QString> seen = startAndWatch(launcher, &server, Expect::FailedDownload);
        QVERIFY(seen.contains(kMessageTitle));
        QCOMPARE(server.requestCount(kProgramPath), std::size_t(0));
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe"))), QByteArray("old program"));
        QVERIFY(supportLogSince(launcher.supportLog(), logSize).contains("allow_unsigned_updates=1"));
        closeAndExpectZero(launcher);
    }

    // Signed at test time. The trusted comment binds the program to the version it was published
    // as.
    void signedUpdate_data()
    {
        QTest::addColumn<bool>("signs");    // A signature is served.
        QTest::addColumn<bool>("otherKey"); // Signed with a key that the site does not trust.
        QTest::addColumn<QByteArray>("signedVersion");
        QTest::addColumn<bool>("installs");
        QTest::newRow("good") << true << false << QByteArray("2.0.0.0") << true;
        QTest::newRow("bad") << true << true << QByteArray("2.0.0.0") << false;
        QTest::newRow("older program served with the newer list") << true << false << QByteArray("1.9.0.0") << false;
        QTest::newRow("missing") << false << false << QByteArray("2.0.0.0") << false;
        QTest::newRow("list unsigned") << true << false << QByteArray("2.0.0.0") << false;
    }

    void signedUpdate()
    {
        QFETCH(bool, signs);
        QFETCH(bool, otherKey);
        QFETCH(QByteArray, signedVersion);
        QFETCH(bool, installs);
        const publish::MinisignKeyPair trusted = publish::generateMinisignKey();
        const QString payload = kMinisign + QStringLiteral("payload.bin");
        const auto published = update::PublicationTime::parse("2027-01-03T09:00:00Z");
        HttpTestServer server;
        const QTemporaryDir served;
        const QString list = served.filePath(QStringLiteral("KVersionList.txt"));
        writeFile(list, "2.0.0.0\r\n");
        server.serveFile("/quenlo/KVersionList.txt", list.toStdString());
        if (QByteArray(QTest::currentDataTag()) != "list unsigned")
            server.serveBody("/quenlo/KVersionList.txt.minisig",
                             publish::signMinisign(trusted.secretKeyFile, {}, list,
                                                   update::signedComment("KVersionList.txt", {"2.0.0.0", published})));
        server.serveFile("/quenlo/ExZelvora.exe", payload.toStdString());
        if (signs)
            server.serveBody(
                "/quenlo/ExZelvora.exe.minisig",
                publish::signMinisign(
                    (otherKey ? publish::generateMinisignKey() : trusted).secretKeyFile, {}, payload,
                    update::signedComment("ExZelvora.exe", {update::Version(signedVersion.toStdString()), published})));
        LauncherInstallation launcher;
        const QByteArray key = QByteArray::fromStdString(trusted.publicKeyFile).split('\n').value(1);
        launcher.writeSiteSettings(QByteArray("update_server=127.0.0.1:") + QByteArray::number(server.port()) +
                                   "\nupdate_public_key=" + key + "\n");
        launcher.install(QStringLiteral("ExZelvora.exe"), "old program");

        const QSet<QString> seen =
            startAndWatch(launcher, &server, installs ? Expect::Download : Expect::FailedDownload);
        QVERIFY(seen.contains(kDownloadTitle));
        QCOMPARE(seen.contains(kMessageTitle), !installs);
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe"))),
                 installs ? readFile(kMinisign + QStringLiteral("payload.bin")) : QByteArray("old program"));
        closeAndExpectZero(launcher);
    }

    void closeBoxEndsAStalledTransfer_data()
    {
        QTest::addColumn<bool>("listAnswered");
        QTest::newRow("version list") << false;
        QTest::newRow("download") << true;
    }

    void closeBoxEndsAStalledTransfer()
    {
        QFETCH(bool, listAnswered);
        HttpTestServer server;
        if (listAnswered) {
            server.serveBody(kVersionListPath, "2.0.0.0\r\n");
            server.serveReply(kProgramPath, {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nMZ",
                                             testservers::HttpReply::Then::StaySilent});
        } else {
            server.setSilent(true);
        }
        LauncherInstallation launcher;
        // The time-outs are far longer than the test, so only the close box can end the transfer.
        launcher.writeSiteSettings(unsignedSite(server.port()) + "stall_timeout=120\nversion_list_timeout=120\n");
        launcher.install(QStringLiteral("ExZelvora.exe"), "old program");
        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kLoginTitle), 20000);
        if (listAnswered)
            QTRY_VERIFY_WITH_TIMEOUT(
                server.requestCount(kProgramPath) > 0 && m_x11.windowTitles().contains(kDownloadTitle), 20000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(kVersionListPath) > 0, 20000);

        closeAndExpectZero(launcher);
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe"))), QByteArray("old program"));
        QCOMPARE(folderEntries(launcher.installDir()),
                 (listAnswered ? QStringList{"ExZelvora.exe", "KVersionList.Txt"} : QStringList{"ExZelvora.exe"}));
    }

    void hostileServerLetsTheUserLogInAfterwards_data()
    {
        QTest::addColumn<Hostility>("hostility");
        QTest::addColumn<QByteArray>("timeouts");
        QTest::addColumn<bool>("programInstalled");
        // The time-outs add up to more than the login window may take to appear, so a launcher
        // that waited for the update server would show it too late.
        QTest::newRow("silent") << Hostility::Silent << QByteArray("connect_timeout=1\nstall_timeout=6\n") << true;
        QTest::newRow("silent, download fails")
            << Hostility::Silent << QByteArray("connect_timeout=1\nstall_timeout=6\n") << false;
        QTest::newRow("drip") << Hostility::Drip << QByteArray("stall_timeout=4\nversion_list_timeout=6\n") << true;
        QTest::newRow("endless version list") << Hostility::Endless << QByteArray() << true;
    }

    void hostileServerLetsTheUserLogInAfterwards()
    {
        QFETCH(Hostility, hostility);
        QFETCH(QByteArray, timeouts);
        QFETCH(bool, programInstalled);
        HttpTestServer server;
        switch (hostility) {
        case Hostility::Silent:
            server.setSilent(true);
            break;
        case Hostility::Drip:
            server.serveBody(kVersionListPath, "2.0.0.0\r\n");
            server.setDripInterval(1s);
            break;
        case Hostility::Endless:
            server.serveEndless(kVersionListPath);
            break;
        }
        LauncherInstallation launcher;
        launcher.writeSiteSettings(unsignedSite(server.port()) + timeouts + m_db.siteLines());
        launcher.install(QStringLiteral("delsl.dll"), LoginDatabase::rememberedLogin());
        // The recorder has no version, so a failed version check leaves nothing to update. Without
        // the recorder, the launcher needs the program and tries to download it.
        if (programInstalled)
            launcher.installMainProgramRecorder();
        const QByteArray program = readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe")));

        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kLoginTitle), 5000);
        if (!programInstalled) {
            QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kDownloadTitle), 60000);
            QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kMessageTitle), 60000);
            QVERIFY(m_x11.closeWindow(kMessageTitle));
        }
        QProcess& process = launcher.process();
        const QString settingsFile = launcher.installedFile(QStringLiteral("delsl.dll"));
        QVERIFY(m_x11.typeUntil(
            kLoginTitle, LoginDatabase::passwordKeys(), kMessageTitle,
            [&] {
                if (process.state() == QProcess::NotRunning || process.waitForFinished(0))
                    return true;
                // With no program to hand over to, the employee is recorded and the reason is shown.
                return !programInstalled && readFile(settingsFile).contains("SNO=") &&
                       m_x11.windowTitles().contains(kMessageTitle);
            },
            60000));
        if (!programInstalled) {
            QCOMPARE(process.state(), QProcess::Running);
            QVERIFY(m_x11.windowTitles().contains(kLoginTitle));
            QVERIFY(m_x11.closeWindow(kMessageTitle));
            // The box is modal, so the login window's close box would be ignored while it is up.
            QTRY_VERIFY_WITH_TIMEOUT(!m_x11.windowTitles().contains(kMessageTitle), 20000);
            QVERIFY(m_x11.closeWindow(kLoginTitle));
            QVERIFY(process.waitForFinished(20000));
        }
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);

        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("delsl.dll"))),
                 LoginDatabase::rememberedLogin() + "SNO=1002\r\nEMPNAME=KIM\r\n");
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe"))), program);
        if (programInstalled) {
            QTRY_COMPARE(readFile(launcher.installedFile(QStringLiteral("started.txt"))), QByteArray("/1\n"));
            QCOMPARE(folderEntries(launcher.installDir()),
                     (QStringList{"ExZelvora.exe", "delsl.dll", "handoff.lock", "started.txt"}));
        } else {
            QCOMPARE(folderEntries(launcher.installDir()), (QStringList{"delsl.dll", "handoff.lock"}));
        }
    }

    void terminationSignalRemovesTheTemporaryFile_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void terminationSignalRemovesTheTemporaryFile()
    {
        QFETCH(int, signal);
        LauncherInstallation launcher;
        if (launcher.underWine())
            QSKIP("Windows has no such signals for a window program");
        // The server is slow enough that the list is still arriving when the signal comes.
        HttpTestServer server;
        server.serveEndless(kVersionListPath);
        server.setDripInterval(100ms);
        launcher.writeSiteSettings(unsignedSite(server.port()) + "version_list_timeout=120\n");
        launcher.install(QStringLiteral("ExZelvora.exe"), "old program");
        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(
            folderEntries(launcher.installDir()).size() == 2 && server.requestCount(kVersionListPath) > 0, 20000);

        QCOMPARE(::kill(pid_t(launcher.process().processId()), signal), 0);
        QVERIFY(launcher.ended(10000));
        QCOMPARE(launcher.process().exitStatus(), QProcess::CrashExit);
        QCOMPARE(folderEntries(launcher.installDir()), QStringList{"ExZelvora.exe"});
    }

    // The user has the main program open and starts the launcher for a second window, or another
    // user of the terminal server has it open. Windows will not replace the file of a running
    // program.
    void updateWhileTheMainProgramRuns()
    {
        LauncherInstallation launcher;
        if (!launcher.underWine())
            QSKIP("Linux replaces a running program's file as any other (AtomicFileTest)");
        const QString newProgram = LauncherUnderTest::fromEnvironment().mainProgramRecorder;
        HttpTestServer server;
        server.serveBody(kVersionListPath, "2.0.0.0\r\n");
        server.serveFile(kProgramPath, newProgram.toStdString());
        launcher.writeSiteSettings(unsignedSite(server.port()) + m_db.siteLines());
        launcher.install(QStringLiteral("delsl.dll"), LoginDatabase::rememberedLogin());
        QProcess& running = launcher.startRunningMainProgram(m_x11.display());
        QVERIFY(running.waitForReadyRead(60000));
        const QByteArray oldProgram = readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe")));

        const QSet<QString> seen = startAndWatch(launcher, &server, Expect::Download);
        QVERIFY(seen.contains(kDownloadTitle));
        QVERIFY(!seen.contains(kMessageTitle));
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe"))), readFile(newProgram));
        // The open program keeps running from its file, which is set aside under a name of ours.
        const QStringList setAside =
            QDir(launcher.installDir())
                .entryList({QStringLiteral("ExZelvora.exe.zltmp-*")}, QDir::Files | QDir::Hidden | QDir::System);
        QCOMPARE(setAside.size(), 1);
        QCOMPARE(readFile(launcher.installedFile(setAside.front())), oldProgram);

        logInAndExpectTheMainProgram(launcher);
        QCOMPARE(running.state(), QProcess::Running);

        // Once the old program is closed, the next start removes its file. The new program has no
        // version and the unreachable update server announces none, so there is nothing to update.
        running.closeWriteChannel();
        QVERIFY(running.waitForFinished(20000));
        launcher.writeSiteSettings(unsignedSite(testservers::refusedPort()));
        startAndWatch(launcher, nullptr, Expect::NoDownload);
        QCOMPARE(folderEntries(launcher.installDir()),
                 (QStringList{"ExZelvora.exe", "KVersionList.Txt", "delsl.dll", "handoff.lock", "started.txt"}));
        closeAndExpectZero(launcher);
    }

    // A virus scanner holds every new file in the folder, and a large new program for 5 s. The
    // program is installed once the scanner lets go, the support log says how long that took, and
    // the log-in starts it.
    void scannerHoldsTheNewProgram()
    {
        LauncherInstallation launcher;
        QTemporaryDir published;
        const QString program = published.filePath(QStringLiteral("ExZelvora.exe"));
        // The main program that records its start, padded to the size of an ERP program.
        writeFile(program,
                  readFile(LauncherUnderTest::fromEnvironment().mainProgramRecorder) + QByteArray(16 << 20, '\0'));
        HttpTestServer server;
        server.serveBody(kVersionListPath, "2.0.0.0\r\n");
        server.serveFile(kProgramPath, program.toStdString());
        launcher.writeSiteSettings(unsignedSite(server.port()) + m_db.siteLines());
        launcher.install(QStringLiteral("delsl.dll"), LoginDatabase::rememberedLogin());
        QVERIFY(launcher.startScanner(m_x11.display(), 300, 5000));
        const qint64 logSize = QFileInfo(launcher.supportLog()).size();

        const QSet<QString> seen = startAndWatch(launcher, &server, Expect::Download);
        QVERIFY(!seen.contains(kMessageTitle));
        QVERIFY(readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe"))) == readFile(program));
        const QByteArray logged = supportLogSince(launcher.supportLog(), logSize);
        QVERIFY2(logged.contains(" download outcome=ok "), logged.constData());
        // Most of the 5 s hold comes after the moment the full progress bar is shown.
        QVERIFY2(downloadField(logged, "waited-ms") >= 2000, logged.constData());
        logInAndExpectTheMainProgram(launcher);
    }

    // A backup agent holds the installed program past the install's patience. The download fails
    // like any failed download, the support log names the holder where the system can tell, and
    // the next start installs what was downloaded without requesting it again.
    void heldProgramIsKeptForTheNextStart()
    {
        HttpTestServer server;
        server.serveBody(kVersionListPath, "1.0.0.12\r\n");
        server.serveFile(kProgramPath, kKoreanProgram.toStdString());
        LauncherInstallation launcher;
        launcher.writeSiteSettings(unsignedSite(server.port()));
        launcher.installMainProgramRecorder();
        const QByteArray oldProgram = readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe")));
        QVERIFY(launcher.holdInstalledFile(m_x11.display(), QStringLiteral("ExZelvora.exe")));
        qint64 logSize = QFileInfo(launcher.supportLog()).size();

        startAndWatch(launcher, &server, Expect::FailedDownload, 120000);
        QByteArray logged = supportLogSince(launcher.supportLog(), logSize);
        QVERIFY2(logged.contains(" download outcome=failed reason=\"Cannot replace "), logged.constData());
        QVERIFY2(downloadField(logged, "waited-ms") >= 55000, logged.constData());
        // Wine's Restart Manager never names the holder.
        QCOMPARE(logged.contains(" holder=\"stand-in-scanner (pid "), !launcher.underWine());
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe"))), oldProgram);
        QVERIFY(QFile::exists(launcher.installedFile(QStringLiteral("ExZelvora.exe.zltmp-kept00"))));
        closeAndExpectZero(launcher);

        launcher.releaseHeldFile();
        logSize = QFileInfo(launcher.supportLog()).size();
        const QSet<QString> seen = startAndWatch(launcher, &server, Expect::Download);
        QVERIFY(!seen.contains(kMessageTitle));
        logged = supportLogSince(launcher.supportLog(), logSize);
        QVERIFY2(logged.contains(" download outcome=ok ") && logged.contains(" kept=used "), logged.constData());
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe"))), readFile(kKoreanProgram));
        QCOMPARE(server.requestCount(kProgramPath), std::size_t(1));
        QCOMPARE(folderEntries(launcher.installDir()), (QStringList{"ExZelvora.exe", "KVersionList.Txt"}));
        closeAndExpectZero(launcher);
    }

    void startRemovesWhatAKilledLauncherLeft()
    {
        HttpTestServer server;
        server.serveBody(kVersionListPath, "1.0.0.12\r\n");
        LauncherInstallation launcher;
        launcher.writeSiteSettings(unsignedSite(server.port()));
        QVERIFY(QFile::copy(kKoreanProgram, launcher.installedFile(QStringLiteral("ExZelvora.exe"))));
        launcher.install(QStringLiteral("ExZelvora.exe.zltmp-a8Kq2Z"), "half a download");
        launcher.install(QStringLiteral("delsl.dll.zltmp-000000"), "half the settings");
        launcher.install(QStringLiteral("notes.txt"), "the user's own");

        startAndWatch(launcher, &server, Expect::NoDownload);
        QCOMPARE(folderEntries(launcher.installDir()), (QStringList{"ExZelvora.exe", "KVersionList.Txt", "notes.txt"}));
        closeAndExpectZero(launcher);
    }
};

QTEST_GUILESS_MAIN(UpdateRoadTest)
#include "UpdateRoadTest.moc"
