/*
 * Tests how the launcher learns the installed and the published version and decides whether to
 * download. ReadLocalVersion() fills LocalVersion from a program in an install folder,
 * FetchRemoteVersion() saves the server's list there and fills RemoteVersion from its first line,
 * and UpdateNeeded() compares the two. The results pass through global strings, so init() must
 * empty them before each row. A local HTTP server gives canned answers, or a port that refuses
 * connections takes its place.
 */
#include "servers/http/HttpTestServer.h"
#include "platform/InstallFolder.h"
#include "update/uShare_Code.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using testservers::HttpReply;
using testservers::HttpTestServer;

namespace {

platform::SiteSettings siteFor(std::uint16_t port)
{
    // Starts from the defaults and replaces only the address and the two time limits. The limits
    // are short so that a server that refuses or stops halfway cannot hold up the run for long.
    platform::SiteSettings site = platform::SiteSettings::defaults();
    site.updateServer = QStringLiteral("127.0.0.1:%1").arg(port);
    site.connectTimeout = std::chrono::seconds(2);
    site.stallTimeout = std::chrono::seconds(1);
    return site;
}

// Copies by length, so zero bytes and bytes outside ASCII pass through unchanged. The code page
// 949 row needs this.
std::string bytes(const QByteArray& b) { return std::string(b.constData(), std::size_t(b.size())); }

} // namespace

class uShare_CodeTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt calls this before every test function and again before each data row.
    // unreachableServerWritesNoCopy() relies on it when it expects RemoteVersion to be empty.
    void init()
    {
        update::MainExeName.clear();
        update::LocalVersion.clear();
        update::RemoteVersion.clear();
    }

    void readLocalVersion_data()
    {
        QTest::addColumn<QString>("fixture"); // a built executable, "" for none, or "junk"
        QTest::addColumn<QString>("installedAs");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("localVersion");
        QTest::addColumn<QByteArray>("output");
        // The starting value "x" shows whether LocalVersion was written. Without a program it
        // becomes "1", while the version handed back to the caller is empty.
        QTest::newRow("not installed") << "" << "" << QByteArray("x") << QByteArray("1") << QByteArray();
        QTest::newRow("Korean table") << "korean.exe" << "ExZelvora.exe" << QByteArray() << QByteArray("1.0.0.12")
                                      << QByteArray("1.0.0.12");
        QTest::newRow("Korean and English tables") << "both.exe" << "ExZelvora.exe" << QByteArray()
                                                   << QByteArray("1.0.0.12") << QByteArray("1.0.0.12");
        // The program has a version but no Korean table, so LocalVersion is overwritten with an
        // empty string. The two rows below find no version at all, and there the old "x" stays.
        QTest::newRow("English table only") << "english.exe" << "ExZelvora.exe" << QByteArray("x") << QByteArray()
                                            << QByteArray();
        QTest::newRow("no version resource keeps the old value")
            << "none.exe" << "ExZelvora.exe" << QByteArray("x") << QByteArray("x") << QByteArray();
        QTest::newRow("not an executable keeps the old value")
            << "junk" << "ExZelvora.exe" << QByteArray("x") << QByteArray("x") << QByteArray();
        // The file on disk is spelled in capitals and asked for in mixed case. It must be found
        // even on a file system that tells the two apart, and MainExeName keeps the spelling asked
        // for.
        QTest::newRow("name in other case") << "korean.exe" << "EXZELVORA.EXE" << QByteArray() << QByteArray("1.0.0.12")
                                            << QByteArray("1.0.0.12");
    }

    void readLocalVersion()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, installedAs);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, localVersion);
        QFETCH(QByteArray, output);
        QTemporaryDir dir;
        // An empty fixture name skips both branches and leaves the folder empty, which is the case
        // of a program not installed.
        if (fixture == QLatin1String("junk"))
            writeFile(dir.filePath(installedAs), "MZ but nothing else");
        else if (!fixture.isEmpty())
            QVERIFY(QFile::copy(QStringLiteral(PE_FIXTURE_DIR "/") + fixture, dir.filePath(installedAs)));
        update::LocalVersion = bytes(before);
        // Starting from "stale" proves that the output is always set, also in rows that expect it
        // to be empty.
        std::string version = "stale";
        update::ReadLocalVersion(platform::InstallFolder(dir.path()), QStringLiteral("ExZelvora.exe"), version);
        QCOMPARE(update::MainExeName, QStringLiteral("ExZelvora.exe"));
        QCOMPARE(QByteArray::fromStdString(update::LocalVersion), localVersion);
        QCOMPARE(QByteArray::fromStdString(version), output);
    }

    void fetchRemoteVersion_data()
    {
        QTest::addColumn<QByteArray>("reply"); // raw answer; "" for a refused port
        QTest::addColumn<QByteArray>("localCopy");
        QTest::addColumn<QByteArray>("remoteVersion");
        const QByteArray old("9.9.9.9\r\n");
        // Content-Length is worked out from the body, so these answers are complete: the first
        // row's body is 18 bytes long. The row for a reply cut short writes its own header, which
        // promises 100 bytes and delivers 9.
        const auto ok = [](const QByteArray& body) {
            return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };
        // The whole body is saved, but only the text before the first CR or LF becomes the
        // version. Spaces before the line ending belong to it.
        QTest::newRow("first of several lines") << ok("1.0.0.3\r\n1.0.0.2\r\n") << QByteArray("1.0.0.3\r\n1.0.0.2\r\n")
                                                << QByteArray("1.0.0.3");
        QTest::newRow("LF") << ok("1.0.0.3\nx") << QByteArray("1.0.0.3\nx") << QByteArray("1.0.0.3");
        QTest::newRow("CR") << ok("1.0.0.3\rx") << QByteArray("1.0.0.3\rx") << QByteArray("1.0.0.3");
        QTest::newRow("no line ending") << ok("1.0.0.3") << QByteArray("1.0.0.3") << QByteArray("1.0.0.3");
        QTest::newRow("trailing space kept") << ok("1.0.0.3 \r\n") << QByteArray("1.0.0.3 \r\n")
                                             << QByteArray("1.0.0.3 ");
        // An empty first line sets the version to an empty string, whereas an empty body, in the
        // next row, leaves the old version in place and still empties the saved copy.
        QTest::newRow("empty first line") << ok("\r\n1.0.0.3") << QByteArray("\r\n1.0.0.3") << QByteArray();
        QTest::newRow("empty list is kept, version unchanged") << ok("") << QByteArray() << QByteArray("prev");
        QTest::newRow("code page 949 bytes as stored")
            << ok("\xB9\xF6\xC0\xFC 3\r\n") << QByteArray("\xB9\xF6\xC0\xFC 3\r\n") << QByteArray("\xB9\xF6\xC0\xFC 3");
        QTest::newRow("not found: old copy kept, not read")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << old << QByteArray("prev");
        QTest::newRow("cut short: old copy kept")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n1.0.0.3\r\n") << old << QByteArray("prev");
        QTest::newRow("refused") << QByteArray() << old << QByteArray("prev");
    }

    void fetchRemoteVersion()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, localCopy);
        QFETCH(QByteArray, remoteVersion);
        QTemporaryDir dir;
        // The local name ends in .Txt while the request further down asks for .txt. The two
        // spellings are separate and both are checked.
        const QString copyPath = dir.filePath(QStringLiteral("KVersionList.Txt"));
        writeFile(copyPath, "9.9.9.9\r\n");
        // Must be set here because init() has emptied it. It tells a version left alone from one
        // that was cleared.
        update::RemoteVersion = "prev";

        HttpTestServer server;
        const std::uint16_t port = reply.isEmpty() ? testservers::refusedPort() : server.port();
        // The answer has to be queued before the fetch, which is over by the time it returns: the
        // results are checked straight afterwards.
        if (!reply.isEmpty())
            server.queueReply(HttpReply{bytes(reply)});
        update::FetchRemoteVersion(update::UpdateServer(siteFor(port)), platform::InstallFolder(dir.path()));

        QCOMPARE(readFile(copyPath), localCopy);
        QCOMPARE(QByteArray::fromStdString(update::RemoteVersion), remoteVersion);
        if (!reply.isEmpty())
            QVERIFY(server.requests().at(0).starts_with("GET /quenlo/KVersionList.txt HTTP/1.1\r\n"));
        // Exactly one file may remain, so neither a temporary download nor a second list in
        // another spelling is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("KVersionList.Txt")});
    }

    // Without an earlier copy, a failed download must leave the folder empty and not create an
    // empty list.
    void unreachableServerWritesNoCopy()
    {
        QTemporaryDir dir;
        update::FetchRemoteVersion(update::UpdateServer(siteFor(testservers::refusedPort())),
                                   platform::InstallFolder(dir.path()));
        QVERIFY(update::RemoteVersion.empty());
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void updateDecision_data()
    {
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QByteArray>("remote");
        QTest::addColumn<bool>("download");
        QTest::newRow("main program missing") << QByteArray("1") << QByteArray("1.0.0.3") << true;
        QTest::newRow("older installed") << QByteArray("1.0.0.2") << QByteArray("1.0.0.3") << true;
        QTest::newRow("same") << QByteArray("1.0.0.3") << QByteArray("1.0.0.3") << false;
        QTest::newRow("version list not fetched") << QByteArray("1.0.0.3") << QByteArray() << true;
        QTest::newRow("no Korean version, nothing fetched") << QByteArray() << QByteArray() << false;
        QTest::newRow("newer installed") << QByteArray("1.0.0.4") << QByteArray("1.0.0.3") << true;
        QTest::newRow("trailing space differs") << QByteArray("1.0.0.3") << QByteArray("1.0.0.3 ") << true;
        QTest::newRow("case differs") << QByteArray("1.0.0.3a") << QByteArray("1.0.0.3A") << true;
    }

    void updateDecision()
    {
        QFETCH(QByteArray, local);
        QFETCH(QByteArray, remote);
        QFETCH(bool, download);
        update::LocalVersion = bytes(local);
        update::RemoteVersion = bytes(remote);
        QCOMPARE(update::UpdateNeeded(), download);
    }
};

QTEST_GUILESS_MAIN(uShare_CodeTest)
#include "uShare_CodeTest.moc"
