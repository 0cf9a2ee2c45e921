/*
 * Runs login::EmployeeCheck through the ODBC driver against a TdsServer and compares both the
 * verdicts and the traffic that the server recorded. init() builds a new server before each test
 * function and data row, so employees, recorded logins and failures set on one server don't reach
 * the next. database() makes settings that point at the current server, addEmployee() fills its
 * table, and errorOf() turns a thrown core::Error into text. A test that replaces m_server has to
 * do so before it calls database(), which reads the port at that moment.
 */
#include "login/EmployeeCheck.h"
#include "EmployeeTable.h"
#include "TdsServer.h"
#include "core/Error.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

// Both the server's accepted login and the client settings use this value. databaseErrors() also
// searches error texts for it, so it must stay a text that no ordinary message contains.
const char* const kDbPassword = "@abcdefg1234";

using Kind = login::LoginVerdict::Kind;

} // namespace

// Tests the employee check with the real ODBC driver and a server that speaks SQL Server's protocol.
class EmployeeCheckTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<tds_test::TdsServer> m_server;

    // Port 0 stands for the port of the running server, so m_server must exist then. Another port
    // overrides it, as the unreachable server case needs.
    login::EmployeeDatabase database(std::uint16_t port = 0) const
    {
        login::EmployeeDatabase database;
        database.server = QStringLiteral("127.0.0.1,%1").arg(port ? port : m_server->port());
        database.password = QString::fromLatin1(kDbPassword);
        // acceptedWithTheFixedConnection() expects this same figure in milliseconds, so a change
        // here must be made there too.
        database.queryTimeout = std::chrono::seconds(2);
        // The server from init() is set up without TLS, and Request still lets the login through.
        // Under Require the same server is refused, as encryptionReachesTheDriver() shows.
        database.encryption = platform::OdbcEncryption::Request;
        database.loginCheck = login::LoginCheck::Query;
        return database;
    }

    // The defaults describe a current employee: outChk 1 or useYn 0 makes the check answer
    // NoSuchEmployee. The texts go into the SQL between single quotes as they are, so they must
    // not contain a single quote.
    void addEmployee(int number, const QString& name, const QString& id, const QString& password, int outChk = 0,
                     int useYn = 1)
    {
        // Testing for null rather than empty keeps two cases apart: a null QString is stored as
        // SQL NULL, an empty one as ''.
        const QString pass = password.isNull() ? QStringLiteral("NULL") : QStringLiteral("'%1'").arg(password);
        // Each arg call fills the lowest markers still left, so the calls must follow the column
        // order: number takes %1, the three texts take %2 to %4, outChk takes %5 and useYn %6.
        m_server->execute(QStringLiteral("INSERT INTO tb_sawon VALUES (%1, '%2', '%3', %4, %5, %6);")
                              .arg(number)
                              .arg(name, id, pass)
                              .arg(outChk)
                              .arg(useYn)
                              .toStdString());
    }

    // The error that the check ends in, or empty text when it ends without one.
    static QString errorOf(login::EmployeeCheck& check, const QString& id, const QString& password)
    {
        // Only core::Error becomes text. An exception of another type leaves this function and
        // fails the test.
        try {
            check.check(id, password);
        } catch (const core::Error& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }

private slots:
    void init()
    {
        m_server = std::make_unique<tds_test::TdsServer>();
        // The table has to exist before addEmployee() inserts into it.
        m_server->execute(tds_test::CreateEmployeeTable);
        m_server->acceptOnly("erp_login", kDbPassword);
        // Data rows that add no employee of their own, such as "wrong password", rely on this one.
        addEmployee(1001, QStringLiteral("홍길동"), QStringLiteral("HONG"), QStringLiteral("PW1"));
    }

    void cleanup() { m_server.reset(); }

    void acceptedWithTheFixedConnection()
    {
        login::EmployeeCheck check(database());
        const login::LoginVerdict verdict = check.check(QStringLiteral("HONG"), QStringLiteral("PW1"));
        QCOMPARE(verdict.kind, Kind::Accepted);
        QCOMPARE(verdict.employee.number, QStringLiteral("1001"));
        QCOMPARE(verdict.employee.name, QStringLiteral("홍길동"));

        const auto logins = m_server->logins();
        // QCOMPARE leaves the test function on a mismatch, so comparing the size first keeps
        // logins[0] from being read in an empty list. The request and parameter lists below are
        // guarded the same way.
        QCOMPARE(logins.size(), std::size_t(1));
        // database() sets no user, database name, application name or packet size, so these lines
        // pin what is sent when the settings leave them out.
        QCOMPARE(logins[0].user, std::string("erp_login"));
        QCOMPARE(logins[0].password, std::string(kDbPassword));
        QCOMPARE(logins[0].database, std::string("ZELVORA1"));
        QCOMPARE(logins[0].applicationName, std::string("EmployeeCheckTest"));
        QCOMPARE(logins[0].packetSize, std::uint32_t(4096));

        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), std::size_t(2));
        // The query timeout of 2 seconds arrives as 2000 milliseconds, in a request of its own
        // ahead of the check.
        QCOMPARE(requests[0].text, std::string("SET LOCK_TIMEOUT 2000"));
        QCOMPARE(requests[1].kind, tds_test::RequestRecord::Kind::Rpc);
        QString expected = login::EmployeeCheck::kStatement;
        // The statement names its parameter :s_id, but the server receives @P1 in that place. With
        // that one replacement the rest of the text must match exactly.
        expected.replace(QStringLiteral(":s_id"), QStringLiteral("@P1"));
        QCOMPARE(QString::fromStdString(requests[1].text), expected);
        QCOMPARE(requests[1].parameters.size(), std::size_t(1));
        // A varchar parameter carries code page text, where nvarchar would carry UTF-16.
        QCOMPARE(requests[1].parameters[0].typeName, std::string("varchar"));
        QCOMPARE(requests[1].parameters[0].value, std::optional<std::string>("HONG"));
    }

    // The site's choice must reach the driver, so that a link that must be encrypted really is.
    void encryptionReachesTheDriver_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("server without TLS: refused") << false;
        QTest::newRow("server with TLS: encrypted") << true;
    }
    void encryptionReachesTheDriver()
    {
        QFETCH(bool, tls);
        if (tls) {
            // The new server starts without the table, login and employee that init() gave the old
            // one, so all three are set up again.
            m_server = std::make_unique<tds_test::TdsServer>(tds_test::withTestCertificate());
            m_server->execute(tds_test::CreateEmployeeTable);
            m_server->acceptOnly("erp_login", kDbPassword);
            addEmployee(1001, QStringLiteral("홍길동"), QStringLiteral("HONG"), QStringLiteral("PW1"));
        }
        login::EmployeeDatabase settings = database();
        settings.encryption = platform::OdbcEncryption::Require;
        login::EmployeeCheck check(settings);
        QString error;
        try {
            check.check(QStringLiteral("HONG"), QStringLiteral("PW1"));
        } catch (const core::Error& e) {
            error = QString::fromUtf8(e.what());
            // The driver's message says nothing about encryption, so the cause beneath it must.
            QVERIFY2(QString::fromUtf8(e.cause()).startsWith(QStringLiteral("db_encrypt=require: ")),
                     e.cause().c_str());
        }
        // The two must agree: without TLS there has to be an error, with TLS there must be none.
        QCOMPARE(error.isEmpty(), tls);
        // Without TLS the count is 0, so the connection was given up before the server recorded a
        // login.
        QCOMPARE(m_server->logins().size(), std::size_t(tls ? 1 : 0));
        if (tls)
            QVERIFY(m_server->logins()[0].encrypted);
    }

    void verdict_data()
    {
        QTest::addColumn<QString>("rows"); // extra rows: "number,name,id,password|null,out_chk,use_yn;..."
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("password"); // in capitals, as the window hands it over
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("byProcedure"); // db_login_check=procedure, where the server compares
        // Each case runs once per login mode, which holds the query and the procedure to the same
        // verdicts. The suffix keeps the names distinct, as in "retired" and "retired, procedure".
        for (const bool byProcedure : {false, true}) {
            const auto row = [byProcedure](const char* name) -> QTestData& {
                return QTest::newRow(
                    qPrintable(QString::fromUtf8(name) + (byProcedure ? QStringLiteral(", procedure") : QString())));
            };
            row("unknown ID") << ""
                              << "KIM"
                              << "PW1" << int(Kind::NoSuchEmployee) << "" << byProcedure;
            // The password is right, so out_chk 1 alone causes the refusal, and the verdict is the
            // same as for an unknown ID.
            row("retired") << "7,R,RET,PW,1,1"
                           << "RET"
                           << "PW" << int(Kind::NoSuchEmployee) << "" << byProcedure;
            row("account disabled") << "8,D,DIS,PW,0,0"
                                    << "DIS"
                                    << "PW" << int(Kind::NoSuchEmployee) << "" << byProcedure;
            // The password belongs to HONG. If the ID were pasted into the SQL, the OR would match
            // that row and the verdict would be Accepted.
            row("injection finds nobody") << ""
                                          << "X' OR '1'='1"
                                          << "PW1" << int(Kind::NoSuchEmployee) << "" << byProcedure;
            row("wrong password") << ""
                                  << "HONG"
                                  << "PW2" << int(Kind::WrongPassword) << "" << byProcedure;
            // The stored password is PW1, so a comparison that stopped at the end of the typed
            // text would wrongly accept PW.
            row("password is a prefix") << ""
                                        << "HONG"
                                        << "PW" << int(Kind::WrongPassword) << "" << byProcedure;
            row("NULL password") << "9,N,NUL,null,0,1"
                                 << "NUL"
                                 << "X" << int(Kind::WrongPassword) << "" << byProcedure;
            // The fourth field is empty, which stores '' rather than NULL.
            row("empty password") << "9,N,EMP,,0,1"
                                  << "EMP"
                                  << "X" << int(Kind::WrongPassword) << "" << byProcedure;
            row("stored in lower case") << "9,N,LOW,pw,0,1"
                                        << "LOW"
                                        << "PW" << int(Kind::WrongPassword) << "" << byProcedure;
            // Two employees share the ID, and only the password of number 10 counts. The last case
            // uses the same two rows to show that FIRST is accepted as number 10.
            row("second twin's password") << "10,A,TWIN,FIRST,0,1;11,B,TWIN,SECOND,0,1"
                                          << "TWIN"
                                          << "SECOND" << int(Kind::WrongPassword) << "" << byProcedure;
            row("Korean password") << "12,K,KOR,비밀번호,0,1"
                                   << "KOR"
                                   << "비밀번호" << int(Kind::Accepted) << "12" << byProcedure;
            row("question marks typed and stored") << "13,Q,QST,P??,0,1"
                                                   << "QST"
                                                   << "P??" << int(Kind::Accepted) << "13" << byProcedure;
            // The column holds code page 949 text, so only the typed password can hold a character
            // that code page 949 lacks.
            row("question marks stored, emoji typed") << "13,Q,QST,P??,0,1"
                                                      << "QST"
                                                      << "P😀" << int(Kind::WrongPassword) << "" << byProcedure;
            // A best-fit conversion to code page 949 can turn an accented letter into its plain
            // one, which would make CAFÉ equal to CAFE.
            row("plain letter stored, accent typed") << "16,C,CAF,CAFE,0,1"
                                                     << "CAF"
                                                     << "CAFÉ" << int(Kind::WrongPassword) << "" << byProcedure;
            row("first twin logs in") << "10,A,TWIN,FIRST,0,1;11,B,TWIN,SECOND,0,1"
                                      << "TWIN"
                                      << "FIRST" << int(Kind::Accepted) << "10" << byProcedure;
        }
    }

    void verdict()
    {
        QFETCH(QString, rows);
        QFETCH(QString, id);
        QFETCH(QString, password);
        QFETCH(int, kind);
        QFETCH(QString, number);
        QFETCH(bool, byProcedure);
        // SkipEmptyParts makes an empty text add no employee.
        // "10,A,TWIN,FIRST,0,1;11,B,TWIN,SECOND,0,1" adds two.
        for (const QString& row : rows.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // Empty fields are kept here, so that the six positions hold for an empty password. A
            // field can't contain a comma or a semicolon itself.
            const QStringList f = row.split(QLatin1Char(','));
            addEmployee(f[0].toInt(), f[1], f[2], f[3] == QLatin1String("null") ? QString() : f[3], f[4].toInt(),
                        f[5].toInt());
        }
        login::EmployeeDatabase settings = database();
        settings.loginCheck = byProcedure ? login::LoginCheck::Procedure : login::LoginCheck::Query;
        login::EmployeeCheck check(settings);
        const login::LoginVerdict verdict = check.check(id, password);
        QCOMPARE(int(verdict.kind), kind);
        // For a refusal the expected number is empty, so a verdict that refuses must not name an
        // employee.
        QCOMPARE(verdict.employee.number, number);
    }

    // With db_login_check=procedure, the check is one call with the ID and the password bound as
    // parameters. Its answer carries no password, and the launcher's database login never reads
    // tb_sawon.
    void procedureIsCalledWithBoundParameters()
    {
        login::EmployeeDatabase settings = database();
        settings.loginCheck = login::LoginCheck::Procedure;
        login::EmployeeCheck check(settings);
        QCOMPARE(int(check.check(QStringLiteral("HONG"), QStringLiteral("PW1")).kind), int(Kind::Accepted));

        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), std::size_t(2));
        QCOMPARE(requests[1].kind, tds_test::RequestRecord::Kind::Rpc);
        // The comparison ignores the case of the procedure name but requires the dbo schema in
        // front.
        QCOMPARE(QString::fromStdString(requests[1].procedure).toLower(), QStringLiteral("dbo.zelvora_check_login"));
        QCOMPARE(requests[1].parameters.size(), std::size_t(2));
        QCOMPARE(requests[1].parameters[0].value, std::optional<std::string>("HONG"));
        QCOMPARE(requests[1].parameters[1].value, std::optional<std::string>("PW1"));
        for (const auto& request : requests)
            QVERIFY2(QString::fromStdString(request.text).indexOf(QStringLiteral("tb_sawon")) < 0,
                     request.text.c_str());

        // Check what the driver hands back, column by column.
        platform::OdbcConnection connection(login::odbcSettings(database()));
        // This second connection shows the raw columns, which the verdict doesn't expose. The list
        // must match exactly, so an added password column would fail here. Its own traffic is not
        // in requests, which was copied before.
        const platform::OdbcResult result =
            connection.query(login::EmployeeCheck::kProcedureCall.toStdString(), {"HONG", "PW1"});
        QCOMPARE(result.columns, (std::vector<std::string>{"result", "idt_no", "s_name"}));
    }

    // Five wrong passwords lock the ID out, even for the right password, until those failures
    // are old enough.
    void procedureLocksOutAfterFiveWrongPasswords()
    {
        login::EmployeeDatabase settings = database();
        settings.loginCheck = login::LoginCheck::Procedure;
        login::EmployeeCheck check(settings);
        // The fifth wrong password is still answered with WrongPassword. The lock first shows on
        // the sixth call.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(int(check.check(QStringLiteral("HONG"), QStringLiteral("GUESS")).kind), int(Kind::WrongPassword));
        QCOMPARE(int(check.check(QStringLiteral("HONG"), QStringLiteral("PW1")).kind), int(Kind::LockedOut));
        // Moves the recorded failures 11 minutes into the past instead of waiting. The date
        // function is SQLite's, so SQL passed to execute() is not Transact-SQL.
        m_server->execute("UPDATE zelvora_login_failure SET failed_at = datetime('now', '-11 minutes');");
        QCOMPARE(int(check.check(QStringLiteral("HONG"), QStringLiteral("PW1")).kind), int(Kind::Accepted));
    }

    // An accepted employee without a number is refused, because the main program would run for
    // nobody. One without a name is accepted, because the name only serves the greeting.
    void employeeWithoutANumberIsRefused()
    {
        // Rebuilds the table with columns that accept NULL, in the order that addEmployee() uses.
        // HONG is gone afterwards.
        m_server->execute("DROP TABLE tb_sawon; CREATE TABLE tb_sawon (idt_no INT, s_name VARCHAR(50), "
                          "s_id VARCHAR(50), s_pass VARCHAR(50), out_chk INT, use_yn INT);"
                          "INSERT INTO tb_sawon VALUES (NULL, 'N', 'NONUM', 'PW', 0, 1);"
                          "INSERT INTO tb_sawon VALUES (5, NULL, 'NONAME', 'PW', 0, 1);");
        login::EmployeeCheck check(database());
        QCOMPARE(errorOf(check, QStringLiteral("NONUM"), QStringLiteral("PW")),
                 QStringLiteral("Field 'idt_no' is NULL"));
        // The same check object is used again, so the error before must not leave it unusable.
        const login::LoginVerdict verdict = check.check(QStringLiteral("NONAME"), QStringLiteral("PW"));
        QCOMPARE(int(verdict.kind), int(Kind::Accepted));
        QCOMPARE(verdict.employee.number, QStringLiteral("5"));
        // QString compares null and empty as equal, so this passes for either.
        QCOMPARE(verdict.employee.name, QString());
    }

    void databaseErrors_data()
    {
        // Negative numbers are codes that databaseErrors() interprets itself. Other values are
        // cast to tds_test::Failure, so a new special case needs an unused negative number.
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("expected");
        QTest::newRow("server unreachable") << -1 << QStringLiteral("Unable to connect");
        QTest::newRow("login refused") << -2 << QStringLiteral("Login failed for user 'erp_login'.");
        // Several server messages are joined, one to a line.
        QTest::newRow("missing table") << -3
                                       << QStringLiteral("Invalid object name 'tb_sawon'.\n[FreeTDS][SQL Server]The "
                                                         "multi-part identifier could not be bound.");
        QTest::newRow("connection dropped")
            << int(tds_test::Failure::DropAtAccept) << QStringLiteral("Unable to connect to data source");
        QTest::newRow("site names a driver not installed")
            << -4 << QStringLiteral("The ODBC driver \"No Such SQL Server Driver\" is not installed");
        // Every text contains the empty text, so this row only requires that some error comes and
        // that it doesn't show the password.
        QTest::newRow("server silent after the login") << int(tds_test::Failure::SilentAfterLogin) << QString();
    }

    void databaseErrors()
    {
        QFETCH(int, failure);
        QFETCH(QString, expected);
        login::EmployeeDatabase settings = database();
        if (failure == -1) {
            // The server closes at the end of this block, which leaves a port number where nothing
            // listens any more.
            tds_test::TdsServer closed;
            settings = database(closed.port());
        } else if (failure == -2) {
            m_server->acceptOnly("erp_login", "another password");
        } else if (failure == -4) {
            settings.driver = QStringLiteral("No Such SQL Server Driver");
        } else if (failure == -3) {
            m_server->injectErrors({{208, 1, 16, "Invalid object name 'tb_sawon'.", "", 1},
                                    {4104, 1, 16, "The multi-part identifier could not be bound.", "", 2}});
        } else {
            m_server->setFailure(tds_test::Failure(failure));
        }
        login::EmployeeCheck check(settings);
        const QString error = errorOf(check, QStringLiteral("HONG"), QStringLiteral("PW1"));
        QVERIFY(!error.isEmpty());
        QVERIFY2(error.contains(expected), qPrintable(error));
        // Holds for every row: no error text may reveal the database password.
        QVERIFY(!error.contains(QLatin1String(kDbPassword)));
    }

    void reconnectsAfterADroppedConnection()
    {
        login::EmployeeCheck check(database());
        // This call opens the first connection, which the next one finds dropped.
        QCOMPARE(check.check(QStringLiteral("HONG"), QStringLiteral("WRONG")).kind, Kind::WrongPassword);

        m_server->setFailure(tds_test::Failure::DropOnNextQuery);
        // The call that meets the dropped connection reports the error instead of trying again.
        // The caller's next call is the one that reconnects.
        QVERIFY(!errorOf(check, QStringLiteral("HONG"), QStringLiteral("PW1")).isEmpty());

        m_server->setFailure(tds_test::Failure::None);
        QCOMPARE(check.check(QStringLiteral("HONG"), QStringLiteral("PW1")).kind, Kind::Accepted);
        // One connection from the first call and one from the third. A hidden retry in the second
        // would raise the count.
        QCOMPARE(m_server->connectionCount(), 2);
    }

    // Runs against a real SQL Server when the test configuration names one with
    // LAUNCHER_TEST_SQLSERVER="host,port", LAUNCHER_TEST_SQLSERVER_PASSWORD (the password of
    // erp_login) and LAUNCHER_TEST_EMPLOYEE="ID:PASSWORD" of a current employee in ZELVORA1.tb_sawon.
    void realServer()
    {
        const QString server = qEnvironmentVariable("LAUNCHER_TEST_SQLSERVER");
        const QStringList employee = qEnvironmentVariable("LAUNCHER_TEST_EMPLOYEE").split(QLatin1Char(':'));
        // An unset variable splits into one empty part, so the size is 1 and the test is skipped.
        // A password that contains a colon gives more than two parts and skips it too.
        if (server.isEmpty() || employee.size() != 2)
            QSKIP("no real SQL Server configured (LAUNCHER_TEST_SQLSERVER, LAUNCHER_TEST_SQLSERVER_PASSWORD, "
                  "LAUNCHER_TEST_EMPLOYEE)");
        login::EmployeeCheck check({server, qEnvironmentVariable("LAUNCHER_TEST_SQLSERVER_PASSWORD"), {}});
        // Putting text in front guarantees a password that differs from the real one.
        QCOMPARE(check.check(employee[0], QStringLiteral("WRONG") + employee[1]).kind, Kind::WrongPassword);
        const login::LoginVerdict verdict = check.check(employee[0], employee[1]);
        QCOMPARE(verdict.kind, Kind::Accepted);
        QVERIFY(!verdict.employee.number.isEmpty());
    }
};

QTEST_GUILESS_MAIN(EmployeeCheckTest)
#include "EmployeeCheckTest.moc"
