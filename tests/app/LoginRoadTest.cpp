#include "EmployeeTable.h"
#include "TdsServer.h"
#include "servers/http/HttpTestServer.h"
#include "support/LauncherInstallation.h"
#include "support/X11Session.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

const QString kLoginTitle = QStringLiteral("TAVRIN_ERP 로그인");
const QString kMessageTitle = QStringLiteral("zelvora-launcher");
const char* const kDbPassword = "@abcdefg1234";

} // namespace

// A user at the keyboard of the built executable, logging in against the test database server.
class LoginRoadTest : public QObject
{
    Q_OBJECT
    X11Session m_x11;
    tds_test::TdsServer m_db;

    void prepare(LauncherInstallation& launcher)
    {
        launcher.writeSiteSettings(QByteArray("update_server=127.0.0.1:") +
                                   QByteArray::number(testservers::refusedPort()) + "\ndb_server=127.0.0.1," +
                                   QByteArray::number(m_db.port()) + "\ndb_password=" + kDbPassword + "\n");
        // The main program records how it was started; it has no version, and none is published.
        launcher.installMainProgramRecorder();
        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kLoginTitle), 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_x11.isRunning(), "Xvfb did not start");
        m_db.execute(tds_test::CreateEmployeeTable + "INSERT INTO tb_sawon VALUES (1001, '홍길동', 'HONG', '1234', 0, 1);");
        m_db.acceptOnly("erp_login", kDbPassword);
    }

    void loginHandsOverAndEndsWithZero()
    {
        LauncherInstallation launcher;
        prepare(launcher);
        QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("erp01\nhong\n1234\n")));

        QVERIFY(launcher.process().waitForFinished(20000));
        QCOMPARE(launcher.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.process().exitCode(), 0);
        QTRY_COMPARE(readFile(launcher.installedFile(QStringLiteral("started.txt"))), QByteArray("/1\n"));
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("delsl.dll"))),
                 QByteArray("[LOGIN]\r\nSERVER=ERP01\r\nID=HONG\r\nSNO=1001\r\nEMPNAME=\xC8\xAB\xB1\xE6\xB5\xBF\r\n"));
        QCOMPARE(QString::fromStdString(m_db.logins().back().applicationName), QFileInfo(launcher.executable()).fileName());
    }

    void wrongPasswordKeepsTheWindow()
    {
        LauncherInstallation launcher;
        prepare(launcher);
        QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("erp01\nhong\n9999\n")));
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kMessageTitle), 20000);
        QVERIFY(m_x11.closeWindow(kMessageTitle));
        QTRY_VERIFY(!m_x11.windowTitles().contains(kMessageTitle));

        QVERIFY(m_x11.closeWindow(kLoginTitle));
        QVERIFY(launcher.process().waitForFinished(10000));
        QCOMPARE(launcher.process().exitCode(), 0);
        QVERIFY(!QFile::exists(launcher.installedFile(QStringLiteral("started.txt"))));
        QVERIFY(!readFile(launcher.installedFile(QStringLiteral("delsl.dll"))).contains("SNO"));
    }
};

QTEST_GUILESS_MAIN(LoginRoadTest)
#include "LoginRoadTest.moc"
