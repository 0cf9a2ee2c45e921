// Checks the test server against a client we did not write: FreeTDS's tsql.
#include "TdsServer.h"
#include "EmployeeTable.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct TsqlRun
{
    // Stays -1, with empty output, when tsql cannot be started.
    int exitCode = -1;
    QString output;
};

// freetds.conf is passed because it is the only place from which FreeTDS takes the certificates
// to trust.
TsqlRun runTsql(std::uint16_t port, const QString& user, const QString& password, const QString& input,
                const QString& version = "7.4", const QString& freetdsConf = {})
{
    QProcess tsql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // FreeTDS takes the protocol version from this variable.
    env.insert("TDSVER", version);
    if (!freetdsConf.isEmpty())
        env.insert("FREETDSCONF", freetdsConf);
    // A UTF-8 locale lets the Korean names pass through tsql unchanged.
    env.insert("LANG", "C.UTF-8");
    env.insert("LC_ALL", "C.UTF-8");
    tsql.setProcessEnvironment(env);
    // Rows, server messages and login errors end up in one text, so a test can search for any of
    // them in the same place.
    tsql.setProcessChannelMode(QProcess::MergedChannels);
    // The TSQL variable can name another binary; otherwise tsql is looked up in the PATH.
    tsql.start(qEnvironmentVariable("TSQL", "tsql"),
               {"-H", "127.0.0.1", "-p", QString::number(port), "-U", user, "-P", password, "-D", "ZELVORA1"});
    if (!tsql.waitForStarted())
        return {};
    tsql.write(input.toUtf8());
    // The end of the input also lets tsql finish if it does not get as far as the exit line.
    tsql.closeWriteChannel();
    if (!tsql.waitForFinished(60000)) {
        // The second wait collects the killed process. What it had printed until then is still
        // returned, so a failed check can show it.
        tsql.kill();
        tsql.waitForFinished();
    }
    return {tsql.exitCode(), QString::fromUtf8(tsql.readAll())};
}

} // namespace

// Qt Test calls init and cleanup around every data row, so each row meets a new server. That is
// why the tests can expect exactly one login, or read the first one as their own.
class TdsServerTest final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_server = std::make_unique<tds_test::TdsServer>();
        // The second row has a NULL password for the "null password" case, and the first has a
        // name outside ASCII for "korean name".
        m_server->execute(tds_test::CreateEmployeeTable +
                          "INSERT INTO tb_sawon VALUES (1001, '홍길동', 'HONG', 'PW1', 0, 1);"
                          "INSERT INTO tb_sawon VALUES (1002, 'KIM', 'KIM', NULL, 0, 1);");
        m_server->acceptOnly("erp_login", "@secretx1234");
    }
    void cleanup() { m_server.reset(); }

    void rowsComeBack_data()
    {
        // Each expected string has to occur somewhere in the output. Order counts only within one
        // string, which is why "1002\n1001" is a single entry.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("korean name") << "select idt_no, s_name from tb_sawon where s_id = 'HONG'"
                                     << QStringList{"1001\t홍길동", "(1 row affected)"};
        QTest::newRow("null password") << "select s_id, s_pass from tb_sawon where idt_no = 1002"
                                       << QStringList{"KIM\tNULL", "(1 row affected)"};
        QTest::newRow("rows in order") << "select idt_no from tb_sawon order by idt_no desc"
                                       << QStringList{"1002\n1001", "(2 rows affected)"};
        // The table is missing in SQLite, yet the client must see SQL Server's error number and
        // wording.
        QTest::newRow("missing table") << "select * from tb_missing"
                                       << QStringList{"Msg 208", "Invalid object name 'tb_missing'."};
    }
    void rowsComeBack()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        // The go line makes tsql send the batch, and exit ends the session.
        const TsqlRun run = runTsql(m_server->port(), "erp_login", "@secretx1234", query + "\ngo\nexit\n");
        for (const QString& text : expected)
            QVERIFY2(run.output.contains(text), qPrintable(run.output));

        const auto logins = m_server->logins();
        QCOMPARE(logins.size(), std::size_t{1});
        QCOMPARE(logins[0].user, std::string("erp_login"));
        QCOMPARE(logins[0].password, std::string("@secretx1234"));
        QCOMPARE(logins[0].database, std::string("ZELVORA1"));
        QCOMPARE(logins[0].tdsVersion, 0x74000004u);
        QVERIFY(logins[0].accepted);

        // Searches all records instead of expecting a fixed position, since the client may send
        // batches of its own. The text is trimmed because tsql keeps the line break that ends the
        // query.
        bool sawQuery = false;
        for (const auto& request : m_server->requests())
            sawQuery = sawQuery || (request.kind == tds_test::RequestRecord::Kind::Batch &&
                                    QString::fromStdString(request.text).trimmed() == query);
        QVERIFY(sawQuery);
    }

    void protocolVersions_data()
    {
        // Pairs the version set for tsql with the number its login must carry, for example 7.3
        // with 0x730B0003. 7.1 is the one case whose requests come without the header block that
        // TDS 7.2 introduced.
        QTest::addColumn<QString>("version");
        QTest::addColumn<unsigned>("sent");
        QTest::newRow("7.1") << "7.1" << 0x71000001u;
        QTest::newRow("7.2") << "7.2" << 0x72090002u;
        QTest::newRow("7.3") << "7.3" << 0x730B0003u;
        QTest::newRow("7.4") << "7.4" << 0x74000004u;
    }
    void protocolVersions()
    {
        QFETCH(QString, version);
        QFETCH(unsigned, sent);
        const TsqlRun run = runTsql(m_server->port(), "erp_login", "@secretx1234",
                                    "select idt_no, s_name from tb_sawon order by idt_no\ngo\nexit\n", version);
        // One string covers both rows, so their order, the tab between the columns and the Korean
        // text are checked for each version.
        QVERIFY2(run.output.contains("1001\t홍길동\n1002\tKIM"), qPrintable(run.output));
        QCOMPARE(m_server->logins().at(0).tdsVersion, sent);
    }

    void refusedLogin_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // Each row gets one half of the login wrong and the other right, so a server that checked
        // only the user or only the password would fail one of them.
        QTest::newRow("wrong password") << "erp_login"
                                        << "@wrongxx0000";
        QTest::newRow("wrong user") << "sa"
                                    << "@secretx1234";
    }
    void refusedLogin()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        const TsqlRun run = runTsql(m_server->port(), user, password, "select 1\ngo\nexit\n");
        QVERIFY2(run.output.contains("Login failed for user '" + user + "'."), qPrintable(run.output));
        QVERIFY(run.exitCode != 0);
        const auto logins = m_server->logins();
        // Does not ask for exactly one login, because a client may try again after a refusal.
        QVERIFY(!logins.empty());
        QCOMPARE(logins[0].user, user.toStdString());
        QCOMPARE(logins[0].password, password.toStdString());
        QVERIFY(!logins[0].accepted);
        // The "select 1" must not reach the server after a refused login.
        QVERIFY(m_server->requests().empty());
    }

    // The certificate in TLS mode is a real one. A client that checks it against the throwaway
    // authority that signed it logs in inside TLS; a client that checks it against another
    // authority never gets as far as the login.
    void tlsCertificateIsChecked_data()
    {
        QTest::addColumn<QString>("authority");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the authority that signed it") << "test-ca.pem" << true;
        QTest::newRow("an unrelated authority") << "other-ca.pem" << false;
    }
    void tlsCertificateIsChecked()
    {
        QFETCH(QString, authority);
        QFETCH(bool, accepted);
        // Uses its own server, because the one from init has no certificate. Anyone may log in
        // here, as acceptOnly is not called.
        tds_test::TdsServer server(tds_test::withTestCertificate());
        server.execute(tds_test::CreateEmployeeTable +
                       "INSERT INTO tb_sawon VALUES (1001, 'HONG', 'HONG', 'PW1', 0, 1);");
        // Has to live until tsql has finished, since the directory is deleted with this object.
        QTemporaryDir dir;
        QFile conf(dir.filePath("freetds.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // Requires encryption, so the client cannot fall back to a plain login, and names the
        // authority to trust.
        conf.write("[global]\n\tencryption = require\n\tca file = " TDS_TLS_FIXTURES "/" + authority.toUtf8() + "\n");
        // Writes the buffered text to disk before tsql reads the file.
        conf.close();
        const TsqlRun run = runTsql(server.port(), "erp_login", "@secretx1234", "select s_id from tb_sawon\ngo\nexit\n",
                                    "7.4", conf.fileName());
        QCOMPARE(run.output.contains("HONG\n(1 row affected)"), accepted);
        // The handshake begins in both cases. With the unrelated authority the client gives up
        // during it, so one attempt is counted but no login.
        QCOMPARE(server.encryptionAttempts(), 1);
        QCOMPARE(server.logins().size(), std::size_t(accepted ? 1 : 0));
        // Without a login there is no first record to look at.
        if (accepted)
            QVERIFY(server.logins()[0].encrypted);
    }

private:
    std::unique_ptr<tds_test::TdsServer> m_server;
};

QTEST_GUILESS_MAIN(TdsServerTest)
#include "TdsServerTest.moc"
