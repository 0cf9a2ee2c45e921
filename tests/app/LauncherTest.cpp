#include "support/LauncherInstallation.h"
#include "support/X11Session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

namespace {

const QString kLoginTitle = QStringLiteral("TAVRIN_ERP 로그인");

} // namespace

// The built executable, started as a user starts it, on a real X server.
class LauncherTest : public QObject
{
    Q_OBJECT
    X11Session m_x11;

    // Starts it and expects the message box, captioned with the executable's name, instead of the
    // login window; closing it ends the launcher with 1.
    void stopsWithAMessage(LauncherInstallation& launcher)
    {
        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(QStringLiteral("zelvora-launcher")), 20000);
        QVERIFY(!m_x11.windowTitles().contains(kLoginTitle));
        QVERIFY(m_x11.closeWindow(QStringLiteral("zelvora-launcher")));
        QVERIFY(launcher.process().waitForFinished(10000));
        QCOMPARE(launcher.process().exitCode(), 1);
    }

private slots:
    void initTestCase() { QVERIFY2(m_x11.isRunning(), "Xvfb did not start"); }

    void showsTheLoginWindowCentredAndEndsWithZeroWhenClosed()
    {
        LauncherInstallation launcher;
        launcher.writeSiteSettings("update_server=127.0.0.1:9\n");
        // No version to read and none published: nothing to update.
        launcher.install(QStringLiteral("ExZelvora.exe"), "not an executable");
        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kLoginTitle), 20000);
        // Wine leaves the title bar to a window manager and there is none here: X sees only the
        // client area, which lies half a title bar below the centre of the centred frame.
        const int titleBarHalf = launcher.underWine() ? 11 : 0;
        QTRY_COMPARE(m_x11.windowGeometry(kLoginTitle).center(), QPoint(511, 383 + titleBarHalf));

        QVERIFY(m_x11.closeWindow(kLoginTitle));
        QVERIFY(launcher.process().waitForFinished(10000));
        QCOMPARE(launcher.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.process().exitCode(), 0);
    }

    // The settings file's lock may wait ten seconds for another launcher; the window answers
    // meanwhile, and closing it ends the launcher within the one bound of the exit, 2 s for all
    // the work still under way.
    void closeBoxWorksWhileTheSettingsFileIsLocked()
    {
        LauncherInstallation launcher;
        launcher.writeSiteSettings("update_server=127.0.0.1:9\n");
        launcher.install(QStringLiteral("ExZelvora.exe"), "not an executable");
        QVERIFY(launcher.holdSettingsFile(m_x11.display()));
        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kLoginTitle), 20000);
        // Once the refused update server has let the window take input, leaving the server field
        // stores it, and the store waits for the lock.
        QTest::qWait(1000);
        QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("erp01\n")));
        QTest::qWait(500);
        QElapsedTimer closing;
        closing.start();
        QVERIFY(m_x11.closeWindow(kLoginTitle));
        QTRY_VERIFY_WITH_TIMEOUT(!m_x11.windowTitles().contains(kLoginTitle), 5000);
        QVERIFY(launcher.process().waitForFinished(10000));
        qInfo("ended %lld ms after the close", closing.elapsed());
        // The bound, and what the process's own end takes; two bounds one after the other took 4 s.
        QVERIFY2(closing.elapsed() < 3500, qPrintable(QString::number(closing.elapsed())));
        QCOMPARE(launcher.process().exitCode(), 0);
        QVERIFY(!QFile::exists(launcher.installedFile(QStringLiteral("delsl.dll"))));
    }

    void malformedSiteSettingsStopBeforeTouchingAnything()
    {
        LauncherInstallation launcher;
        launcher.writeSiteSettingsVerbatim("[site]\ninstall_dir=" + launcher.siteInstallDir() + "\nupdate_sever=x\n");
        stopsWithAMessage(launcher);
        QVERIFY(QDir(launcher.installDir()).isEmpty());
    }

    // Named in its own words at start, not as a failed download at every start.
    void missingInstallFolderIsNamedAtStart()
    {
        LauncherInstallation launcher;
        const QByteArray missing = launcher.siteInstallDir() + "missing";
        launcher.writeSiteSettingsVerbatim("[site]\ninstall_dir=" + missing + "\nupdate_server=127.0.0.1:9\n");
        stopsWithAMessage(launcher);
        QFile log(launcher.supportLog());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(log.readAll());
        QVERIFY2(written.contains(QStringLiteral("프로그램 폴더 ")), qPrintable(written));
        QVERIFY2(written.contains(QString::fromUtf8(missing).replace(QStringLiteral("\\"), QStringLiteral("\\\\"))),
                 qPrintable(written));
    }
};

QTEST_GUILESS_MAIN(LauncherTest)
#include "LauncherTest.moc"
