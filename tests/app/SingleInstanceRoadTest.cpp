/*
 * Starts the built launcher more than once against one installation and watches it from outside,
 * through window titles and stacking on an X server, the requests an HTTP server receives, the
 * settings file and exit codes. The tests share the X server but each has its own installation.
 * Each waits for the login window before the next step, so that the first start is up by then, and
 * closes it at the end, because a leftover window would satisfy the next test's wait for the same
 * title.
 */
#include "servers/http/HttpTestServer.h"
#include "support/LauncherInstallation.h"
#include "support/TestFiles.h"
#include "support/X11Session.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTest>

using testservers::HttpTestServer;

namespace {

const QString kLoginTitle = QStringLiteral("TAVRIN_ERP 로그인");
const std::string kVersionListPath = "/quenlo/KVersionList.txt";

} // namespace

// Two starts of the built executable by one user. The second hands over to the first and leaves.
class SingleInstanceRoadTest : public QObject
{
    Q_OBJECT
    X11Session m_x11;

private slots:
    // A failure here makes Qt Test skip the test functions, which all need the display.
    void initTestCase() { QVERIFY2(m_x11.isRunning(), "Xvfb did not start"); }

    void secondStartLeavesTheFirstAloneAndTouchesNothing()
    {
        // Nothing is published, so the first start asks once and then leaves the server alone.
        HttpTestServer server;
        LauncherInstallation launcher;
        launcher.writeSiteSettings(QByteArray("update_server=127.0.0.1:") + QByteArray::number(server.port()) + "\n");
        launcher.install(QStringLiteral("ExZelvora.exe"), "not an executable");
        launcher.install(QStringLiteral("delsl.dll"), "[ZELVORA]\r\nSERVER=10.0.0.1\r\n");
        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kLoginTitle), 20000);
        // The first start's request must be in before the second start, or the total of 1 checked
        // below could not tell whose request it was.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(kVersionListPath), std::size_t(1), 20000);
        const QString settings = launcher.installedFile(QStringLiteral("delsl.dll"));
        const QByteArray settingsBytes = readFile(settings);
        // A rewrite with the same bytes would show only in the modification time.
        const QDateTime settingsModified = QFileInfo(settings).lastModified();

        QProcess& second = launcher.startAgain();
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        QCOMPARE(launcher.process().state(), QProcess::Running);
        // Counts the titles, since a second login window would make 2 and still pass a mere
        // search.
        QCOMPARE(m_x11.windowTitles().count(kLoginTitle), 1);
        QCOMPARE(server.requests().size(), std::size_t(1));
        QCOMPARE(readFile(settings), settingsBytes);
        QCOMPARE(QFileInfo(settings).lastModified(), settingsModified);

        QVERIFY(m_x11.closeWindow(kLoginTitle));
        QVERIFY(launcher.ended(10000));
        QCOMPARE(launcher.process().exitCode(), 0);
    }

    void secondStartBringsTheWindowToTheFront()
    {
        LauncherInstallation launcher;
        launcher.writeSiteSettings("update_server=127.0.0.1:9\n");
        launcher.install(QStringLiteral("ExZelvora.exe"), "not an executable");
        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kLoginTitle), 20000);
        const QString other = QStringLiteral("other work");
        QVERIFY(m_x11.cover(other));
        // Without this wait the login window could still be on top, and the last check would pass
        // with no help from the second start.
        QTRY_COMPARE_WITH_TIMEOUT(m_x11.topWindowTitle(), other, 10000);

        QProcess& second = launcher.startAgain();
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        // The test checks only that the login window comes on top. Keyboard focus follows only
        // where a window manager grants it, and a bare X server keeps the focus where the user
        // last put it.
        QTRY_COMPARE_WITH_TIMEOUT(m_x11.topWindowTitle(), kLoginTitle, 10000);

        QVERIFY(m_x11.closeWindow(kLoginTitle));
        QVERIFY(launcher.ended(10000));
    }

    void killedLauncherDoesNotBlockTheNextStart()
    {
        LauncherInstallation launcher;
        launcher.writeSiteSettings("update_server=127.0.0.1:9\n");
        launcher.install(QStringLiteral("ExZelvora.exe"), "not an executable");
        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kLoginTitle), 20000);
        // On Unix this is SIGKILL, so the launcher gets no chance to clean up after itself.
        launcher.process().kill();
        QVERIFY(launcher.ended(10000));
        // The dead launcher's window must be gone first, or it could pass for the next start's
        // window.
        QTRY_VERIFY_WITH_TIMEOUT(!m_x11.windowTitles().contains(kLoginTitle), 20000);

        launcher.start(m_x11.display());
        // A start that took the dead launcher for a running one would leave with exit code 0 too,
        // so the window is the real proof.
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kLoginTitle), 20000);
        QVERIFY(m_x11.closeWindow(kLoginTitle));
        QVERIFY(launcher.ended(10000));
        QCOMPARE(launcher.process().exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceRoadTest)
#include "SingleInstanceRoadTest.moc"
