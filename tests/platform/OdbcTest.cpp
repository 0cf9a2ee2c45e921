// Tests the ODBC wrapper against the TDS test server, through the real driver manager and driver.
#include "platform/Odbc.h"

#include "OdbcRows.h"

#include "servers/tds/EmployeeTable.h"
#include "servers/tds/TdsServer.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

using platform::OdbcConnection;
using platform::OdbcResult;
using platform::OdbcSettings;
using tds_test::RequestRecord;

namespace {

const std::string Password = "@abcdefg1234";

// A reference, so nothing is copied during static initialisation, when a string defined in another
// source file might not have been constructed yet.
const std::string& Lookup = tds_test::EmployeeLookup;

// The baseline that the tests start from and then change one field at a time. Several tests
// compare these values with what the server recorded, so a change here must be carried over to
// recordsWhatTheServerSaw and to the tests that count the LOCK_TIMEOUT batches.
OdbcSettings settingsFor(std::uint16_t port, std::string password = Password)
{
    OdbcSettings s;
    // SQL Server connection settings separate host and port with a comma, not a colon.
    s.server = "127.0.0.1," + std::to_string(port);
    s.database = "ZELVORA1";
    s.user = "erp_login";
    s.password = std::move(password);
    s.applicationName = "launcher-test";
    s.packetSize = 4096;
    s.connectTimeout = std::chrono::seconds(15);
    s.queryTimeout = std::chrono::seconds(30);
    // Sent as the first batch on each new connection, ahead of the caller's query. Tests count
    // these batches to see how often a connection was set up.
    s.afterConnect = "SET LOCK_TIMEOUT 2000";
    s.encryption = platform::OdbcEncryption::Request;
    return s;
}

// A port that nobody listens on. It is bound once to learn a free number, then released.
std::uint16_t closedPort()
{
    // The address is zeroed, so its port is 0 and bind lets the kernel pick a free one, which
    // getsockname then reports. The socket never listens, so once it is closed a connection to
    // that port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        qFatal("cannot find a free port");
    ::close(fd);
    // The kernel stores the port in network byte order, while settingsFor needs the plain number.
    return ntohs(address.sin_port);
}

using Row = std::vector<std::optional<std::string>>;

// QCOMPARE prints QStrings when they differ, but not std::strings.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QString q(const std::optional<std::string>& text)
{
    // NULL gets a visible text of its own, so that a comparison cannot mistake it for an empty
    // string.
    return text ? QString::fromStdString(*text) : QString("<NULL>");
}

// What a row's server with a certificate answers to the client's pre-login.
tds_test::Encryption preLoginAnswer(odbc_rows::Server server)
{
    // Tls takes the default. Plain would land there too, but the encryption test calls this only
    // for servers with a certificate.
    switch (server) {
    case odbc_rows::Server::TlsSaysOff:
        return tds_test::Encryption::Off;
    case odbc_rows::Server::TlsRequires:
        return tds_test::Encryption::Required;
    default:
        return tds_test::Encryption::On;
    }
}

// Runs the query for its error alone: the rows are dropped and an empty string means success.
// Since a connection is opened by its first query, failures to connect or log in arrive here as
// well. Exceptions other than core::Error pass through and fail the test.
QString errorOf(OdbcConnection& connection, const std::string& statement, const std::string& value)
{
    try {
        connection.query(statement, {value});
    } catch (const core::Error& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

// Each test gets a fresh server from init, points an OdbcConnection at it through settingsFor, and
// then checks both ends: what the wrapper returned, and which connections, logins and requests the
// server recorded. The counts are exact, so an extra query or connection added to a test changes
// what it must expect.
class OdbcTest final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test and before each data row, so records, injected failures
    // and accepted passwords do not carry over from one row to the next.
    void init()
    {
        m_server = std::make_unique<tds_test::TdsServer>();
        // The rows are chosen for the lookup cases. 1001 has a Korean name, 1002 a NULL password,
        // 1003 and 1004 share the id LEE, and the last two columns keep 1005 and 1006 from being
        // found.
        m_server->execute(tds_test::CreateEmployeeTable +
                          "INSERT INTO tb_sawon VALUES (1001, '홍길동', 'HONG', 'PW1', 0, 1);"
                          "INSERT INTO tb_sawon VALUES (1002, 'KIM', 'KIM', NULL, 0, 1);"
                          "INSERT INTO tb_sawon VALUES (1003, 'LEE FIRST', 'LEE', 'A', 0, 1);"
                          "INSERT INTO tb_sawon VALUES (1004, 'LEE SECOND', 'LEE', 'B', 0, 1);"
                          "INSERT INTO tb_sawon VALUES (1005, 'PARK', 'PARK', 'P', 1, 1);"
                          "INSERT INTO tb_sawon VALUES (1006, 'CHOI', 'CHOI', 'C', 0, 0);");
        // Tests that need another password call this again, and the later call decides.
        m_server->acceptOnly("erp_login", Password);
    }
    // Runs after failed tests too. The connections are local to the tests and are gone by then, so
    // the server outlives its clients.
    void cleanup() { m_server.reset(); }

    void lookup_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<std::vector<Row>>("expected");
        QTest::newRow("korean name comes back as UTF-8")
            << "HONG" << std::vector<Row>{{"1001", "홍길동", "HONG", "PW1"}};
        QTest::newRow("NULL password") << "KIM" << std::vector<Row>{{"1002", "KIM", "KIM", std::nullopt}};
        // Both 1003 and 1004 match LEE, but the result holds one row only. endlessRowsAreCancelled
        // relies on the same rule.
        QTest::newRow("of several rows the first") << "LEE" << std::vector<Row>{{"1003", "LEE FIRST", "LEE", "A"}};
        QTest::newRow("retired finds nobody") << "PARK" << std::vector<Row>{};
        QTest::newRow("disabled finds nobody") << "CHOI" << std::vector<Row>{};
        // The value is bound as a parameter and compared as a whole. Pasted into the statement,
        // its quotes would make the condition true for other rows.
        QTest::newRow("injection-looking value finds nobody") << "X' OR '1'='1" << std::vector<Row>{};
        QTest::newRow("empty value finds nobody") << "" << std::vector<Row>{};
    }
    void lookup()
    {
        QFETCH(QString, id);
        QFETCH(std::vector<Row>, expected);
        OdbcConnection connection(settingsFor(m_server->port()));
        const OdbcResult result = connection.query(Lookup, {id.toStdString()});
        // The column names are expected even when no row matches, so callers can look up a column
        // in an empty result.
        QCOMPARE(result.columns, (std::vector<std::string>{"idt_no", "s_name", "s_id", "s_pass"}));
        QCOMPARE(result.rows, expected);
        QVERIFY(connection.isOpen());
    }

    void columnsByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::newRow("same case") << "idt_no" << 0;
        // s_pass is the fourth of idt_no, s_name, s_id and s_pass, hence index 3, and the capitals
        // must not matter.
        QTest::newRow("other case") << "S_PASS" << 3;
        QTest::newRow("absent") << "s_email" << -1;
    }
    void columnsByName()
    {
        QFETCH(QString, name);
        QFETCH(int, index);
        OdbcConnection connection(settingsFor(m_server->port()));
        QCOMPARE(connection.query(Lookup, {"HONG"}).column(name.toStdString()), index);
    }

    void recordsWhatTheServerSaw()
    {
        OdbcConnection connection(settingsFor(m_server->port()));
        connection.query(Lookup, {"HONG"});

        const auto logins = m_server->logins();
        QCOMPARE(logins.size(), std::size_t{1});
        QCOMPARE(q(logins[0].user), q(std::string("erp_login")));
        QCOMPARE(q(logins[0].password), q(Password));
        QCOMPARE(q(logins[0].database), q(std::string("ZELVORA1")));
        QCOMPARE(q(logins[0].applicationName), q(std::string("launcher-test")));
        QCOMPARE(logins[0].packetSize, 4096u);
        QCOMPARE(logins[0].tdsVersion, 0x74000004u);
        // Encryption is asked for, because a client that cannot encrypt would say "not supported".
        QVERIFY(logins[0].clientEncryption != static_cast<std::uint8_t>(tds_test::Encryption::NotSupported));

        const auto requests = m_server->requests();
        // Exactly two requests: the afterConnect batch and one call that carries both statement
        // and value. A separate prepare step would show up here as a third.
        QCOMPARE(requests.size(), std::size_t{2});
        QCOMPARE(requests[0].kind, RequestRecord::Kind::Batch);
        QCOMPARE(q(requests[0].text), q(std::string("SET LOCK_TIMEOUT 2000")));
        QCOMPARE(requests[1].kind, RequestRecord::Kind::Rpc);
        QCOMPARE(q(requests[1].procedure), q(std::string("sp_executesql")));
        // Builds the text the server should have received by putting the driver's name for the
        // parameter in place of the question mark. Lookup must contain one, or replace throws
        // because find returned npos.
        std::string expectedText = Lookup;
        expectedText.replace(expectedText.find('?'), 1, "@P1");
        QCOMPARE(q(requests[1].text), q(expectedText));
        // The declared length stays at 8000 although "HONG" has only four characters, so the
        // definition does not vary with the value.
        QCOMPARE(q(requests[1].parameterDefinitions), q(std::string("@P1 VARCHAR(8000)")));
        QCOMPARE(requests[1].parameters.size(), std::size_t{1});
        QCOMPARE(q(requests[1].parameters[0].typeName), q(std::string("varchar")));
        QCOMPARE(q(requests[1].parameters[0].value), q(std::optional<std::string>("HONG")));
    }

    void parameterTravelsAsServerText_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("found");
        QTest::newRow("korean") << "홍길동"
                                << "1001";
        QTest::newRow("quote") << "X' OR '1'='1"
                               << "";
        // 3000 syllables take 9000 bytes in UTF-8, more than the 8000 the parameter is declared
        // with. The server must still record the whole value, so a length check on the UTF-8 form
        // would be wrong.
        QTest::newRow("long") << QString(3000, QChar(u'가')) << "";
    }
    void parameterTravelsAsServerText()
    {
        QFETCH(QString, value);
        QFETCH(QString, found);
        OdbcConnection connection(settingsFor(m_server->port()));
        const OdbcResult result =
            connection.query("select idt_no from tb_sawon where s_name = ?", {value.toStdString()});
        QCOMPARE(result.rows.size(), found.isEmpty() ? std::size_t{0} : std::size_t{1});
        if (!found.isEmpty())
            QCOMPARE(result.rows[0][0], std::optional<std::string>(found.toStdString()));
        // The last request is the query itself. The afterConnect batch comes before it and has no
        // parameters.
        const auto requests = m_server->requests();
        QCOMPARE(q(requests.back().parameters.at(0).typeName), q(std::string("varchar")));
        QCOMPARE(q(requests.back().parameters.at(0).value), q(std::optional<std::string>(value.toStdString())));
    }

    void longValuesComeBackWhole_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("ascii beyond the first buffer") << QString(5000, QChar(u'x'));
        // 2000 syllables are 6000 bytes in UTF-8. Unlike the ASCII row, this one can also reveal a
        // character cut in two where one buffer ends and the next begins.
        QTest::newRow("korean beyond the first buffer") << QString(2000, QChar(u'한'));
    }
    void longValuesComeBackWhole()
    {
        QFETCH(QString, value);
        OdbcConnection connection(settingsFor(m_server->port()));
        // The value goes out as a parameter and returns as a column, so no table limits its
        // length.
        const OdbcResult result = connection.query("select ? as echo", {value.toStdString()});
        QCOMPARE(result.rows.size(), std::size_t{1});
        QCOMPARE(result.rows[0][0], std::optional<std::string>(value.toStdString()));
    }

    // A named driver is looked up without regard to case and gets its own connection options, such
    // as TDS 7.4 for FreeTDS. A driver that is not installed stops before any connection is tried.
    void namedDriver_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("error"); // how the failure begins, or empty when the lookup succeeds
        QTest::newRow("FreeTDS") << "FreeTDS"
                                 << "";
        QTest::newRow("other case") << "freetds"
                                    << "";
        QTest::newRow("not installed") << "No Such SQL Server Driver"
                                       << "The ODBC driver \"No Such SQL Server Driver\" is not installed";
    }
    void namedDriver()
    {
        QFETCH(QString, driver);
        QFETCH(QString, error);
        OdbcSettings settings = settingsFor(m_server->port());
        settings.driver = driver.toStdString();
        // Constructing the connection does not look for the driver yet. The missing one is
        // reported by the first query, inside errorOf.
        OdbcConnection connection(settings);
        const QString failure = errorOf(connection, Lookup, "HONG");
        if (error.isEmpty()) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            // The same version as without a named driver, which shows that the driver's own
            // options were added for either spelling of the name.
            QCOMPARE(m_server->logins().at(0).tdsVersion, 0x74000004u);
        } else {
            QVERIFY2(failure.startsWith(error), qPrintable(failure));
            QVERIFY(!connection.isOpen());
            QCOMPARE(m_server->connectionCount(), 0);
        }
    }

    void connectionStaysOpen()
    {
        OdbcConnection connection(settingsFor(m_server->port()));
        connection.query(Lookup, {"HONG"});
        connection.query(Lookup, {"KIM"});
        // Both queries must share one connection, as a second login would repeat the set-up for
        // each lookup.
        QCOMPARE(m_server->connectionCount(), 1);
        QCOMPARE(m_server->logins().size(), std::size_t{1});
    }

    void passwordsAreQuoted_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("semicolon and brace") << "@ab;c}defg12";
        QTest::newRow("closing braces only") << "}}";
        QTest::newRow("brace at the end") << "@abcdefg123}";
        QTest::newRow("opening brace first") << "{abcdefg1234";
        // Without quoting, this would be read as password x followed by a user sa, which is why
        // the test checks the recorded user as well as the password.
        QTest::newRow("keyword lookalike") << "x;UID=sa;PWD=y";
    }
    void passwordsAreQuoted()
    {
        QFETCH(QString, password);
        // The server must expect this row's password, so a value cut short at a semicolon or brace
        // fails to log in.
        m_server->acceptOnly("erp_login", password.toStdString());
        OdbcConnection connection(settingsFor(m_server->port(), password.toStdString()));
        const QString error = errorOf(connection, Lookup, "HONG");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(q(m_server->logins().at(0).password), q(password.toStdString()));
        QCOMPARE(q(m_server->logins().at(0).user), q(std::string("erp_login")));
    }

    // FreeTDS cannot take "};" inside a braced value. Rather than send a different password, we
    // refuse to connect, without echoing the password.
    void passwordFreeTdsCannotTake()
    {
        // Holds a closing brace directly followed by a semicolon. The password "@ab;c}defg12" in
        // the rows above has both characters in another order and goes through.
        const std::string password = "@abc};defg12";
        // The server would accept this password, so the failure can only come from the client's
        // side, and the count of 0 confirms that nobody connected.
        m_server->acceptOnly("erp_login", password);
        OdbcConnection connection(settingsFor(m_server->port(), password));
        const QString error = errorOf(connection, Lookup, "HONG");
        QVERIFY(!error.isEmpty());
        QVERIFY(!error.contains(QString::fromStdString(password)));
        QCOMPARE(m_server->connectionCount(), 0);
    }

    // A server that offers encryption gets a TLS handshake. This server cannot finish it, so the
    // log-in fails, which shows that the driver was asked to encrypt where it can.
    void encryptsWhereOffered_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("server says off: login packet only") << int(tds_test::Encryption::Off);
        QTest::newRow("server says on") << int(tds_test::Encryption::On);
        QTest::newRow("server requires it") << int(tds_test::Encryption::Required);
    }
    void encryptsWhereOffered()
    {
        QFETCH(int, answer);
        tds_test::ServerOptions options;
        // Only the pre-login answer is set and no certificate is given, unlike the servers made by
        // withTestCertificate.
        options.encryption = static_cast<tds_test::Encryption>(answer);
        tds_test::TdsServer offering(options);
        OdbcSettings settings = settingsFor(offering.port());
        settings.connectTimeout = std::chrono::seconds(5);
        OdbcConnection connection(settings);
        QVERIFY(!errorOf(connection, Lookup, "HONG").isEmpty());
        // One attempt and no login: after the failed handshake the client must not try again in
        // the clear, which would expose the password.
        QCOMPARE(offering.encryptionAttempts(), 1);
        QVERIFY(offering.logins().empty());
        QCOMPARE(m_server->encryptionAttempts(), 0);
    }

    void encryption_data() { odbc_rows::addEncryptionRows(odbc_rows::everyRow); }
    void encryption()
    {
        QFETCH(platform::OdbcEncryption, encryption);
        QFETCH(odbc_rows::Server, server);
        QFETCH(QString, refusal);
        QFETCH(bool, loginEncrypted);
        const bool tls = server != odbc_rows::Server::Plain;
        if (tls) {
            // Replaces the server from init. The new one starts empty, so the table, the row and
            // the accepted login have to be set up again before anything connects.
            m_server = std::make_unique<tds_test::TdsServer>(tds_test::withTestCertificate({}, preLoginAnswer(server)));
            m_server->execute(tds_test::CreateEmployeeTable +
                              "INSERT INTO tb_sawon VALUES (1001, 'HONG', 'HONG', 'PW1', 0, 1);");
            m_server->acceptOnly("erp_login", Password);
        }
        OdbcSettings settings = settingsFor(m_server->port());
        settings.encryption = encryption;
        OdbcConnection connection(settings);
        const QString error = errorOf(connection, Lookup, "HONG");
        if (!refusal.isEmpty()) {
            QVERIFY2(error.contains(refusal), qPrintable(error));
            QVERIFY(!connection.isOpen());
            // A refusal must come before the login packet, since that packet carries the password.
            QVERIFY(m_server->logins().empty());
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(m_server->logins().size(), std::size_t{1});
        // Tells whether the login itself travelled inside TLS. It is true even for the server that
        // answers "off", because there the handshake still covers the login.
        QCOMPARE(m_server->logins()[0].encrypted, loginEncrypted);
        // Counts handshakes: one for a server with a certificate, none for the plain one, where
        // Request carries on in the clear.
        QCOMPARE(m_server->encryptionAttempts(), tls ? 1 : 0);
        // The link also carries the next query, encrypted or not.
        QCOMPARE(connection.query(Lookup, {"HONG"}).rows.size(), std::size_t{1});
    }

    // FreeTDS takes the certificates to trust only from its freetds.conf. Asked to check the
    // server, it would encrypt to whoever answers, so nothing is sent at all.
    void freeTdsCannotVerify()
    {
        // This server has a certificate and could finish a handshake, so the refusal comes from
        // the wrapper and not from a failed connection.
        tds_test::TdsServer server(tds_test::withTestCertificate());
        OdbcSettings settings = settingsFor(server.port());
        settings.encryption = platform::OdbcEncryption::Verify;
        OdbcConnection connection(settings);
        const QString error = errorOf(connection, Lookup, "HONG");
        QCOMPARE(error, QString("The FreeTDS driver cannot be told to check the server's certificate; it would "
                                "encrypt without knowing who answers"));
        QVERIFY(!connection.isOpen());
        QCOMPARE(server.connectionCount(), 0);
    }

    void errorTextsStayWhole_data() { odbc_rows::addErrorTextRows(odbc_rows::everyRow); }
    void errorTextsStayWhole()
    {
        QFETCH(QString, password);
        QFETCH(odbc_rows::Failure, failure);
        QFETCH(QString, expected);
        using odbc_rows::Failure;
        // For a refused login the server is told to expect a different password. In the other
        // cases it takes the row's own, so that the intended failure is the one that happens.
        m_server->acceptOnly("erp_login", failure == Failure::RefusedLogin ? "@otherpw9999" : password.toStdString());
        if (failure == Failure::DroppedAtFirstStatement)
            m_server->setFailure(tds_test::Failure::DropOnNextQuery);
        // Only the unreachable case leaves m_server out. The others need it, or in the missing
        // driver's case never get as far as connecting.
        OdbcSettings settings = settingsFor(failure == Failure::UnreachableServer ? closedPort() : m_server->port(),
                                            password.toStdString());
        settings.connectTimeout = std::chrono::seconds(2);
        if (failure == Failure::MissingDriver)
            settings.driver = "No Such SQL Server Driver";
        OdbcConnection connection(settings);
        const QString error = errorOf(connection, Lookup, "HONG");
        QVERIFY2(error.contains(expected), qPrintable(error));
        QVERIFY2(!error.contains("***"), qPrintable(error));
        // Looks for the password as a separate word, because a plain search for "e" would already
        // hit "failed" and "user" in the expected text.
        QVERIFY2(!odbc_rows::containsWord(error, password), qPrintable(error));
    }

    void refusedLogin()
    {
        m_server->acceptOnly("erp_login", "@otherpw9999");
        OdbcConnection connection(settingsFor(m_server->port()));
        const QString error = errorOf(connection, Lookup, "HONG");
        QVERIFY2(error.contains("Login failed for user 'erp_login'."), qPrintable(error));
        QVERIFY(!error.contains(QString::fromStdString(Password)));
        QVERIFY(!connection.isOpen());
        // Not even the afterConnect statement may be sent when the login was refused.
        QVERIFY(m_server->requests().empty());
    }

    void connectFailures_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("listening");
        // Here the server behaves normally and the port alone is wrong: listening is false, so the
        // test connects to closedPort instead.
        QTest::newRow("unreachable port") << int(tds_test::Failure::None) << false;
        QTest::newRow("dropped at accept") << int(tds_test::Failure::DropAtAccept) << true;
        QTest::newRow("dropped after login") << int(tds_test::Failure::DropAfterLogin) << true;
        QTest::newRow("silent server, login time-out") << int(tds_test::Failure::Silent) << true;
    }
    void connectFailures()
    {
        QFETCH(int, failure);
        QFETCH(bool, listening);
        m_server->setFailure(static_cast<tds_test::Failure>(failure));
        OdbcSettings settings = settingsFor(listening ? m_server->port() : closedPort());
        // Bounds the row with the silent server, which would otherwise wait for the 15 seconds
        // that settingsFor allows.
        settings.connectTimeout = std::chrono::seconds(2);
        OdbcConnection connection(settings);
        const QString error = errorOf(connection, Lookup, "HONG");
        // The texts differ with the cause, so any error will do. What counts is that one is
        // reported, that it does not contain the password and that the connection ends up closed.
        QVERIFY2(!error.isEmpty(), "the query should have failed");
        QVERIFY(!error.contains(QString::fromStdString(Password)));
        QVERIFY(!connection.isOpen());
    }

    void serverErrorsJoined()
    {
        OdbcConnection connection(settingsFor(m_server->port()));
        // Opens the connection and gets the afterConnect statement out of the way, so that the
        // errors injected next answer the lookup.
        connection.query(Lookup, {"HONG"});
        m_server->injectErrors({{208, 1, 16, "Invalid object name 'tb_sawon'.", "", 1},
                                {8180, 1, 16, "Statement(s) could not be prepared.", "", 1}});
        // Both messages must arrive in the order the server sent them, one per line. Only the ends
        // of the lines are compared, which leaves room for what the driver puts in front.
        const QStringList lines = errorOf(connection, Lookup, "HONG").split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].endsWith("Invalid object name 'tb_sawon'."), qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith("Statement(s) could not be prepared."), qPrintable(lines[1]));
        // An error in a statement says nothing about the link, so the connection is kept, unlike
        // after a drop or a time-out.
        QVERIFY(connection.isOpen());
    }

    void queryErrors_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing table") << "select idt_no from tb_missing where s_id = ?"
                                       << "Invalid object name 'tb_missing'.";
        QTest::newRow("missing column") << "select s_email from tb_sawon where s_id = ?"
                                        << "Invalid column name 's_email'.";
    }
    void queryErrors()
    {
        QFETCH(QString, statement);
        QFETCH(QString, message);
        OdbcConnection connection(settingsFor(m_server->port()));
        const QString error = errorOf(connection, statement.toStdString(), "HONG");
        QVERIFY2(error.endsWith(message), qPrintable(error));
        QVERIFY(connection.isOpen());
        // The next query must work, which shows that nothing of the failed statement is left
        // pending on the connection.
        QCOMPARE(connection.query(Lookup, {"HONG"}).rows.size(), std::size_t{1});
    }

    // A server that keeps sending rows is cancelled once the first row has arrived, so the
    // launcher's memory and the call stay bounded whatever the server sends.
    void endlessRowsAreCancelled()
    {
        OdbcConnection connection(settingsFor(m_server->port()));
        // Set before the connection opens, yet the afterConnect statement still has to succeed for
        // the lookup to return its row.
        m_server->setFailure(tds_test::Failure::FloodRows);
        const OdbcResult result = connection.query(Lookup, {"HONG"});
        QCOMPARE(result.rows.size(), std::size_t{1});
        QCOMPARE(result.rows[0][1], std::optional<std::string>("홍길동"));
        // Attention is the TDS message that cancels a running request. Its presence shows that the
        // client stopped the rows and did not read on to an end that never comes.
        const auto requests = m_server->requests();
        QVERIFY(std::any_of(requests.begin(), requests.end(),
                            [](const RequestRecord& r) { return r.kind == RequestRecord::Kind::Attention; }));

        // The connection keeps working.
        m_server->setFailure(tds_test::Failure::None);
        QCOMPARE(connection.query(Lookup, {"KIM"}).rows.size(), std::size_t{1});
        // Still one connection, so the flood was ended by the cancel and not by dropping the link
        // and logging in again.
        QCOMPARE(m_server->connectionCount(), 1);
    }

    void droppedConnectionReconnects()
    {
        OdbcConnection connection(settingsFor(m_server->port()));
        connection.query(Lookup, {"HONG"});
        // Set only after a first good query, so the drop hits a connection that was already in
        // use.
        m_server->setFailure(tds_test::Failure::DropOnNextQuery);
        // The loss is reported to the caller and not hidden by a retry. Only the next query opens
        // a new connection, which makes two in all.
        QVERIFY(!errorOf(connection, Lookup, "HONG").isEmpty());
        QVERIFY(!connection.isOpen());

        const OdbcResult result = connection.query(Lookup, {"HONG"});
        QCOMPARE(result.rows.size(), std::size_t{1});
        QCOMPARE(m_server->connectionCount(), 2);
        // The lock time-out belongs to the session and is lost with it, so the statement must run
        // once per connection: two connections, two batches.
        int lockTimeouts = 0;
        for (const auto& r : m_server->requests())
            lockTimeouts += r.kind == RequestRecord::Kind::Batch && r.text == "SET LOCK_TIMEOUT 2000";
        QCOMPARE(lockTimeouts, 2);
    }

    // FreeTDS sends a cancel and waits as long again for it to be acknowledged before it gives up
    // the connection, so this takes twice the time-out.
    void silentServerEndsAtTheQueryTimeout_data() { odbc_rows::addSilentServerRows(); }
    void silentServerEndsAtTheQueryTimeout()
    {
        QFETCH(QString, afterConnect);
        m_server->setFailure(tds_test::Failure::SilentAfterLogin);
        OdbcSettings settings = settingsFor(m_server->port());
        // Chooses which statement meets the silence: the afterConnect one if there is any, or the
        // lookup itself when the text is empty.
        settings.afterConnect = afterConnect.toStdString();
        settings.queryTimeout = std::chrono::seconds(2);
        OdbcConnection connection(settings);
        const QString error = errorOf(connection, Lookup, "HONG");
        QVERIFY2(error.contains("Timeout expired"), qPrintable(error));
        QVERIFY(!connection.isOpen());
        // A single login shows that the time-out was not followed by another attempt, which would
        // double the wait again.
        QCOMPARE(m_server->logins().size(), std::size_t{1});
        int afterConnectBatches = 0;
        for (const auto& r : m_server->requests())
            afterConnectBatches += r.kind == RequestRecord::Kind::Batch && r.text == "SET LOCK_TIMEOUT 2000";
        // The server records the batch although it never answers it, so the count is 1 in the
        // first row and 0 in the second.
        QCOMPARE(afterConnectBatches, afterConnect.isEmpty() ? 0 : 1);
    }

    // A connection is handed from thread to thread and used by one thread at a time.
    void worksOnOtherThreads()
    {
        OdbcConnection connection(settingsFor(m_server->port()));
        connection.query(Lookup, {"HONG"});
        std::size_t rows = 0;
        // The join right after the start keeps the connection with one thread at a time and makes
        // the worker's write to rows visible here. An exception from query inside the thread would
        // end the whole program.
        std::thread worker([&] { rows = connection.query(Lookup, {"LEE"}).rows.size(); });
        worker.join();
        QCOMPARE(rows, std::size_t{1});
        QCOMPARE(connection.query(Lookup, {"KIM"}).rows.size(), std::size_t{1});
        QCOMPARE(m_server->connectionCount(), 1);

        // Here the connection is also opened and closed on the other thread, so neither step may
        // depend on the thread that used the driver first.
        std::thread opener([&] {
            OdbcConnection own(settingsFor(m_server->port()));
            rows = own.query(Lookup, {"HONG"}).rows.size();
        });
        opener.join();
        QCOMPARE(rows, std::size_t{1});
    }

private:
    // Empty between cleanup and the next init. The encryption test swaps in another server, so
    // tests should ask for the port only after such a swap.
    std::unique_ptr<tds_test::TdsServer> m_server;
};

QTEST_GUILESS_MAIN(OdbcTest)
#include "OdbcTest.moc"
