// The ODBC wrapper as the Windows build makes its calls (the W functions through odbc32), under
// Wine, whose odbc32 hands them to the host's driver manager and FreeTDS. The database server is
// the Linux build's TDS test server with the demo employees, started by tests/wine/run-qtest,
// once without TLS and once with it.
#include "platform/Odbc.h"

#include <QRegularExpression>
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
    s.afterConnect = "SET LOCK_TIMEOUT 2000";
    return s;
}

QString errorOf(OdbcConnection& connection)
{
    try {
        connection.query("select idt_no from tb_sawon where s_id = ?", "HONG");
    } catch (const platform::Error& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace

class OdbcWindowsTest : public QObject
{
    Q_OBJECT
    const QString m_port = qEnvironmentVariable("TEST_DB_PORT");
    const QString m_password = qEnvironmentVariable("TEST_DB_PASSWORD");

private slots:
    void initTestCase() { QVERIFY2(!m_port.isEmpty(), "run through tests/wine/run-qtest"); }

    // The first row counts; a server that never stops sending more is cancelled, and the
    // connection goes on.
    void endlessRowsAreCancelled()
    {
        OdbcConnection connection(settings(qEnvironmentVariable("TEST_DB_FLOOD_PORT"), m_password));
        for (int query = 0; query < 2; ++query) {
            const platform::OdbcResult result =
                connection.query("select idt_no, s_name from tb_sawon where s_id = ?", "HONG");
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
        const platform::OdbcResult result = connection.query(statement.toStdString(), parameter.toStdString());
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

    // The protection asked for travels through Wine's odbc32 to the driver: a link that must be
    // encrypted is refused by a server without TLS and made with one that has it.
    void encryption_data()
    {
        QTest::addColumn<int>("encryption");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("error"); // empty: the query succeeds
        const int request = int(platform::OdbcEncryption::Request);
        const int require = int(platform::OdbcEncryption::Require);
        QTest::newRow("request, plain server") << request << false << "";
        QTest::newRow("request, TLS server") << request << true << "";
        QTest::newRow("require, plain server: refused") << require << false << "Unable to connect to data source";
        QTest::newRow("require, TLS server") << require << true << "";
        QTest::newRow("verify: FreeTDS cannot check") << int(platform::OdbcEncryption::Verify) << true
                                                      << "The FreeTDS driver cannot be told to check the server's "
                                                         "certificate; it would encrypt without knowing who answers";
    }
    void encryption()
    {
        QFETCH(int, encryption);
        QFETCH(bool, tls);
        QFETCH(QString, error);
        OdbcSettings s = settings(tls ? qEnvironmentVariable("TEST_DB_TLS_PORT") : m_port, m_password);
        s.encryption = static_cast<platform::OdbcEncryption>(encryption);
        OdbcConnection connection(s);
        const QString failure = errorOf(connection);
        if (error.isEmpty())
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        else
            QVERIFY2(failure.contains(error), qPrintable(failure));
        QCOMPARE(connection.isOpen(), error.isEmpty());
    }

    // Error texts come out whole, even with a one-letter password that they are full of.
    void errorTextsStayWhole_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("expected");
        for (const char* password : {"x", "e"}) {
            QTest::addRow("refused login, password %s", password) << QString(password) << "refused"
                                                                  << "Login failed for user 'erp_login'.";
            QTest::addRow("unreachable server, password %s", password)
                << QString(password) << "unreachable"
                << "Unable to connect: Adaptive Server is unavailable or does not exist";
            QTest::addRow("missing driver, password %s", password)
                << QString(password) << "no driver"
                << "The ODBC driver \"No Such SQL Server Driver\" is not installed";
        }
    }
    void errorTextsStayWhole()
    {
        QFETCH(QString, password);
        QFETCH(QString, failure);
        QFETCH(QString, expected);
        OdbcSettings s = settings(failure == "unreachable" ? QStringLiteral("1") : m_port, password);
        if (failure == "no driver")
            s.driver = "No Such SQL Server Driver";
        OdbcConnection connection(s);
        const QString error = errorOf(connection);
        QVERIFY2(error.contains(expected), qPrintable(error));
        QVERIFY2(!error.contains("***"), qPrintable(error));
        QVERIFY2(!error.split(QRegularExpression("[^\\w]+")).contains(password), qPrintable(error));
    }

    // A server that takes the login and then never answers: Wine's odbc32 must hand the query
    // time-out on to the driver, for the afterConnect statement as for the query.
    void silentServerEndsAtTheQueryTimeout_data()
    {
        QTest::addColumn<QString>("afterConnect");
        QTest::newRow("silent at the afterConnect statement") << "SET LOCK_TIMEOUT 2000";
        QTest::newRow("silent at the query") << "";
    }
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
