// Tests the ODBC wrapper as the Windows build makes its calls (the W functions through odbc32),
// under Wine, whose odbc32 hands them to the host's driver manager and FreeTDS. The database
// server is the Linux build's TDS test server with the demo employees, started by
// tests/wine/run-qtest once without TLS and once with it.
#include "platform/Odbc.h"

#include "OdbcRows.h"

#include <QTest>

using platform::OdbcConnection;
using platform::OdbcSettings;

namespace {

OdbcSettings settings(const QString& port, const QString& password)
{
    OdbcSettings s;
    s.driver = "FreeTDS";
    s.server = "127.0.0.1," + port.toStdString();
    s.database = "ZELVORA1";
    s.user = "erp_login";
    s.password = password.toStdString();
    s.applicationName = "launcher-test";
    s.connectTimeout = std::chrono::seconds(5);
    s.queryTimeout = std::chrono::seconds(30);
    s.afterConnect = "SET LOCK_TIMEOUT 2000";
    s.encryption = platform::OdbcEncryption::Request;
    return s;
}

QString errorOf(OdbcConnection& connection)
{
    try {
        connection.query("select idt_no from tb_sawon where s_id = ?", {"HONG"});
    } catch (const core::Error& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// The runner starts one server without TLS and one that answers "on" in pre-login.
bool runnerStages(odbc_rows::Server server)
{
    return server == odbc_rows::Server::Plain || server == odbc_rows::Server::Tls;
}

// None of the runner's servers drops the connection during a statement.
bool runnerStages(odbc_rows::Failure failure)
{
    return failure != odbc_rows::Failure::DroppedAtFirstStatement;
}

} // namespace

class OdbcWindowsTest : public QObject
{
    Q_OBJECT
    const QString m_port = qEnvironmentVariable("TEST_DB_PORT");
    const QString m_password = qEnvironmentVariable("TEST_DB_PASSWORD");

private slots:
    void initTestCase() { QVERIFY2(!m_port.isEmpty(), "run through tests/wine/run-qtest"); }

    // Only the first row counts. A server that never stops sending more rows is cancelled, and the
    // connection keeps working.
    void endlessRowsAreCancelled()
    {
        OdbcConnection connection(settings(qEnvironmentVariable("TEST_DB_FLOOD_PORT"), m_password));
        for (int query = 0; query < 2; ++query) {
            const platform::OdbcResult result =
                connection.query("select idt_no, s_name from tb_sawon where s_id = ?", {"HONG"});
            QCOMPARE(result.rows.size(), std::size_t(1));
            QCOMPARE(result.rows[0][1], std::optional<std::string>("홍길동"));
        }
    }

    void koreanTextTravelsBothWays_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("parameter");
        QTest::addColumn<QStringList>("row");
        QTest::newRow("Korean name in the answer") << "select idt_no, s_name from tb_sawon where s_id = ?"
                                                   << "HONG" << QStringList{"1001", "홍길동"};
        QTest::newRow("Korean name as the parameter") << "select idt_no, s_id from tb_sawon where s_name = ?"
                                                      << "홍길동" << QStringList{"1001", "HONG"};
        QTest::newRow("Latin name") << "select idt_no, s_name from tb_sawon where s_id = ?"
                                    << "DEMO" << QStringList{"1002", "Kim Demo"};
    }
    void koreanTextTravelsBothWays()
    {
        QFETCH(QString, statement);
        QFETCH(QString, parameter);
        QFETCH(QStringList, row);
        OdbcConnection connection(settings(m_port, m_password));
        const platform::OdbcResult result = connection.query(statement.toStdString(), {parameter.toStdString()});
        QCOMPARE(result.rows.size(), std::size_t(1));
        QStringList got;
        for (const auto& cell : result.rows.front())
            got << QString::fromStdString(cell.value_or("<NULL>"));
        QCOMPARE(got, row);
        QVERIFY(connection.isOpen());
    }

    // Wine has none of the Windows SQL Server drivers, so the usual list finds nothing here.
    void usualDriversAreLookedFor()
    {
        OdbcSettings s = settings(m_port, m_password);
        s.driver.clear();
        OdbcConnection connection(s);
        const QString error = errorOf(connection);
        QVERIFY2(error.startsWith("No SQL Server ODBC driver is installed (looked for ODBC Driver 18 for SQL Server, "),
                 qPrintable(error));
    }

    void failuresNeverShowThePassword_data()
    {
        QTest::addColumn<bool>("wrongPassword");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong password") << true << "Login failed for user 'erp_login'.";
        QTest::newRow("nobody listening") << false << "";
    }
    void failuresNeverShowThePassword()
    {
        QFETCH(bool, wrongPassword);
        QFETCH(QString, expected);
        const QString password = wrongPassword ? QStringLiteral("@wrong98765") : m_password;
        OdbcConnection connection(settings(wrongPassword ? m_port : QStringLiteral("1"), password));
        const QString error = errorOf(connection);
        QVERIFY2(!error.isEmpty() && error.contains(expected), qPrintable(error));
        QVERIFY(!error.contains(password));
        QVERIFY(!connection.isOpen());
    }

    // The protection asked for travels through Wine's odbc32 to the driver. A link that must be
    // encrypted is refused by a server without TLS and made with a server that has it.
    void encryption_data()
    {
        odbc_rows::addEncryptionRows(runnerStages);
        QTest::newRow("verify: FreeTDS cannot check")
            << platform::OdbcEncryption::Verify << odbc_rows::Server::Tls
            << QString("The FreeTDS driver cannot be told to check the server's certificate; it would encrypt "
                       "without knowing who answers")
            << false;
    }
    void encryption()
    {
        QFETCH(platform::OdbcEncryption, encryption);
        QFETCH(odbc_rows::Server, server);
        QFETCH(QString, refusal);
        OdbcSettings s = settings(
            server == odbc_rows::Server::Plain ? m_port : qEnvironmentVariable("TEST_DB_TLS_PORT"), m_password);
        s.encryption = encryption;
        OdbcConnection connection(s);
        const QString failure = errorOf(connection);
        if (refusal.isEmpty())
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        else
            QVERIFY2(failure.contains(refusal), qPrintable(failure));
        QCOMPARE(connection.isOpen(), refusal.isEmpty());
    }

    void errorTextsStayWhole_data() { odbc_rows::addErrorTextRows(runnerStages); }
    void errorTextsStayWhole()
    {
        QFETCH(QString, password);
        QFETCH(odbc_rows::Failure, failure);
        QFETCH(QString, expected);
        OdbcSettings s =
            settings(failure == odbc_rows::Failure::UnreachableServer ? QStringLiteral("1") : m_port, password);
        if (failure == odbc_rows::Failure::MissingDriver)
            s.driver = "No Such SQL Server Driver";
        OdbcConnection connection(s);
        const QString error = errorOf(connection);
        QVERIFY2(error.contains(expected), qPrintable(error));
        QVERIFY2(!error.contains("***"), qPrintable(error));
        QVERIFY2(!odbc_rows::containsWord(error, password), qPrintable(error));
    }

    // A server takes the login and then never answers. Wine's odbc32 must pass the query time-out
    // on to the driver, for the afterConnect statement as well as for the query.
    void silentServerEndsAtTheQueryTimeout_data() { odbc_rows::addSilentServerRows(); }
    void silentServerEndsAtTheQueryTimeout()
    {
        QFETCH(QString, afterConnect);
        OdbcSettings s = settings(qEnvironmentVariable("TEST_DB_MUTE_PORT"), m_password);
        s.afterConnect = afterConnect.toStdString();
        s.queryTimeout = std::chrono::seconds(2);
        OdbcConnection connection(s);
        const QString error = errorOf(connection);
        QVERIFY2(error.contains("Timeout expired"), qPrintable(error));
        QVERIFY(!connection.isOpen());
    }
};

QTEST_GUILESS_MAIN(OdbcWindowsTest)
#include "OdbcWindowsTest.moc"
