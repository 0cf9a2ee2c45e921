/*
 * Exercises the update check from the installed program's version resource to the decision to
 * download, mostly against a small HTTP server on 127.0.0.1. The tests that touch files put an
 * install folder in a temporary directory, often with an old version list in it, and then run the
 * real fetch or check on it. Afterwards they compare the returned version, the exact bytes left in
 * the folder, the names of the files there and often the requests the server received. For sites
 * that sign, they also generate minisign keys, sign the served list and follow the record of
 * accepted publication times across the fetch. The parsing of delta offers and the bare comparison
 * of two versions are tested without a server.
 */
#include "update/VersionCheck.h"
#include "platform/InstallFolder.h"
#include "servers/http/HttpTestServer.h"
#include "support/HttpFetch.h"
#include "support/TestFiles.h"
#include "tools/publish/MinisignSigning.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using testservers::HttpReply;
using testservers::HttpTestServer;

namespace {

// Differs from the served lists in these tests, so reading the copy back shows whether a fetch
// replaced it. Its version is not expected from a fetch either, so a failed fetch that fell back
// on the old copy would be noticed.
const QByteArray kOldCopy("9.9.9.9\r\n");
// When the served list was published, for the sites that sign.
const auto kListed = update::PublicationTime::parse("2027-01-03T09:00:00Z");

// Builds the trusted comment that a list's signature must carry. Passing std::nullopt for
// published gives a comment without a time, which the signing tests expect to be refused.
QByteArray listComment(const char* version, const std::optional<update::PublicationTime>& published)
{
    return QByteArray::fromStdString(update::signedComment("KVersionList.txt", {version, published}));
}

// The public key file holds a comment line and then the key, so index 1 is the key itself.
// value(1) gives an empty array rather than failing if there is no second line.
QByteArray minisignKeyLineOf(const publish::MinisignKeyPair& key)
{
    return QByteArray::fromStdString(key.publicKeyFile).split('\n').value(1);
}

// Sets no public key, so the result stands for a site that does not sign. The tests for signed
// sites fill in their own settings. The short defaults keep a hanging transfer from holding up the
// run, and a test that must not end by time-out passes longer ones.
update::UpdateServer serverOn(std::uint16_t port, std::chrono::milliseconds stall = 1s,
                              std::chrono::milliseconds deadline = 10s)
{
    return update::UpdateServer(update::UpdateServer::Settings{
        QStringLiteral("http://127.0.0.1:%1").arg(port), platform::HttpTimeouts{2s, stall}, deadline, {}});
}

// What the update server sees from us for a file under /quenlo/, byte for byte.
QByteArray requestFor(const QByteArray& fileName, std::uint16_t port)
{
    // The tests compare this with the whole request received, so a header added, dropped,
    // reordered or spelled differently in the client makes them fail. The port belongs in Host
    // because the test server does not listen on port 80.
    return "GET /quenlo/" + fileName + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
}

QByteArray okReply(const QByteArray& body)
{
    // The length is counted from the body, so an empty body is announced as Content-Length: 0 and
    // is a complete answer, not a broken one.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Hidden files are listed too, so that a temporary file left beside the copy shows up.
QStringList filesIn(const QTemporaryDir& dir)
{
    // QDir sorts by name by default, so the result can be compared with a fixed list, such as
    // ExZelvora.exe before KVersionList.Txt. Folders are left out.
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Where the tests' version checks keep what they accepted. Only a site that signs writes it.
update::ReleaseRecord recordIn(const QTemporaryDir& dir)
{
    // The record lies in the install folder itself, so a site without signatures that wrote one
    // after all would add record.ini to filesIn() and fail the comparisons there.
    return update::ReleaseRecord(dir.filePath(QStringLiteral("record.ini")));
}

// An empty return value has two meanings: the fetch failed, or the list was accepted but its first
// line is empty. Callers that must tell them apart pass failure, which stays empty for an accepted
// list.
std::string fetchInto(const QTemporaryDir& dir, const update::UpdateServer& server,
                      const std::function<bool()>& keepGoing = {}, std::string* failure = nullptr)
{
    update::RemoteVersion remote =
        update::fetchRemoteVersion(server, platform::InstallFolder(dir.path()), recordIn(dir), keepGoing);
    if (failure)
        *failure = remote.failure;
    return remote.version.bytes();
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data adds.
// Folders, servers and keys are local to the test functions, so no row depends on what an earlier
// one left behind.
class VersionCheckTest : public QObject
{
    Q_OBJECT
private slots:
    void readLocalVersion_data()
    {
        // A built executable, "" for none, "junk", "link" (to the Korean one) or "folder".
        QTest::addColumn<QString>("fixture");
        // The file name given to the fixture in the folder. The test asks for ExZelvora.exe
        // whatever stands here.
        QTest::addColumn<QString>("installedAs");
        QTest::addColumn<QByteArray>("version");
        // A missing program has the version "1", while one that is there without a usable version
        // has an empty one. The two must stay apart, because an empty version equals the empty
        // remote version of a failed fetch and then no update is due.
        QTest::newRow("not installed") << ""
                                       << "" << QByteArray("1");
        QTest::newRow("Korean table") << "korean.exe"
                                      << "ExZelvora.exe" << QByteArray("1.0.0.12");
        QTest::newRow("Korean and English tables") << "both.exe"
                                                   << "ExZelvora.exe" << QByteArray("1.0.0.12");
        // The English table does hold a version, but only the Korean one counts, so the result is
        // empty rather than the English text.
        QTest::newRow("English table only") << "english.exe"
                                            << "ExZelvora.exe" << QByteArray();
        QTest::newRow("no version resource") << "none.exe"
                                             << "ExZelvora.exe" << QByteArray();
        QTest::newRow("not an executable") << "junk"
                                           << "ExZelvora.exe" << QByteArray();
        // On a file system that tells case apart, this passes only if the install folder finds the
        // program without regard to case.
        QTest::newRow("name in other case") << "korean.exe"
                                            << "EXZELVORA.EXE" << QByteArray("1.0.0.12");
        // Neither could ever be started, so neither has a version, and the program is fetched.
        QTest::newRow("a link to a program") << "link"
                                             << "ExZelvora.exe" << QByteArray();
        QTest::newRow("a folder of that name") << "folder"
                                               << "ExZelvora.exe" << QByteArray();
    }

    void readLocalVersion()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, installedAs);
        QFETCH(QByteArray, version);
        QTemporaryDir dir;
        if (fixture == QLatin1String("junk"))
            writeFile(dir.filePath(installedAs), "MZ but nothing else");
        else if (fixture == QLatin1String("link"))
            QVERIFY(QFile::link(QStringLiteral(PE_FIXTURE_DIR "/korean.exe"), dir.filePath(installedAs)));
        else if (fixture == QLatin1String("folder"))
            QVERIFY(QDir(dir.path()).mkdir(installedAs));
        else if (!fixture.isEmpty())
            QVERIFY(QFile::copy(QStringLiteral(PE_FIXTURE_DIR "/") + fixture, dir.filePath(installedAs)));
        // The lookup goes through InstallFolder instead of a plain path, which is what lets the
        // row with the name in capitals succeed.
        const update::Version found =
            update::readLocalVersion(platform::InstallFolder(dir.path()), QStringLiteral("ExZelvora.exe"));
        QCOMPARE(QByteArray::fromStdString(found.bytes()), version);
    }

    void fetchRemoteVersion_data()
    {
        // The test uses the empty value to choose a port where nothing listens, so an empty reply
        // from a working server cannot be expressed in this table.
        QTest::addColumn<QByteArray>("reply"); // the raw answer, or "" for a refused port
        QTest::addColumn<QByteArray>("localCopy");
        QTest::addColumn<QByteArray>("remoteVersion");
        QTest::newRow("first of several lines")
            << okReply("1.0.0.3\r\n1.0.0.2\r\n") << QByteArray("1.0.0.3\r\n1.0.0.2\r\n") << QByteArray("1.0.0.3");
        QTest::newRow("LF") << okReply("1.0.0.3\nx") << QByteArray("1.0.0.3\nx") << QByteArray("1.0.0.3");
        QTest::newRow("CR") << okReply("1.0.0.3\rx") << QByteArray("1.0.0.3\rx") << QByteArray("1.0.0.3");
        QTest::newRow("no line ending") << okReply("1.0.0.3") << QByteArray("1.0.0.3") << QByteArray("1.0.0.3");
        QTest::newRow("trailing space kept")
            << okReply("1.0.0.3 \r\n") << QByteArray("1.0.0.3 \r\n") << QByteArray("1.0.0.3 ");
        // The first line counts even when it is empty. The version on the second line is not used,
        // yet the list is saved whole.
        QTest::newRow("empty first line") << okReply("\r\n1.0.0.3") << QByteArray("\r\n1.0.0.3") << QByteArray();
        QTest::newRow("empty list is kept, no version") << okReply("") << QByteArray() << QByteArray();
        // The bytes must come through without conversion, both in the copy and in the version. The
        // space before the 3 also matters to the literal: without it, the digit would be read as
        // part of the hex escape.
        QTest::newRow("code page 949 bytes as stored")
            << okReply("\xB9\xF6\xC0\xFC 3\r\n") << QByteArray("\xB9\xF6\xC0\xFC 3\r\n")
            << QByteArray("\xB9\xF6\xC0\xFC 3");
        QTest::newRow("not found: old copy kept, not read")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << kOldCopy << QByteArray();
        QTest::newRow("refused: old copy kept, not read") << QByteArray() << kOldCopy << QByteArray();
    }

    void fetchRemoteVersion()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, localCopy);
        QFETCH(QByteArray, remoteVersion);
        QTemporaryDir dir;
        // The local name ends in .Txt, while the served one ends in .txt. Where case matters,
        // saving under the served name would leave two files, which the check of the folder's
        // contents would catch.
        const QString copyPath = dir.filePath(QStringLiteral("KVersionList.Txt"));
        writeFile(copyPath, kOldCopy);

        HttpTestServer server;
        // For the refused case the server object exists but its port is not used, which is why the
        // requests are checked only when there is a reply.
        const std::uint16_t port = reply.isEmpty() ? testservers::refusedPort() : server.port();
        if (!reply.isEmpty())
            server.queueReply(HttpReply{reply.toStdString()});
        std::string failure;
        const std::string version = fetchInto(dir, serverOn(port), {}, &failure);

        QCOMPARE(QByteArray::fromStdString(version), remoteVersion);
        // The reason goes to the support log. A fetched list, even an empty one, has no reason.
        QCOMPARE(failure.empty(), reply.startsWith("HTTP/1.1 200"));
        QCOMPARE(readFile(copyPath), localCopy);
        QCOMPARE(filesIn(dir), QStringList{QStringLiteral("KVersionList.Txt")});
        if (!reply.isEmpty()) {
            QCOMPARE(server.requests().size(), std::size_t(1));
            QCOMPARE(QByteArray::fromStdString(server.requests().front()),
                     requestFor("KVersionList.txt", server.port()));
        }
    }

    void unreachableServerWritesNoCopy()
    {
        QTemporaryDir dir;
        // With no old copy in the folder, a failed fetch must not create one, not even an empty
        // file.
        QVERIFY(fetchInto(dir, serverOn(testservers::refusedPort())).empty());
        QVERIFY(filesIn(dir).isEmpty());
    }

    // A version list is a few bytes, so more than a mebibyte is something else and is not kept.
    void oversizedVersionList_data()
    {
        QTest::addColumn<QByteArray>("reply"); // "" for a body that never ends
        QTest::addColumn<QByteArray>("localCopy");
        QTest::addColumn<QByteArray>("remoteVersion");
        // The first line takes 9 bytes, so 9 + (1048576 - 9) gives exactly 1048576 bytes, the
        // largest size still accepted.
        const QByteArray mebibyte = "1.0.0.3\r\n" + QByteArray(1024 * 1024 - 9, 'x');
        QTest::newRow("exactly 1 MiB is still a version list")
            << okReply(mebibyte) << mebibyte << QByteArray("1.0.0.3");
        QTest::newRow("2 MiB announced") << okReply("1.0.0.3\r\n" + QByteArray(2 * 1024 * 1024 - 9, 'x')) << kOldCopy
                                         << QByteArray();
        // With the body going on for ever, the fetch has to stop by itself, and the part already
        // received must not replace the old copy or stay behind as a temporary file.
        QTest::newRow("endless") << QByteArray() << kOldCopy << QByteArray();
    }

    void oversizedVersionList()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, localCopy);
        QFETCH(QByteArray, remoteVersion);
        QTemporaryDir dir;
        const QString copyPath = dir.filePath(QStringLiteral("KVersionList.Txt"));
        writeFile(copyPath, kOldCopy);
        HttpTestServer server;
        if (reply.isEmpty())
            server.serveEndless("/quenlo/KVersionList.txt");
        else
            server.queueReply(HttpReply{reply.toStdString()});

        const std::string version = fetchInto(dir, serverOn(server.port()));

        QCOMPARE(QByteArray::fromStdString(version), remoteVersion);
        QVERIFY(readFile(copyPath) == localCopy);
        QCOMPARE(filesIn(dir), QStringList{QStringLiteral("KVersionList.Txt")});
    }

    // Only giving up can end these transfers, because the time-outs are far away. In one of them,
    // part of the list has already gone into the temporary file.
    void givingUpLeavesNothingBehind_data()
    {
        QTest::addColumn<bool>("partBodySent");
        QTest::newRow("waiting for the answer") << false;
        QTest::newRow("in the middle of the body") << true;
    }

    void givingUpLeavesNothingBehind()
    {
        QFETCH(bool, partBodySent);
        QTemporaryDir dir;
        const QString copyPath = dir.filePath(QStringLiteral("KVersionList.Txt"));
        writeFile(copyPath, kOldCopy);
        HttpTestServer server;
        // The reply promises 1000 bytes and sends 9, so the client has a complete first line but
        // still waits for 991 bytes. The version in that line must not be returned.
        if (partBodySent)
            server.queueReply(
                HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n1.0.0.3\r\n", HttpReply::Then::StaySilent});
        else
            server.setSilent(true);

        // The callback says yes five times and no on the sixth call. The count of exactly 6
        // afterwards shows that the fetch stopped at the first no and did not ask again.
        constexpr int kAnswersBeforeGivingUp = 5;
        int asked = 0;
        // Ten minutes for both the stall and the deadline rule out a time-out as the reason the
        // fetch ends.
        const std::string version = fetchInto(dir, serverOn(server.port(), 10min, 10min), [&asked] {
            ++asked;
            return asked <= kAnswersBeforeGivingUp;
        });

        QVERIFY(version.empty());
        QCOMPARE(asked, kAnswersBeforeGivingUp + 1);
        QCOMPARE(readFile(copyPath), kOldCopy);
        QCOMPARE(filesIn(dir), QStringList{QStringLiteral("KVersionList.Txt")});
    }

    void checkVersionsAsksForTheMainProgram()
    {
        QTemporaryDir dir;
        QVERIFY(
            QFile::copy(QStringLiteral(PE_FIXTURE_DIR "/korean.exe"), dir.filePath(QStringLiteral("ExZelvora.exe"))));
        HttpTestServer server;
        server.serveBody("/quenlo/KVersionList.txt", "1.0.0.13\r\n");

        const update::VersionCheck check =
            update::checkVersions(serverOn(server.port()), platform::InstallFolder(dir.path()), recordIn(dir), {});

        QCOMPARE(QByteArray::fromStdString(check.localVersion.bytes()), QByteArray("1.0.0.12"));
        QCOMPARE(QByteArray::fromStdString(check.remoteVersion.bytes()), QByteArray("1.0.0.13"));
        QVERIFY(check.updateNeeded());
        QCOMPARE(readFile(dir.filePath(QStringLiteral("KVersionList.Txt"))), QByteArray("1.0.0.13\r\n"));
        // A site that does not sign asks for no signature.
        QCOMPARE(server.requests().size(), std::size_t(1));
        // The absence of record.ini matters here too: the record's path is in this folder, and a
        // site that does not sign must not write it.
        QCOMPARE(filesIn(dir), (QStringList{QStringLiteral("ExZelvora.exe"), QStringLiteral("KVersionList.Txt")}));
    }

    // For a site that signs, the list is accepted only with its signature, which is fetched after
    // it and must name the list, its first line and a publication time no older than the newest
    // accepted. An accepted list is recorded, and a refused one is not kept.
    void signedList_data()
    {
        QTest::addColumn<QByteArray>("comment");  // of the list's signature; "" when none is served
        QTest::addColumn<bool>("otherKey");       // signed with a key the site does not trust
        QTest::addColumn<QByteArray>("recorded"); // the record before the fetch
        QTest::addColumn<QString>("refusal");     // empty when the list is accepted
        // Matches the served list in name, version and time, so in the rows that use it only the
        // record, or the key, decides the outcome.
        const QByteArray current = listComment("1.0.0.3", kListed);
        QTest::newRow("signed, nothing accepted before") << current << false << QByteArray() << QString();
        // An equal time must pass, or the launcher would refuse the same unchanged list on its
        // second run.
        QTest::newRow("as new as the newest accepted")
            << current << false << QByteArray("list=2027-01-03T09:00:00Z\r\n") << QString();
        QTest::newRow("newer than the program accepted")
            << current << false << QByteArray("program=2027-01-02T09:00:00Z\r\n") << QString();
        QTest::newRow("published before the newest list accepted")
            << current << false << QByteArray("list=2027-01-04T09:00:00Z\r\n")
            << QStringLiteral("KVersionList.txt was published at 2027-01-03T09:00:00Z, before 2027-01-04T09:00:00Z");
        // The time accepted for a program holds back lists as well. Here the list of 3 January is
        // refused although no list was accepted before, because a program of 4 January was.
        QTest::newRow("published before the newest program accepted")
            << current << false << QByteArray("program=2027-01-04T09:00:00Z\r\n")
            << QStringLiteral("before 2027-01-04T09:00:00Z");
        QTest::newRow("no signature") << QByteArray() << false << QByteArray()
                                      << QStringLiteral("KVersionList.txt.minisig as received is no signature");
        QTest::newRow("signed with another key")
            << current << true << QByteArray() << QStringLiteral("The minisign signature of KVersionList.txt");
        QTest::newRow("signed for another version")
            << listComment("1.0.0.2", kListed) << false << QByteArray() << QStringLiteral("does not name");
        // The version, the time and the key are all right and only the file name is wrong. A
        // signature made for the program must not serve for the list.
        QTest::newRow("signed as the program")
            << QByteArray::fromStdString(update::signedComment("ExZelvora.exe", {"1.0.0.3", kListed})) << false
            << QByteArray() << QStringLiteral("does not name");
        QTest::newRow("without the time of publishing") << listComment("1.0.0.3", std::nullopt) << false << QByteArray()
                                                        << QStringLiteral("says not when it was published");
    }

    void signedList()
    {
        QFETCH(QByteArray, comment);
        QFETCH(bool, otherKey);
        QFETCH(QByteArray, recorded);
        QFETCH(QString, refusal);
        // The record gets a folder of its own, because an accepted list writes it and it would
        // otherwise appear among the files compared in the install folder.
        QTemporaryDir dir, state, served;
        const QString copyPath = dir.filePath(QStringLiteral("KVersionList.Txt"));
        writeFile(copyPath, kOldCopy);
        const update::ReleaseRecord record(state.filePath(QStringLiteral("record.ini")));
        if (!recorded.isEmpty())
            writeFile(record.ownFile(), recorded);
        const publish::MinisignKeyPair trusted = publish::generateMinisignKey();
        const QString list = served.filePath(QStringLiteral("KVersionList.txt"));
        writeFile(list, "1.0.0.3\r\n");
        HttpTestServer server;
        server.serveFile("/quenlo/KVersionList.txt", list.toStdString());
        // With otherKey, the signature comes from a second, freshly made key pair, while the
        // settings below still trust the first. The signature is well formed and only the key is
        // wrong.
        if (!comment.isEmpty())
            server.serveBody("/quenlo/KVersionList.txt.minisig",
                             publish::signMinisign((otherKey ? publish::generateMinisignKey() : trusted).secretKeyFile,
                                                   {}, list, comment.toStdString()));
        update::UpdateServer::Settings settings{
            QStringLiteral("http://127.0.0.1:%1").arg(server.port()), platform::HttpTimeouts{2s, 1s}, 10s, {}};
        // Setting the public key is what turns this into a site that signs. The remaining settings
        // are those of serverOn().
        settings.trust.publicKey = QString::fromLatin1(minisignKeyLineOf(trusted));
        // Must be read before the fetch, because accepting the list changes the record.
        const update::RollbackFloor before = record.floor();

        const update::RemoteVersion remote =
            update::fetchRemoteVersion(update::UpdateServer(settings), platform::InstallFolder(dir.path()), record, {});

        // Every string contains the empty one, so this line proves nothing for accepted lists. The
        // next comparison is what requires them to have no failure text.
        QVERIFY2(QString::fromStdString(remote.failure).contains(refusal), remote.failure.c_str());
        QCOMPARE(remote.failure.empty(), refusal.isEmpty());
        QCOMPARE(QByteArray::fromStdString(remote.version.bytes()),
                 refusal.isEmpty() ? QByteArray("1.0.0.3") : QByteArray());
        QCOMPARE(remote.published, refusal.isEmpty() ? kListed : std::nullopt);
        QCOMPARE(readFile(copyPath), refusal.isEmpty() ? QByteArray("1.0.0.3\r\n") : kOldCopy);
        QCOMPARE(filesIn(dir), QStringList{QStringLiteral("KVersionList.Txt")});
        // Only the list's time may move, and only on acceptance. With program=2027-01-02 recorded,
        // the floor afterwards must still hold that time next to the list's 2027-01-03, and a
        // refusal must leave both as they were.
        update::RollbackFloor after = before;
        if (refusal.isEmpty())
            after.list = kListed;
        QCOMPARE(record.floor(), after);
        // The list is fetched first, then its signature.
        QCOMPARE(server.requests().size(), std::size_t(2));
        // Two requests are expected in the refused rows as well, even where no signature is
        // served, since the launcher learns that only by asking.
        QCOMPARE(QByteArray::fromStdString(server.requests().back()),
                 requestFor("KVersionList.txt.minisig", server.port()));
    }

    // A site that signs its updates needs the signature beside the program, of the publication
    // that the list announces, to start it. So a program installed without one, as an older
    // launcher installed it, is fetched again, and so is one of an earlier publication of the same
    // version, as after a rollback and its undoing.
    void signedSiteUpdateDecision_data()
    {
        QTest::addColumn<QByteArray>("signatureBeside"); // its trusted comment, or "" for no signature
        QTest::addColumn<bool>("download");
        QTest::newRow("of the listed publication")
            << QByteArray::fromStdString(update::signedComment("ExZelvora.exe", {"1.0.0.12", kListed})) << false;
        QTest::newRow("no signature") << QByteArray() << true;
        QTest::newRow("of an earlier publication")
            << QByteArray::fromStdString(update::signedComment(
                   "ExZelvora.exe", {"1.0.0.12", update::PublicationTime::parse("2027-01-02T09:00:00Z")}))
            << true;
        // Without a time, the signature cannot be matched to the listed publication, so it is
        // treated like one from another publication and the program is fetched again.
        QTest::newRow("signed before times were stamped")
            << QByteArray::fromStdString(update::signedComment("ExZelvora.exe", {"1.0.0.12", std::nullopt})) << true;
    }

    void signedSiteUpdateDecision()
    {
        QFETCH(QByteArray, signatureBeside);
        QFETCH(bool, download);
        QTemporaryDir dir, state, served;
        const QString program = dir.filePath(QStringLiteral("ExZelvora.exe"));
        QVERIFY(QFile::copy(QStringLiteral(PE_FIXTURE_DIR "/korean.exe"), program));
        const publish::MinisignKeyPair key = publish::generateMinisignKey();
        // Signs the copy actually installed, with the key the site trusts, so the rows differ in
        // the trusted comment alone. An empty comment leaves the file out altogether.
        if (!signatureBeside.isEmpty())
            writeFile(program + QStringLiteral(".minisig"),
                      QByteArray::fromStdString(
                          publish::signMinisign(key.secretKeyFile, {}, program, signatureBeside.toStdString())));
        const QString list = served.filePath(QStringLiteral("KVersionList.txt"));
        writeFile(list, "1.0.0.12\r\n");
        HttpTestServer server;
        server.serveFile("/quenlo/KVersionList.txt", list.toStdString());
        server.serveBody(
            "/quenlo/KVersionList.txt.minisig",
            publish::signMinisign(key.secretKeyFile, {}, list, listComment("1.0.0.12", kListed).toStdString()));
        update::UpdateServer::Settings settings;
        settings.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
        settings.timeouts = kTestTimeouts;
        settings.versionListDeadline = std::chrono::seconds(10);
        settings.trust.publicKey = QString::fromLatin1(minisignKeyLineOf(key));

        const update::VersionCheck check =
            update::checkVersions(update::UpdateServer(settings), platform::InstallFolder(dir.path()),
                                  update::ReleaseRecord(state.filePath(QStringLiteral("record.ini"))), {});

        QCOMPARE(QByteArray::fromStdString(check.remoteVersion.bytes()), QByteArray("1.0.0.12"));
        // True only when there is no signature at all. In the rows with an earlier time or none,
        // it is false and updateNeeded() must still be true, so the decision also has to compare
        // publication times with remotePublished.
        QCOMPARE(check.signatureMissing, signatureBeside.isEmpty());
        QCOMPARE(check.remotePublished, kListed);
        QCOMPARE(check.updateNeeded(), download);
    }

    // The lines after the first offer deltas, and the first line stays the version. A line of any
    // other form is skipped, just as launchers older than deltas skip them all.
    void listedDeltas_data()
    {
        // A digest is 64 lowercase hex digits, and these two stand for a valid pair that the rows
        // below damage in one respect at a time.
        const std::string a(64, 'a'), b(64, 'b');
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<int>("offers");
        QTest::newRow("one") << QByteArray::fromStdString("1.0.0.3\r\ndelta " + a + " " + b + " 1234\r\n") << 1;
        QTest::newRow("two, LF") << QByteArray::fromStdString("1.0.0.3\ndelta " + a + " " + b + " 1\ndelta " + b + " " +
                                                              a + " 2\n")
                                 << 2;
        // A well-formed offer in the first line is still taken as the version and not counted, so
        // a list without a version line loses its first offer.
        QTest::newRow("the first line is the version")
            << QByteArray::fromStdString("delta " + a + " " + b + " 1234\r\n") << 0;
        QTest::newRow("capital hex") << QByteArray::fromStdString("1\r\ndelta " + std::string(64, 'A') + " " + b + " 1")
                                     << 0;
        // substr(1) drops one digit and leaves 63, so the length has to match exactly.
        QTest::newRow("short digest") << QByteArray::fromStdString("1\r\ndelta " + a.substr(1) + " " + b + " 1") << 0;
        QTest::newRow("no size") << QByteArray::fromStdString("1\r\ndelta " + a + " " + b) << 0;
        QTest::newRow("size not a number") << QByteArray::fromStdString("1\r\ndelta " + a + " " + b + " 12x") << 0;
        QTest::newRow("something else") << QByteArray("1.0.0.3\r\nnotes: a quiet release\r\n") << 0;
    }

    void listedDeltas()
    {
        QFETCH(QByteArray, list);
        QFETCH(int, offers);
        // Checks only how many offers are recognised, not the digests or sizes read from them.
        QCOMPARE(int(update::listedDeltas(list.toStdString()).size()), offers);
    }

    void updateDecision_data()
    {
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QByteArray>("remote");
        QTest::addColumn<bool>("download");
        QTest::newRow("main program missing") << QByteArray("1") << QByteArray("1.0.0.3") << true;
        QTest::newRow("older installed") << QByteArray("1.0.0.2") << QByteArray("1.0.0.3") << true;
        QTest::newRow("same") << QByteArray("1.0.0.3") << QByteArray("1.0.0.3") << false;
        // An empty remote version differs from the installed one, so a failed fetch by itself
        // leads to a download attempt.
        QTest::newRow("version list not fetched") << QByteArray("1.0.0.3") << QByteArray() << true;
        // Both sides are empty and therefore equal, so nothing is due even though neither version
        // is known.
        QTest::newRow("no Korean version, nothing fetched") << QByteArray() << QByteArray() << false;
        // Any difference counts, not just a higher number. This lets a server take players back to
        // an earlier version by listing it.
        QTest::newRow("newer installed") << QByteArray("1.0.0.4") << QByteArray("1.0.0.3") << true;
        QTest::newRow("trailing space differs") << QByteArray("1.0.0.3") << QByteArray("1.0.0.3 ") << true;
        QTest::newRow("case differs") << QByteArray("1.0.0.3a") << QByteArray("1.0.0.3A") << true;
    }

    void updateDecision()
    {
        QFETCH(QByteArray, local);
        QFETCH(QByteArray, remote);
        QFETCH(bool, download);
        // The fields on signatures and publication times keep their defaults, so the result rests
        // on the two versions alone.
        update::VersionCheck check;
        check.localVersion = update::Version(local.toStdString());
        check.remoteVersion = update::Version(remote.toStdString());
        QCOMPARE(check.updateNeeded(), download);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// after the class, because Q_OBJECT is used in a source file rather than a header.
QTEST_GUILESS_MAIN(VersionCheckTest)
#include "VersionCheckTest.moc"
