#include "core/Error.h"
#include "platform/LocalPipe.h"
#ifndef _WIN32
#include "servers/http/HttpTestServer.h"
#endif
#include "support/TestFiles.h"
#include "update/ServiceClient.h"
#include "update/ServiceProtocol.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace update::service;
namespace {

// The update server. On Linux it is the HTTP test server; under Wine it is the folder that
// run-qtest's server serves.
class UpdateSite
{
public:
#ifdef _WIN32
    std::uint16_t port() const
    {
        return std::uint16_t(qEnvironmentVariableIntValue("TEST_HTTP_PORT"));
    }
    void serve(const QString& path, const QByteArray& body)
    {
        const QString file = qEnvironmentVariable("TEST_HTTP_ROOT") + path;
        QDir().mkpath(QFileInfo(file).path());
        writeFile(file, body);
    }
    // The folder's server can neither delay nor count requests, so callers overlap only as they
    // happen to.
    void setDelay(std::chrono::milliseconds) {}
    std::optional<std::size_t> requestCount(const std::string&) const
    {
        return std::nullopt;
    }
    std::optional<std::size_t> requests() const
    {
        return std::nullopt;
    }
#else
    std::uint16_t port() const
    {
        return m_server.port();
    }
    void serve(const QString& path, const QByteArray& body)
    {
        m_server.serveBody(path.toStdString(), body.toStdString());
    }
    void setDelay(std::chrono::milliseconds delay)
    {
        m_server.setDelay(delay);
    }
    std::optional<std::size_t> requestCount(const std::string& path) const
    {
        return m_server.requestCount(path);
    }
    std::optional<std::size_t> requests() const
    {
        return m_server.requests().size();
    }

private:
    testservers::HttpTestServer m_server;
#endif
};

platform::Deadline in(std::chrono::milliseconds wait)
{
    return std::chrono::steady_clock::now() + wait;
}

// Returns every message the service sent a caller until it closed the pipe.
std::vector<Message> heardToTheEnd(platform::PipeConnection& pipe)
{
    std::vector<Message> heard;
    MessageReader reader;
    for (;;) {
        const std::optional<std::string> bytes = pipe.read(4096, in(20s));
        if (!bytes || bytes->empty())
            return heard;
        reader.append(*bytes);
        while (const std::optional<Message> message = reader.next())
            heard.push_back(*message);
    }
}

bool endsDone(const std::vector<Message>& heard)
{
    return !heard.empty() && std::holds_alternative<Done>(heard.back());
}

} // namespace

// Tests the update service as a caller meets it: its own program, serving a pipe of its own and
// bringing a folder up to date from a real HTTP server.
class UpdateServiceTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    UpdateSite m_server;
    QProcess m_service;
    QByteArray m_program;
    // Each test has its own service, in its own folder, on its own pipe, because a program that
    // Wine has just ended may still hold its file.
    int m_round = 0;

    QString pipeName() const { return testPipeName(m_dir, m_round); }

    bool canConnect() const
    {
        try {
            platform::connectToPipe(pipeName(), in(1s));
            return true;
        } catch (const core::Error&) {
            return false;
        }
    }
    QString installed() const { return m_dir.filePath(QStringLiteral("install/ExZelvora.exe")); }

    std::unique_ptr<platform::PipeConnection> ask()
    {
        auto pipe = platform::connectToPipe(pipeName(), in(5s));
        pipe->write(encode(UpdateRequest{}), in(5s));
        return pipe;
    }

private slots:
    void init()
    {
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("install")));
        ++m_round;
        const QString serviceFolder = m_dir.filePath(QStringLiteral("service-%1/").arg(m_round));
        QVERIFY(QDir().mkpath(serviceFolder));
        // The service reads the site.ini beside its own program.
        const QString program = serviceFolder + QFileInfo(QStringLiteral(UPDATE_SERVICE_EXE)).fileName();
        QVERIFY(QFile::copy(QStringLiteral(UPDATE_SERVICE_EXE), program));
        writeFile(serviceFolder + QStringLiteral("site.ini"),
                  "[site]\ninstall_dir=" + m_dir.filePath(QStringLiteral("install/")).toUtf8() +
                      "\nupdate_server=127.0.0.1:" + QByteArray::number(m_server.port()) +
                      "\nallow_unsigned_updates=1\n");
        m_program = readFile(QStringLiteral(PE_FIXTURE_DIR "/korean.exe")); // 1.0.0.12
        m_server.serve(QStringLiteral("/quenlo/KVersionList.txt"), "1.0.0.12\r\n");
        m_server.serve(QStringLiteral("/quenlo/ExZelvora.exe"), m_program);
        writeFile(installed(), "old program");
        m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_service.start(program, {QStringLiteral("--pipe"), pipeName()});
        QVERIFY(m_service.waitForStarted());
        // The service is serving once a caller gets through.
        QTRY_VERIFY_WITH_TIMEOUT(canConnect(), 20000);
    }

    void cleanup()
    {
        m_service.kill();
        m_service.waitForFinished();
#ifndef _WIN32
        QFile::remove(pipeName());
#endif
        m_server.setDelay(0ms);
    }

    // Callers who ask at the same moment share one download, and each one gets every message.
    void callersAtOnceShareOneDownload()
    {
        m_server.setDelay(500ms);
        auto first = ask();
        auto second = ask();
        const std::vector<Message> heard = heardToTheEnd(*first);
        QVERIFY(heard.size() >= 3);
        QVERIFY(heard.front() == Message(VersionsChecked{"", "1.0.0.12", "", false, true, {}, {}}));
        QVERIFY(heard[heard.size() - 2] == Message(Progress{m_program.size(), m_program.size()}));
        QVERIFY(endsDone(heard));
        QVERIFY(endsDone(heardToTheEnd(*second)));
        const std::optional<std::size_t> downloads = m_server.requestCount("/quenlo/ExZelvora.exe");
        QVERIFY(!downloads || *downloads == 1);
        QVERIFY(readFile(installed()) == m_program);

        // The folder is now up to date, so the next caller's run checks the versions and downloads
        // nothing.
        const std::vector<Message> again = heardToTheEnd(*ask());
        QCOMPARE(again.size(), std::size_t(2));
        QVERIFY(again.front() == Message(VersionsChecked{"1.0.0.12", "1.0.0.12", "", false, false, {}, {}}));
        QCOMPARE(m_server.requestCount("/quenlo/ExZelvora.exe"), downloads);
    }

    // A caller that asks and never reads holds up neither the download nor the others.
    void callerThatStopsReadingHoldsNobodyUp()
    {
        m_server.setDelay(300ms);
        const auto silent = ask();
        QVERIFY(endsDone(heardToTheEnd(*ask())));
        QVERIFY(readFile(installed()) == m_program);
    }

    void malformedRequestEndsTheConnection_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("a frame too long") << QByteArray("\xff\xff", 2);
        QTest::newRow("an unknown kind") << QByteArray("\x01\x00\x09", 3);
        QTest::newRow("what only the service says") << QByteArray::fromStdString(encode(Done{}));
        QTest::newRow("a path where none goes")
            << QByteArray::fromStdString(encode(Failed{"C:\\Windows\\evil.exe", {}}));
    }

    // The connection closes without any message, nothing is fetched, and the next caller is
    // served.
    void malformedRequestEndsTheConnection()
    {
        QFETCH(QByteArray, bytes);
        const std::optional<std::size_t> requestsBefore = m_server.requests();
        auto pipe = platform::connectToPipe(pipeName(), in(5s));
        pipe->write(bytes.toStdString(), in(5s));
        QVERIFY(heardToTheEnd(*pipe).empty());
        QCOMPARE(m_server.requests(), requestsBefore);
        QCOMPARE(readFile(installed()), QByteArray("old program"));
        QVERIFY(endsDone(heardToTheEnd(*ask())));
    }

    // A program that serves the pipe first prevents the service from serving it.
    void pipeServedByAnotherStopsTheService()
    {
        try {
            const platform::PipeServer first(pipeName() + QStringLiteral("-probe"));
            const platform::PipeServer another(pipeName() + QStringLiteral("-probe"));
            QSKIP("this system lets a second server make a pipe's first instance (Wine)");
        } catch (const core::Error&) {
        }
        QProcess second;
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(m_service.program(), {QStringLiteral("--pipe"), pipeName()});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 1);
#ifndef _WIN32
        // On Windows the reason goes to the event log instead.
        QVERIFY2(second.readAll().contains("Cannot serve"), "the log does not say why");
#endif
        QCOMPARE(m_service.state(), QProcess::Running);
    }

    // On the launcher's side, it reads the service's messages to the end and trusts the pipe only
    // when the service's own process serves it.
    void launcherHearsTheServiceItBelieves()
    {
        std::vector<Message> heard;
        update::askUpdateService(
            pipeName(), [&] { return std::uint32_t(m_service.processId()); }, 10s,
            [&](const Message& message) { heard.push_back(message); }, [] { return true; });
        QVERIFY(endsDone(heard));
        QVERIFY(readFile(installed()) == m_program);
    }

    // A failure's reason makes clear that the service failed, not the launcher.
    void launcherNamesTheServiceThatFailed()
    {
        const QString name = pipeName() + QStringLiteral("-failing");
        platform::PipeServer failing(name);
        std::thread service([&] {
            if (const auto caller = failing.accept()) {
                try {
                    caller->read(16, in(5s));
                    caller->write(encode(Failed{"ExZelvora.exe 404", {}}), in(5s));
                } catch (const core::Error&) {
                }
            }
        });
        const auto joinService = qScopeGuard([&] {
            failing.stop();
            service.join();
        });
        std::vector<Message> heard;
        // This process serves the pipe and is trusted as the service.
        update::askUpdateService(
            name, [] { return std::uint32_t(QCoreApplication::applicationPid()); }, 5s,
            [&](const Message& message) { heard.push_back(message); }, [] { return true; });
        QCOMPARE(heard.size(), std::size_t(1));
        QVERIFY(heard.front() ==
                Message(Failed{"the update service " + name.toStdString() + ": ExZelvora.exe 404", {}}));
    }

    void launcherRefusesAPipeItCannotBelieve_data()
    {
        QTest::addColumn<bool>("answers"); // The program posing as the service answers at once.
        QTest::addColumn<QString>("refusal");
        QTest::newRow("served by another program") << true << QStringLiteral("it is not believed");
        QTest::newRow("served by the service, which hangs") << false << QStringLiteral("did not answer within 1 s");
    }

    void launcherRefusesAPipeItCannotBelieve()
    {
        QFETCH(bool, answers);
        QFETCH(QString, refusal);
        const QString fakeName = pipeName() + QStringLiteral("-fake");
        platform::PipeServer fake(fakeName);
        std::thread poser([&] {
            const auto caller = fake.accept();
            if (!caller)
                return;
            // The launcher may hang up at any moment, even before the answer, and a broken pipe
            // ends the poser.
            try {
                if (answers)
                    caller->write(encode(Done{}), in(5s));
                // Reads the request, then keeps the pipe open and sends nothing.
                while (caller->read(16, in(3s)).value_or("x") != "") {
                }
            } catch (const core::Error&) {
            }
        });
        const auto joinPoser = qScopeGuard([&] {
            fake.stop();
            poser.join();
        });
        // Trusting this process as the service makes it play a service that hangs.
        const auto trusted =
            answers ? std::uint32_t(m_service.processId()) : std::uint32_t(QCoreApplication::applicationPid());
        bool told = false;
        try {
            update::askUpdateService(
                fakeName, [&] { return trusted; }, 1s, [&](const Message&) { told = true; }, [] { return true; });
            QFAIL("the pipe was believed");
        } catch (const core::Error& error) {
            QVERIFY2(QString::fromStdString(error.withCause()).contains(refusal), error.withCause().c_str());
            QVERIFY2(QString::fromStdString(error.withCause()).startsWith(QStringLiteral("The update service ")),
                     error.what());
        }
        QVERIFY(!told);
    }
};

QTEST_GUILESS_MAIN(UpdateServiceTest)
#include "UpdateServiceTest.moc"
