#include "update/SharedUpdate.h"
#include "platform/InstallFolder.h"
#include "servers/http/HttpTestServer.h"
#include "support/TestFiles.h"
#include "tools/publish/MinisignSigning.h"
#include "update/MainProgram.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <vector>

using namespace std::chrono_literals;
using namespace update::service;
using testservers::HttpTestServer;

namespace {

std::chrono::steady_clock::time_point in(std::chrono::milliseconds wait)
{
    return std::chrono::steady_clock::now() + wait;
}

// Everything a caller hears until the end.
std::vector<Message> heardToTheEnd(update::SharedUpdate::Caller& caller)
{
    std::vector<Message> heard;
    while (const std::optional<Message> message = caller.next(in(10s))) {
        heard.push_back(*message);
        if (std::holds_alternative<Done>(*message) || std::holds_alternative<Failed>(*message))
            break;
    }
    return heard;
}

// A run that goes on step by step as the test lets it.
class SteppedRun
{
public:
    update::SharedUpdate::Run run()
    {
        return [this](const update::Tell& tell, const std::function<bool()>&) {
            ++m_runs;
            tell(VersionsChecked{"1", "2", "", false, true});
            for (int step = 1; step <= 3; ++step) {
                waitFor(step);
                tell(Progress{step * 100, 300});
            }
            waitFor(4);
            tell(Done{});
        };
    }

    void allow(int step)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_allowed = step;
        }
        m_changed.notify_all();
    }

    int runs() const { return m_runs; }

private:
    void waitFor(int step)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_allowed >= step; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_allowed = 0;
    std::atomic<int> m_runs = 0;
};

} // namespace

// The update service's runs: one at a time, heard by every caller at its own pace.
class SharedUpdateTest : public QObject
{
    Q_OBJECT
private slots:
    // Two callers at once share one run and hear all of it; a third who never reads holds
    // neither them nor the run up.
    void callersAtOnceShareOneRun()
    {
        SteppedRun stepped;
        update::SharedUpdate shared(stepped.run());
        // A failing check must not leave the run waiting for good.
        const auto release = qScopeGuard([&] { stepped.allow(4); });
        const auto first = shared.join();
        const auto second = shared.join();
        const auto silent = shared.join();
        stepped.allow(4);
        const std::vector<Message> heard = heardToTheEnd(*first);
        QVERIFY(!heard.empty());
        QVERIFY(std::holds_alternative<VersionsChecked>(heard.front()));
        QVERIFY(heard.back() == Message(Done{}));
        QVERIFY(heardToTheEnd(*second).back() == Message(Done{}));
        QCOMPARE(stepped.runs(), 1);
    }

    // One who reads slowly, or joins late, hears the latest progress, never an older one after
    // a newer, and always the end.
    void slowCallerHearsTheLatestProgress()
    {
        SteppedRun stepped;
        update::SharedUpdate shared(stepped.run());
        // A failing check must not leave the run waiting for good.
        const auto release = qScopeGuard([&] { stepped.allow(4); });
        const auto early = shared.join();
        QVERIFY(early->next(in(10s)) == Message(VersionsChecked{"1", "2", "", false, true}));
        stepped.allow(1);
        QVERIFY(early->next(in(10s)) == Message(Progress{100, 300}));
        stepped.allow(3);
        // Told 200 and 300 while it did not read: it hears 300, perhaps 200 before it.
        std::optional<Message> latest;
        while (latest != Message(Progress{300, 300})) {
            latest = early->next(in(10s));
            QVERIFY(latest == Message(Progress{200, 300}) || latest == Message(Progress{300, 300}));
        }
        const auto late = shared.join();
        QVERIFY(late->next(in(10s)) == Message(VersionsChecked{"1", "2", "", false, true}));
        QVERIFY(late->next(in(10s)) == Message(Progress{300, 300}));
        QVERIFY(!late->next(in(100ms)));
        stepped.allow(4);
        QVERIFY(early->next(in(10s)) == Message(Done{}));
        QVERIFY(late->next(in(10s)) == Message(Done{}));
        QVERIFY(!late->next(in(0ms)));
        QCOMPARE(stepped.runs(), 1);
    }

    // Once a run has ended, the next caller starts another, which checks the versions again.
    void callerAfterTheEndStartsAnotherRun()
    {
        SteppedRun stepped;
        stepped.allow(4);
        update::SharedUpdate shared(stepped.run());
        QVERIFY(heardToTheEnd(*shared.join()).back() == Message(Done{}));
        QVERIFY(heardToTheEnd(*shared.join()).back() == Message(Done{}));
        QCOMPARE(stepped.runs(), 2);
    }

    void runThatEndsWithoutAnOutcomeFails_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("returns") << false;
        QTest::newRow("throws") << true;
    }

    void runThatEndsWithoutAnOutcomeFails()
    {
        QFETCH(bool, throws);
        update::SharedUpdate shared([throws](const update::Tell&, const std::function<bool()>&) {
            if (throws)
                throw std::runtime_error("out of memory");
        });
        const std::vector<Message> heard = heardToTheEnd(*shared.join());
        QCOMPARE(heard.size(), std::size_t(1));
        QVERIFY(std::holds_alternative<Failed>(heard.front()));
        if (throws)
            QCOMPARE(std::get<Failed>(heard.front()).reason, std::string("out of memory"));
    }

    // The service's own run against a real update server: the versions, progress in bytes, the
    // program installed; or the reason, with the old program kept.
    void bringsTheProgramUpToDate_data()
    {
        QTest::addColumn<bool>("served");
        QTest::newRow("a newer program") << true;
        QTest::newRow("the program missing on the server") << false;
    }

    void bringsTheProgramUpToDate()
    {
        QFETCH(bool, served);
        QTemporaryDir dir;
        HttpTestServer server;
        const QByteArray program = readFile(QStringLiteral(PE_FIXTURE_DIR "/korean.exe")); // 1.0.0.12
        server.serveBody("/quenlo/KVersionList.txt", "1.0.0.12\r\n");
        if (served)
            server.serveBody("/quenlo/ExZelvora.exe", program.toStdString());
        writeFile(dir.filePath(QStringLiteral("ExZelvora.exe")), "old program");
        const update::UpdateServer updateServer(
            update::UpdateServer::Settings{QStringLiteral("http://127.0.0.1:%1").arg(server.port()),
                                           platform::HttpTimeouts{2s, 2s}, 10s, update::ProgramTrust{{}, {}, true}});
        std::vector<Message> told;
        update::bringUpToDate(
            updateServer, platform::InstallFolder(dir.path()),
            update::ReleaseRecord(update::ReleaseRecord::serviceFile(platform::InstallFolder(dir.path()))),
            [&](const Message& message) { told.push_back(message); }, [] { return true; });

        QVERIFY(told.size() >= 2);
        QVERIFY(told.front() == Message(VersionsChecked{"", "1.0.0.12", "", false, true}));
        if (served) {
            QVERIFY(told.back() == Message(Done{}));
            QVERIFY(told[told.size() - 2] == Message(Progress{program.size(), program.size()}));
            QVERIFY(readFile(dir.filePath(QStringLiteral("ExZelvora.exe"))) == program);
        } else {
            QVERIFY(std::holds_alternative<Failed>(told.back()));
            QVERIFY2(std::get<Failed>(told.back()).reason.find("404") != std::string::npos,
                     std::get<Failed>(told.back()).reason.c_str());
            QCOMPARE(readFile(dir.filePath(QStringLiteral("ExZelvora.exe"))), QByteArray("old program"));
        }
    }

    // Where the site signs, the service keeps the newest publication it installed in the folder,
    // and serving an earlier one afterwards installs nothing.
    void signedRunKeepsTheNewestPublication()
    {
        QTemporaryDir dir, served;
        const publish::MinisignKeyPair key = publish::generateMinisignKey();
        const QString program = QStringLiteral(PE_FIXTURE_DIR "/korean.exe"); // 1.0.0.12
        const QString list = served.filePath(QStringLiteral("KVersionList.txt"));
        writeFile(list, "1.0.0.12\r\n");
        HttpTestServer server;
        server.serveFile("/quenlo/KVersionList.txt", list.toStdString());
        server.serveFile("/quenlo/ExZelvora.exe", program.toStdString());
        // One publication: the list and the program signed with one time.
        const auto publish = [&](const char* time) {
            const update::Release release{"1.0.0.12", update::PublicationTime::parse(time)};
            server.serveBody(
                "/quenlo/KVersionList.txt.minisig",
                publish::signMinisign(key.secretKeyFile, {}, list, update::signedComment("KVersionList.txt", release)));
            server.serveBody(
                "/quenlo/ExZelvora.exe.minisig",
                publish::signMinisign(key.secretKeyFile, {}, program, update::signedComment("ExZelvora.exe", release)));
        };
        writeFile(dir.filePath(QStringLiteral("ExZelvora.exe")), "old program");
        update::UpdateServer::Settings settings{
            QStringLiteral("http://127.0.0.1:%1").arg(server.port()), platform::HttpTimeouts{2s, 2s}, 10s, {}};
        settings.trust.publicKey = QString::fromStdString(key.publicKeyFile).split(QLatin1Char('\n')).value(1);
        const update::UpdateServer updateServer(settings);
        const platform::InstallFolder folder(dir.path());
        const update::ReleaseRecord record(update::ReleaseRecord::serviceFile(folder));
        const auto run = [&] {
            std::vector<Message> told;
            update::bringUpToDate(
                updateServer, folder, record, [&](const Message& message) { told.push_back(message); },
                [] { return true; });
            return told.back();
        };

        publish("2027-01-03T09:00:00Z");
        QVERIFY(run() == Message(Done{}));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("ExZelvora.exe"))), readFile(program));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("newest-release.ini"))),
                 QByteArray("list=2027-01-03T09:00:00Z\r\nprogram=2027-01-03T09:00:00Z\r\nversion=1.0.0.12\r\n"));

        writeFile(dir.filePath(QStringLiteral("ExZelvora.exe")), "old program");
        publish("2027-01-02T09:00:00Z");
        const Message refused = run();
        QVERIFY(std::holds_alternative<Failed>(refused));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("ExZelvora.exe"))), QByteArray("old program"));
        QCOMPARE(server.requestCount("/quenlo/ExZelvora.exe"), std::size_t(1));
    }
};

QTEST_GUILESS_MAIN(SharedUpdateTest)
#include "SharedUpdateTest.moc"
