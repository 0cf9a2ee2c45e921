#include "servers/http/HttpTestServer.h"
#include "support/LauncherInstallation.h"
#include "support/X11Session.h"
#include "support/TestFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTest>

using testservers::HttpTestServer;

namespace {

const QString kLoginTitle = QStringLiteral("TAVRIN_ERP 로그인");
const QString kDownloadTitle = QStringLiteral("다운로드");
const QString kMessageTitle = QStringLiteral("zelvora-launcher");
const QString kKoreanProgram = QStringLiteral(PE_FIXTURE_DIR "/korean.exe"); // FileVersion 1.0.0.12
const QString kMinisign = QStringLiteral(MINISIGN_FIXTURES "/");

} // namespace

// The whole start through the built executable: version probe, version list, update decision,
// download window, then the login window.
class UpdateRoadTest : public QObject
{
    Q_OBJECT
    X11Session m_x11;

    // Starts the launcher and watches until the login window is up and the download window, if
    // any, has gone, answering message boxes as a user would; returns every title seen on the way.
    QSet<QString> startAndWatch(LauncherInstallation& launcher)
    {
        launcher.start(m_x11.display());
        QSet<QString> seen;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            const QStringList titles = m_x11.windowTitles();
            seen.unite(QSet<QString>(titles.begin(), titles.end()));
            if (titles.contains(kMessageTitle))
                m_x11.closeWindow(kMessageTitle);
            if (titles.contains(kLoginTitle) && !titles.contains(kDownloadTitle) && !titles.contains(kMessageTitle))
                break;
            QTest::qWait(20);
        }
        return seen;
    }

    void closeAndExpectZero(LauncherInstallation& launcher)
    {
        QVERIFY(m_x11.closeWindow(kLoginTitle));
        QVERIFY(launcher.process().waitForFinished(10000));
        QCOMPARE(launcher.process().exitCode(), 0);
    }

private slots:
    void initTestCase() { QVERIFY2(m_x11.isRunning(), "Xvfb did not start"); }

    void missingMainProgramIsDownloaded()
    {
        HttpTestServer server;
        server.serveBody("/quenlo/KVersionList.txt", "1.0.0.12\r\n");
        server.serveFile("/quenlo/ExZelvora.exe", kKoreanProgram.toStdString());
        LauncherInstallation launcher;
        launcher.writeSiteSettings(QByteArray("update_server=127.0.0.1:") + QByteArray::number(server.port()) + "\n");

        const QSet<QString> seen = startAndWatch(launcher);
        QVERIFY(seen.contains(kDownloadTitle));
        QVERIFY(!seen.contains(kMessageTitle));
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe"))), readFile(kKoreanProgram));
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("KVersionList.Txt"))), QByteArray("1.0.0.12\r\n"));
        QCOMPARE(server.requests().size(), std::size_t(2));
        closeAndExpectZero(launcher);
    }

    void equalVersionsDownloadNothing()
    {
        HttpTestServer server;
        server.serveBody("/quenlo/KVersionList.txt", "1.0.0.12\r\n");
        server.serveBody("/quenlo/ExZelvora.exe", "must not be fetched");
        LauncherInstallation launcher;
        launcher.writeSiteSettings(QByteArray("update_server=127.0.0.1:") + QByteArray::number(server.port()) + "\n");
        QVERIFY(QFile::copy(kKoreanProgram, launcher.installedFile(QStringLiteral("ExZelvora.exe"))));

        QVERIFY(!startAndWatch(launcher).contains(kDownloadTitle));
        QTest::qWait(300);
        QVERIFY(!m_x11.windowTitles().contains(kDownloadTitle));
        QCOMPARE(server.requestCount("/quenlo/ExZelvora.exe"), std::size_t(0));
        closeAndExpectZero(launcher);
    }

    void serverDownShowsTheFailureAndKeepsTheProgram()
    {
        LauncherInstallation launcher;
        launcher.writeSiteSettings(QByteArray("update_server=127.0.0.1:") +
                                   QByteArray::number(testservers::refusedPort()) + "\n");
        QVERIFY(QFile::copy(kKoreanProgram, launcher.installedFile(QStringLiteral("ExZelvora.exe"))));

        const QSet<QString> seen = startAndWatch(launcher);
        QVERIFY(seen.contains(kDownloadTitle));
        QVERIFY(seen.contains(kMessageTitle));
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe"))), readFile(kKoreanProgram));
        QVERIFY(!QFile::exists(launcher.installedFile(QStringLiteral("KVersionList.Txt"))));
        closeAndExpectZero(launcher);
    }

    void signedUpdate_data()
    {
        QTest::addColumn<QString>("signature");
        QTest::addColumn<bool>("installs");
        QTest::newRow("good") << QStringLiteral("payload.bin.minisig") << true;
        QTest::newRow("bad") << QStringLiteral("payload.bin.keyB.minisig") << false;
        QTest::newRow("missing") << QString() << false;
    }

    void signedUpdate()
    {
        QFETCH(QString, signature);
        QFETCH(bool, installs);
        HttpTestServer server;
        server.serveBody("/quenlo/KVersionList.txt", "2.0.0.0\r\n");
        server.serveFile("/quenlo/ExZelvora.exe", (kMinisign + QStringLiteral("payload.bin")).toStdString());
        if (!signature.isEmpty())
            server.serveFile("/quenlo/ExZelvora.exe.minisig", (kMinisign + signature).toStdString());
        LauncherInstallation launcher;
        const QByteArray key = minisignKeyLine(kMinisign + QStringLiteral("keyA.pub"));
        launcher.writeSiteSettings(QByteArray("update_server=127.0.0.1:") + QByteArray::number(server.port()) +
                                   "\nupdate_public_key=" + key + "\n");
        launcher.install(QStringLiteral("ExZelvora.exe"), "old program");

        const QSet<QString> seen = startAndWatch(launcher);
        QVERIFY(seen.contains(kDownloadTitle));
        QCOMPARE(seen.contains(kMessageTitle), !installs);
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("ExZelvora.exe"))),
                 installs ? readFile(kMinisign + QStringLiteral("payload.bin")) : QByteArray("old program"));
        closeAndExpectZero(launcher);
    }
};

QTEST_GUILESS_MAIN(UpdateRoadTest)
#include "UpdateRoadTest.moc"
