/*
 * Runs update::bringUpToDate against an HTTP server inside the test and checks both the messages
 * it sends and the files it leaves in a temporary install folder. The callback collects the
 * messages in order: the first tells the versions, the last is Done or Failed. One test covers a
 * plain update and a program the server does not have. The other signs what is served and runs
 * twice, so that the record written by the first run decides the second.
 */
#include "update/BringUpToDate.h"
#include "platform/InstallFolder.h"
#include "servers/http/HttpTestServer.h"
#include "support/TestFiles.h"
#include "tools/publish/MinisignSigning.h"
#include "update/MainProgram.h"

#include <QTemporaryDir>
#include <QTest>

#include <vector>

using namespace std::chrono_literals;
using namespace update::service;
using testservers::HttpTestServer;

// Tests the one road of every update, which the launcher and the update service share.
class BringUpToDateTest : public QObject
{
    Q_OBJECT
private slots:
    // Against a real update server, the road tells the versions, the progress in bytes and the
    // program installed, or else the reason, with the old program kept.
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
        // This text carries no version, so the version found in the folder is empty and the
        // program counts as out of date.
        writeFile(dir.filePath(QStringLiteral("ExZelvora.exe")), "old program");
        // The server picks its own port, so the address is put together at run time. Timeouts of 2
        // seconds keep a failing connection from holding up the tests for long.
        const update::UpdateServer updateServer(
            update::UpdateServer::Settings{QStringLiteral("http://127.0.0.1:%1").arg(server.port()),
                                           platform::HttpTimeouts{2s, 2s}, 10s, update::ProgramTrust{{}, {}, true}});
        // Keeps the messages in the order they arrive, which the checks below depend on.
        std::vector<Message> told;
        update::bringUpToDate(
            updateServer, platform::InstallFolder(dir.path()),
            update::ReleaseRecord(update::ReleaseRecord::serviceFile(platform::InstallFolder(dir.path()))),
            [&](const Message& message) { told.push_back(message); }, [] { return true; });

        // Makes sure that front() and the last but one message exist before they are read.
        QVERIFY(told.size() >= 2);
        // The empty first text is the version of "old program", the second is the one read from
        // the list.
        QVERIFY(told.front() == Message(VersionsChecked{"", "1.0.0.12", "", false, true, {}, {}}));
        if (served) {
            // The waiting time differs from run to run, so it is copied from the message itself
            // into the expected one. The other parts of Done are still compared.
            QVERIFY(told.back() == Message(Done{Delivery{{}, std::get<Done>(told.back()).delivery->waited, ""}}));
            // The last progress before Done must have reached the end: bytes done and bytes in
            // total both equal the program's size.
            QVERIFY(told[told.size() - 2] == Message(Progress{program.size(), program.size()}));
            QVERIFY(readFile(dir.filePath(QStringLiteral("ExZelvora.exe"))) == program);
        } else {
            QVERIFY(std::holds_alternative<Failed>(told.back()));
            // The server's status has to appear in the reason, so that the user is not left with a
            // bare failure.
            QVERIFY2(std::get<Failed>(told.back()).reason.find("404") != std::string::npos,
                     std::get<Failed>(told.back()).reason.c_str());
            QCOMPARE(readFile(dir.filePath(QStringLiteral("ExZelvora.exe"))), QByteArray("old program"));
        }
    }

    // Where the site signs, the newest publication installed is kept in the record, and serving an
    // earlier one afterwards installs nothing.
    void signedRunKeepsTheNewestPublication()
    {
        // dir is the install folder. served holds the list the server hands out, as signMinisign
        // needs it as a file.
        QTemporaryDir dir, served;
        const publish::MinisignKeyPair key = publish::generateMinisignKey();
        const QString program = QStringLiteral(PE_FIXTURE_DIR "/korean.exe"); // 1.0.0.12
        const QString list = served.filePath(QStringLiteral("KVersionList.txt"));
        writeFile(list, "1.0.0.12\r\n");
        HttpTestServer server;
        server.serveFile("/quenlo/KVersionList.txt", list.toStdString());
        server.serveFile("/quenlo/ExZelvora.exe", program.toStdString());
        // One publication means the list and the program are signed with the same time.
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
        // The trusted key is the second line of the public key file, without its comment line.
        settings.trust.publicKey = QString::fromStdString(key.publicKeyFile).split(QLatin1Char('\n')).value(1);
        const update::UpdateServer updateServer(settings);
        const platform::InstallFolder folder(dir.path());
        // The service's record lies in the install folder as newest-release.ini, which is read
        // back below.
        const update::ReleaseRecord record(update::ReleaseRecord::serviceFile(folder));
        std::vector<Message> told;
        // Empties the messages first, so that front() and back() belong to this run and not to the
        // one before.
        const auto run = [&] {
            told.clear();
            update::bringUpToDate(
                updateServer, folder, record, [&](const Message& message) { told.push_back(message); },
                [] { return true; });
            return told.back();
        };

        publish("2027-01-03T09:00:00Z");
        const Message installed = run();
        QVERIFY(std::holds_alternative<Done>(installed) && std::get<Done>(installed).delivery);
        // The versions message carries the publication times, so that whoever hears it can log them.
        QVERIFY(std::get<VersionsChecked>(told.front()).remotePublished ==
                update::PublicationTime::parse("2027-01-03T09:00:00Z"));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("ExZelvora.exe"))), readFile(program));
        // One publication gives the list and the program the same time. The record must hold both,
        // along with the version.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("newest-release.ini"))),
                 QByteArray("list=2027-01-03T09:00:00Z\r\nprogram=2027-01-03T09:00:00Z\r\nversion=1.0.0.12\r\n"));

        // Puts the old program back, so that there is again something to update and an
        // installation would show.
        writeFile(dir.filePath(QStringLiteral("ExZelvora.exe")), "old program");
        // This is one day before the publication in the record. The signatures are genuine and the
        // version is the same, so the time is the one ground for refusing it.
        publish("2027-01-02T09:00:00Z");
        const Message refused = run();
        QVERIFY(std::holds_alternative<Failed>(refused));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("ExZelvora.exe"))), QByteArray("old program"));
        // The single request comes from the first run. The second was refused on the list alone,
        // before the program was asked for again.
        QCOMPARE(server.requestCount("/quenlo/ExZelvora.exe"), std::size_t(1));
    }
};

QTEST_GUILESS_MAIN(BringUpToDateTest)
#include "BringUpToDateTest.moc"
