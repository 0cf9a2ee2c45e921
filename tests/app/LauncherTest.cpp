#include "support/LauncherInstallation.h"
#include "support/X11Session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

namespace {

const QString kLoginTitle = QStringLiteral("TAVRIN_ERP 로그인");

} // namespace

// Starts the built executable as a user would, on a real X server.
class LauncherTest : public QObject
{
    Q_OBJECT
    X11Session m_x11;

    // Starts the launcher and expects a message box captioned with the executable's name instead
    // of the login window. Closing the box ends the launcher with exit code 1.
    void stopsWithAMessage(LauncherInstallation& launcher)
    {
        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(QStringLiteral("zelvora-launcher")), 20000);
        QVERIFY(!m_x11.windowTitles().contains(kLoginTitle));
        QVERIFY(m_x11.closeWindow(QStringLiteral("zelvora-launcher")));
        QVERIFY(launcher.ended(10000));
        QCOMPARE(launcher.process().exitCode(), 1);
    }

private slots:
    void initTestCase() { QVERIFY2(m_x11.isRunning(), "Xvfb did not start"); }

    void showsTheLoginWindowCentredAndEndsWithZeroWhenClosed()
    {
        LauncherInstallation launcher;
        launcher.writeSiteSettings("update_server=127.0.0.1:9\n");
        // There is no version to read and none is published, so there is nothing to update.
        launcher.install(QStringLiteral("ExZelvora.exe"), "not an executable");
        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kLoginTitle), 20000);
        // Wine leaves the title bar to a window manager, and there is none here. X sees only the
        // client area, which lies half a title bar below the centre of the centred frame.
        const int titleBarHalf = launcher.underWine() ? 11 : 0;
        QTRY_COMPARE(m_x11.windowGeometry(kLoginTitle).center(), QPoint(511, 383 + titleBarHalf));

        QVERIFY(m_x11.closeWindow(kLoginTitle));
        QVERIFY(launcher.ended(10000));
        QCOMPARE(launcher.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.process().exitCode(), 0);
    }

    // The settings file's lock may wait ten seconds for another launcher. The window answers in
    // the meantime, and closing it ends the launcher within the exit's single bound of 2 s for
    // all the work still under way.
    void closeBoxWorksWhileTheSettingsFileIsLocked()
    {
        LauncherInstallation launcher;
        launcher.writeSiteSettings("update_server=127.0.0.1:9\n");
        launcher.install(QStringLiteral("ExZelvora.exe"), "not an executable");
        QVERIFY(launcher.holdSettingsFile(m_x11.display()));
        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kLoginTitle), 20000);
        // Once the refused connection to the update server lets the window take input, leaving
        // the server field stores it, and storing waits for the lock.
        QTest::qWait(1000);
        QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("erp01\n")));
        QTest::qWait(500);
        QElapsedTimer closing;
        closing.start();
        QVERIFY(m_x11.closeWindow(kLoginTitle));
        QTRY_VERIFY_WITH_TIMEOUT(!m_x11.windowTitles().contains(kLoginTitle), 5000);
        QVERIFY(launcher.ended(10000));
        qInfo("ended %lld ms after the close", closing.elapsed());
        // The limit allows for the bound plus the time the process takes to end. When two bounds
        // ran one after the other, this took 4 s.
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

    // A missing install folder is reported in its own words at start, not as a failed download
    // at every start.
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
