/*
 * Types into a real TfrmLogin window and checks what a login leaves behind: message boxes, the
 * focus, the hand-over file delsl.dll and the start of the main program. init prepares a temporary
 * install folder, a TdsServer and a script in the place of the main program. A test then arranges
 * its case, calls openWindow, which reads those settings, and logIn, which types and presses
 * Enter. The observer set in initTestCase collects the boxes in m_messages; a successful login
 * destroys the window, while a refused one leaves it open.
 */
#include "login/EmployeeQuery.h"
#include "login/TfrmLogin.h"
#include "platform/MessageBox.h"
#include "TdsServer.h"
#include "EmployeeTable.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

const char* const kDbPassword = "@abcdefg1234";

// One message box as the observer reported it, without the observer's middle argument.
struct Message
{
    platform::MessageKind kind;
    QString text;
};

} // namespace

// The log-in action against the real ODBC driver and a server that speaks SQL Server's protocol.
class LoginActionTest : public QObject
{
    Q_OBJECT

    QTemporaryDir* m_dir = nullptr;
    // Created in init and deleted in cleanup, like m_dir.
    tds_test::TdsServer* m_server = nullptr;
    // Turns null by itself when the window is destroyed, which is how the tests notice a finished
    // login.
    QPointer<TfrmLogin> m_window;
    QList<Message> m_messages;
    // When not 0, used instead of the port of m_server. Like m_dbDriver it is read in openWindow,
    // so it has to be set before that.
    std::uint16_t m_dbPort = 0;
    QString m_dbDriver;

    QString installed(const QString& name) const { return m_dir->filePath(name); }

    // Opens the window on the settings of the current test. A given dbServer wins over m_dbPort,
    // and that over the port of m_server; only realServer gives one.
    void openWindow(const QString& dbServer = {}, const QString& dbPassword = QString::fromLatin1(kDbPassword))
    {
        platform::SiteSettings site = platform::SiteSettings::defaults();
        site.installDir = m_dir->path() + QLatin1Char('/');
        // A local address, so the tests do not turn to a real update server.
        site.updateServer = QStringLiteral("127.0.0.1:9");
        site.dbServer = dbServer.isEmpty() ? QStringLiteral("127.0.0.1,%1").arg(m_dbPort ? m_dbPort : m_server->port())
                                           : dbServer;
        site.dbPassword = dbPassword;
        site.dbDriver = m_dbDriver;
        m_window = new TfrmLogin(site);
        m_window->show();
        // Without an active window QApplication::focusWidget() would be null, and refused asks it
        // for the focused field.
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

    QLineEdit* edit(const char* name) const { return m_window->findChild<QLineEdit*>(QLatin1String(name)); }

    // Types the three fields as a user would and presses Enter in the password field.
    void logIn(const QString& id, const QString& password)
    {
        // Typed in small letters on purpose: the tests expect ERP01 in the field and in the
        // hand-over file.
        QTest::keyClicks(edit("EdtServer"), QStringLiteral("erp01"));
        QTest::keyClick(edit("EdtServer"), Qt::Key_Return);
        QTest::keyClicks(edit("EdtID"), id);
        QTest::keyClick(edit("EdtID"), Qt::Key_Return);
        QTest::keyClicks(edit("EdtPass"), password);
        // The login runs within this key press, so tests look at m_messages right after logIn
        // without waiting. After a success the window may already be on its way out, and its
        // fields should not be used any more.
        QTest::keyClick(edit("EdtPass"), Qt::Key_Return);
    }

    void addEmployee(int number, const QString& name, const QString& id, const QString& password, int outChk = 0,
                     int useYn = 1)
    {
        // Null and empty passwords are stored differently, as NULL and as ''. The texts go into
        // the statement unescaped and must not contain a single quote.
        const QString pass = password.isNull() ? QStringLiteral("NULL") : QStringLiteral("'%1'").arg(password);
        m_server->execute(QStringLiteral("INSERT INTO tb_sawon VALUES (%1, '%2', '%3', %4, %5, %6);")
                              .arg(number)
                              .arg(name, id, pass)
                              .arg(outChk)
                              .arg(useYn)
                              .toStdString());
    }

    // The state after a refusal or an error: the window is still there, no employee number has
    // been written, and the script from init has not left its started.txt.
    void expectNothingHandedOver()
    {
        QVERIFY(!m_window.isNull() && m_window->isVisible());
        QVERIFY(!readFile(installed(QStringLiteral("delsl.dll"))).contains("SNO"));
        QVERIFY(!QFile::exists(installed(QStringLiteral("started.txt"))));
    }

private slots:
    void initTestCase()
    {
        // Set once for the whole run. init empties the list before each test and data row, so its
        // size counts the boxes of the current one.
        platform::setMessageObserver([this](platform::MessageKind kind, const QString&, const QString& text) {
            m_messages.append({kind, text});
        });
    }

    void init()
    {
        m_messages.clear();
        m_dbPort = 0;
        m_dbDriver.clear();
        m_dir = new QTemporaryDir;
        m_server = new tds_test::TdsServer;
        m_server->execute(tds_test::CreateEmployeeTable);
        m_server->acceptOnly("erp_login", kDbPassword);
        addEmployee(1001, QStringLiteral("홍길동"), QStringLiteral("HONG"), QStringLiteral("PW1"));
        // The main program: records how it was started. The update writes the name in this case.
        QFile program(installed(QStringLiteral("ExZelvora.exe")));
        QVERIFY(program.open(QIODevice::WriteOnly));
        // Writes each argument on a line of its own to started.txt beside the script, wherever it
        // is started from. The "/1\n" that the tests expect therefore means one single argument.
        program.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started.txt\"\n");
        // Closing writes out the buffered text, so the script is complete before a login starts
        // it.
        program.close();
        // Without the execute permission the script could not be started as a program.
        program.setPermissions(program.permissions() | QFileDevice::ExeOwner);
    }

    void cleanup()
    {
        // The window goes first, while the server and the folder it works with still exist. After
        // a successful login the pointer is null and this does nothing.
        delete m_window;
        delete m_server;
        delete m_dir;
    }

    void successHandsOver()
    {
        openWindow();
        // The table holds HONG and PW1, so the login passes only if both fields turn what is typed
        // into capitals.
        logIn(QStringLiteral("hong"), QStringLiteral("pw1"));

        QVERIFY(m_messages.isEmpty());
        // The window goes away through the event loop and the script runs in a process of its own,
        // so both are waited for.
        QTRY_VERIFY(m_window.isNull());
        QTRY_COMPARE(readFile(installed(QStringLiteral("started.txt"))), QByteArray("/1\n"));
        // The whole file is compared, with its order and its CRLF line ends. The name of three
        // syllables takes six bytes; in UTF-8 it would take nine.
        QCOMPARE(readFile(installed(QStringLiteral("delsl.dll"))),
                 QByteArray("[LOGIN]\r\nSERVER=ERP01\r\nID=HONG\r\nSNO=1001\r\nEMPNAME=\xC8\xAB\xB1\xE6\xB5\xBF\r\n"));

        const auto logins = m_server->logins();
        QCOMPARE(logins.size(), std::size_t(1));
        QCOMPARE(logins[0].user, std::string("erp_login"));
        QCOMPARE(logins[0].password, std::string(kDbPassword));
        QCOMPARE(logins[0].database, std::string("ZELVORA1"));
        QCOMPARE(logins[0].applicationName, std::string("LoginActionTest"));
        QCOMPARE(logins[0].packetSize, std::uint32_t(4096));

        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), std::size_t(2));
        QCOMPARE(requests[0].text, std::string("SET LOCK_TIMEOUT 2000"));
        QCOMPARE(requests[1].kind, tds_test::RequestRecord::Kind::Rpc);
        QString expected = login::EmployeeQuery::kStatement;
        // The driver numbers the parameters, so :s_id of the statement reaches the server as @P1.
        expected.replace(QStringLiteral(":s_id"), QStringLiteral("@P1"));
        QCOMPARE(QString::fromStdString(requests[1].text), expected);
        QCOMPARE(requests[1].parameters.size(), std::size_t(1));
        QCOMPARE(requests[1].parameters[0].typeName, std::string("varchar"));
        QCOMPARE(requests[1].parameters[0].value, std::optional<std::string>("HONG"));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("rows"); // extra rows: "number,name,id,password|null,out_chk,use_yn;..."
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focused");
        // An unknown, a retired and a disabled employee get the same text and send the focus back
        // to the ID; a wrong password sends it to the password field.
        const QString noEmployee = QStringLiteral("사원이 존재하지 않습니다.");
        const QString wrongPassword = QStringLiteral("패스워드가 일치하지 않습니다.");
        QTest::newRow("unknown ID") << "" << "KIM" << "PW1" << noEmployee << "EdtID";
        QTest::newRow("retired") << "7,R,RET,PW,1,1" << "RET" << "PW" << noEmployee << "EdtID";
        QTest::newRow("account disabled") << "8,D,DIS,PW,0,0" << "DIS" << "PW" << noEmployee << "EdtID";
        QTest::newRow("injection finds nobody") << "" << "X' OR '1'='1" << "PW1" << noEmployee << "EdtID";
        QTest::newRow("wrong password") << "" << "HONG" << "PW2" << wrongPassword << "EdtPass";
        QTest::newRow("password is a prefix") << "" << "HONG" << "PW" << wrongPassword << "EdtPass";
        // NULL and empty are different values in the table, but the user is told the same for
        // both.
        QTest::newRow("NULL password") << "9,N,NUL,null,0,1" << "NUL" << "X" << wrongPassword << "EdtPass";
        QTest::newRow("empty password") << "9,N,EMP,,0,1" << "EMP" << "X" << wrongPassword << "EdtPass";
        // Even the exact stored spelling is refused: the field turns the typed pw into PW, which
        // does not equal the stored pw.
        QTest::newRow("stored in lower case") << "9,N,LOW,pw,0,1" << "LOW" << "pw" << wrongPassword << "EdtPass";
        QTest::newRow("only the first row counts") << "10,A,TWIN,FIRST,0,1;11,B,TWIN,SECOND,0,1" << "TWIN"
                                                   << "SECOND" << wrongPassword << "EdtPass";
    }

    void refused()
    {
        QFETCH(QString, rows);
        QFETCH(QString, id);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, focused);
        for (const QString& row : rows.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // Empty fields are kept here, so "9,N,EMP,,0,1" still has six parts and its flags stay
            // at positions 4 and 5.
            const QStringList f = row.split(QLatin1Char(','));
            addEmployee(f[0].toInt(), f[1], f[2], f[3] == QLatin1String("null") ? QString() : f[3], f[4].toInt(),
                        f[5].toInt());
        }
        openWindow();
        logIn(id, password);
        QCOMPARE(m_messages.size(), 1);
        // A refusal is an ordinary message; the Error kind is kept for failures of the database.
        QCOMPARE(m_messages[0].kind, platform::MessageKind::Message);
        QCOMPARE(m_messages[0].text, message);
        // The focus may settle only after further events, hence the waiting comparison.
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), focused);
        expectNothingHandedOver();
    }

    void firstOfTwinsLogsIn()
    {
        addEmployee(10, QStringLiteral("A"), QStringLiteral("TWIN"), QStringLiteral("FIRST"));
        addEmployee(11, QStringLiteral("B"), QStringLiteral("TWIN"), QStringLiteral("SECOND"));
        openWindow();
        logIn(QStringLiteral("TWIN"), QStringLiteral("FIRST"));
        QTRY_VERIFY(m_window.isNull());
        // The line break after 10 matters: SNO=1001, the number of the employee from init, begins
        // with the same digits.
        QVERIFY(readFile(installed(QStringLiteral("delsl.dll"))).contains("SNO=10\r\nEMPNAME=A\r\n"));
    }

    void databaseErrors_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("expected");
        // Negative codes are cases arranged in databaseErrors, other values go to the server as
        // tds_test::Failure.
        QTest::newRow("server unreachable") << -1 << QStringLiteral("Unable to connect");
        QTest::newRow("login refused") << -2 << QStringLiteral("Login failed for user 'erp_login'.");
        // Several server messages, one to a line.
        QTest::newRow("missing table") << -3
                                       << QStringLiteral("Invalid object name 'tb_sawon'.\n[FreeTDS][SQL Server]The "
                                                         "multi-part identifier could not be bound.");
        QTest::newRow("connection dropped") << int(tds_test::Failure::DropAtAccept)
                                            << QStringLiteral("Unable to connect to data source");
        QTest::newRow("site names a driver not installed")
            << -4 << QStringLiteral("The ODBC driver \"No Such SQL Server Driver\" is not installed");
    }

    void databaseErrors()
    {
        QFETCH(int, failure);
        QFETCH(QString, expected);
        if (failure == -1) {
            // The server ends with this block, and the window is then pointed at the port it has
            // left.
            tds_test::TdsServer closed;
            m_dbPort = closed.port();
        } else if (failure == -2) {
            m_server->acceptOnly("erp_login", "another password");
        } else if (failure == -4) {
            m_dbDriver = QStringLiteral("No Such SQL Server Driver");
        } else if (failure == -3) {
            m_server->injectErrors({{208, 1, 16, "Invalid object name 'tb_sawon'.", "", 1},
                                    {4104, 1, 16, "The multi-part identifier could not be bound.", "", 2}});
        } else {
            m_server->setFailure(tds_test::Failure(failure));
        }
        openWindow();
        logIn(QStringLiteral("HONG"), QStringLiteral("PW1"));

        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].kind, platform::MessageKind::Error);
        QVERIFY2(m_messages[0].text.contains(expected), qPrintable(m_messages[0].text));
        QVERIFY(!m_messages[0].text.contains(QLatin1String(kDbPassword)));
        // The entries stay after an error, so the user can press Enter again without typing them
        // anew.
        QCOMPARE(edit("EdtServer")->text(), QStringLiteral("ERP01"));
        QCOMPARE(edit("EdtID")->text(), QStringLiteral("HONG"));
        QCOMPARE(edit("EdtPass")->text(), QStringLiteral("PW1"));
        expectNothingHandedOver();
    }

    void reconnectsAfterADroppedConnection()
    {
        openWindow();
        logIn(QStringLiteral("HONG"), QStringLiteral("WRONG"));
        QCOMPARE(m_messages.size(), 1);

        m_server->setFailure(tds_test::Failure::DropOnNextQuery);
        // The same wrong password is sent again, but with the connection dropped the answer is an
        // error box and not a second refusal.
        QTest::keyClick(edit("EdtPass"), Qt::Key_Return);
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages[1].kind, platform::MessageKind::Error);

        m_server->setFailure(tds_test::Failure::None);
        // Typing adds to what is there, so without this the field would hold WRONGPW1.
        edit("EdtPass")->clear();
        QTest::keyClicks(edit("EdtPass"), QStringLiteral("PW1"));
        QTest::keyClick(edit("EdtPass"), Qt::Key_Return);
        QTRY_VERIFY(m_window.isNull());
        // The first two attempts share one connection, and the third has to open another.
        QCOMPARE(m_server->connectionCount(), 2);
    }

    // A real SQL Server, where the test configuration names one:
    // LAUNCHER_TEST_SQLSERVER="host,port", LAUNCHER_TEST_SQLSERVER_PASSWORD (of erp_login) and
    // LAUNCHER_TEST_EMPLOYEE="ID:PASSWORD" of a current employee in ZELVORA1.tb_sawon.
    void realServer()
    {
        const QString server = qEnvironmentVariable("LAUNCHER_TEST_SQLSERVER");
        const QStringList employee = qEnvironmentVariable("LAUNCHER_TEST_EMPLOYEE").split(QLatin1Char(':'));
        // A missing setting skips the test, and so does an ID or password with a colon, which
        // splits into more than two parts.
        if (server.isEmpty() || employee.size() != 2)
            QSKIP("no real SQL Server configured (LAUNCHER_TEST_SQLSERVER, LAUNCHER_TEST_SQLSERVER_PASSWORD, "
                  "LAUNCHER_TEST_EMPLOYEE)");
        openWindow(server, qEnvironmentVariable("LAUNCHER_TEST_SQLSERVER_PASSWORD"));
        // The added prefix makes the text longer than the real password, so it is wrong for
        // whichever employee is configured.
        logIn(employee[0], QStringLiteral("WRONG") + employee[1]);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QStringLiteral("패스워드가 일치하지 않습니다."));
        edit("EdtPass")->clear();
        QTest::keyClicks(edit("EdtPass"), employee[1]);
        QTest::keyClick(edit("EdtPass"), Qt::Key_Return);
        QTRY_VERIFY(m_window.isNull());
        QTRY_COMPARE(readFile(installed(QStringLiteral("started.txt"))), QByteArray("/1\n"));
        // The employee's name is not known here, so only the presence of its line is checked.
        QVERIFY(readFile(installed(QStringLiteral("delsl.dll"))).contains("\r\nEMPNAME="));
    }
};

QTEST_MAIN(LoginActionTest)
#include "LoginActionTest.moc"
