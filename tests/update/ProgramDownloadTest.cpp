/*
 * Runs the download and installation of a main program against an HTTP server inside the test,
 * then checks what is left in the installation folder and which requests were made. A test
 * publishes a program on m_server, usually puts an old one at installed(), and calls download(),
 * which fetches and installs it and turns a core::Error into false. The rest is read back from the
 * disk through files() and readFile(), from the server's request list, or from the route the
 * download reports. Two temporary folders keep things apart: m_dir is the installation folder,
 * whose listing is compared exactly, while m_state holds the release record and the files being
 * served. Tests that hold the installed program or cut the transfer short run two downloads in the
 * same folder, so that the second meets what the first one kept.
 */
#include "update/ProgramDownload.h"
#include "core/Error.h"
#include "platform/Delta.h"
#include "platform/InstallFolder.h"
#include "servers/http/HttpTestServer.h"
#include "support/BlockedReplacement.h"
#include "support/HeldFiles.h"
#include "support/HttpFetch.h"
#include "support/TestFiles.h"
#include "tools/publish/MinisignSigning.h"
#include "update/KeptDownload.h"
#include "update/MainProgram.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <sstream>

using namespace std::chrono_literals;
using testservers::HttpReply;
using testservers::HttpTestServer;

namespace {

// The macro is a string literal from the build, so the slash joins it at compile time and file
// names can be appended directly.
const QString kFixtures = QStringLiteral(MINISIGN_FIXTURES "/");
const QString kPrograms = QStringLiteral(PE_FIXTURE_DIR "/");
// This is no Windows program and need not be one: it is only compared afterwards, to show that a
// failed download left the installed file untouched.
const QByteArray kOldProgram("old program");
// The version the served list announces, and where the site signs, when it was published.
const update::Version kAnnounced("1.0.0.13");
// Parsing gives an optional, which is why release() can choose between this value and std::nullopt
// in one expression.
const auto kPublished = update::PublicationTime::parse("2027-01-03T09:00:00Z");

// The byte at i is i * 7 plus the number of its 4 KiB block, cut to eight bits. Byte 0 is 0 and
// byte 4096 is 28672 + 1, which becomes 1, so neighbouring blocks differ. A block that is lost,
// doubled or moved during a transfer therefore shows in a comparison. The pattern repeats after 1
// MiB.
QByteArray patterned(qsizetype size)
{
    // The bytes start uninitialized because the loop below writes each of them.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 4096);
    return bytes;
}

// Gives the bytes of one of the executables in the fixture folder. The tests use them as they are,
// cut them, or extend them through programOfSize.
QByteArray fixtureProgram(const char* name)
{
    return readFile(kPrograms + QLatin1String(name));
}

// A Windows program of the given size: a fixture's image, then data appended to it, as an
// installer or a signature appends it.
QByteArray programOfSize(qsizetype size)
{
    // The size must not be below that of the fixture, since the difference becomes the length of
    // the appended data. The smallest size asked for in these tests is 64 KiB.
    const QByteArray image = fixtureProgram("korean.exe");
    return image + patterned(size - image.size());
}

} // namespace

// QTest makes one object for the whole run and calls init() and cleanup() around each test
// function and each data row. The folders and the server are therefore new for every row, while
// other fields keep their values from one test to the next.
class ProgramDownloadTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_state; // where the newest release is recorded
    std::unique_ptr<HttpTestServer> m_server;
    // How long download() lets an installation wait for a file that is held. init() does not set
    // it again, so a test that shortens it changes it for the calls that follow until it is put
    // back.
    std::chrono::milliseconds m_installPatience = update::DownloadedProgram::kInstallPatience;

    // The two names under which an interrupted or blocked download waits beside the program: the
    // bytes received so far, and the record that says what they belong to. They sort after
    // ExZelvora.exe and in this order, which the exact comparisons with files() rely on.
    const QString kKeptPart = QStringLiteral("ExZelvora.exe.zltmp-kept00");
    const QString kKeptRecord = QStringLiteral("ExZelvora.exe.zltmp-kept01");

    // A program published as zelvora-publish does, signed with key where one is given.
    struct Published
    {
        QByteArray program;
        QByteArray keyLine; // empty: unsigned
        std::string signature;
    };
    // Puts the program, and its signature if there is one, on the test server and returns what a
    // test needs to compare later. The key is made anew on each call, so a test has to hand the
    // returned keyLine to updateServer() for the signature to hold.
    Published publish(qsizetype size, bool signedRelease)
    {
        Published published{programOfSize(size), {}, {}};
        // The served file lies in m_state and not in m_dir, so it does not turn up in files().
        const QString program = m_state->filePath(QStringLiteral("published.exe"));
        writeFile(program, published.program);
        m_server->serveFile("/quenlo/ExZelvora.exe", program.toStdString());
        if (signedRelease) {
            const publish::MinisignKeyPair key = publish::generateMinisignKey();
            // A minisign public key file has a comment on its first line and the key on its
            // second, hence value(1). The field has to be filled before release(published) is
            // called below, because release() tells a signed release by a key line that is not
            // empty.
            published.keyLine = QByteArray::fromStdString(key.publicKeyFile).split('\n').value(1);
            published.signature = publish::signMinisign(key.secretKeyFile, {}, program,
                                                        update::signedComment("ExZelvora.exe", release(published)));
            m_server->serveBody("/quenlo/ExZelvora.exe.minisig", published.signature);
        }
        return published;
    }
    // A signed release carries its publication time and an unsigned one has none. The same value
    // goes into the signature's comment in publish() and into the download as the announced
    // release, so the two agree unless a test changes one of them.
    static update::Release release(const Published& published)
    {
        return {kAnnounced, published.keyLine.isEmpty() ? std::nullopt : kPublished};
    }

    // Downloads the published program while another program holds the installed one past the
    // patience: the install fails, and the installed program and its signature stay as they were.
    void downloadWhileTheInstalledProgramIsHeld(const Published& published)
    {
        // An unsigned release has no signature beside it, so the old one is written and compared
        // only for signed releases. A check that fails in this helper returns from the helper
        // alone, and the calling test goes on.
        const QByteArray oldSignature("old signature");
        if (!published.keyLine.isEmpty())
            writeFile(installed() + QStringLiteral(".minisig"), oldSignature);
        // The holder lives to the end of this function. The checks below therefore read the files
        // while the program is still held, and the caller's next download starts after it is let
        // go.
        HoldingProgram holder(installed());
        QVERIFY(holder.holds());
        // A short patience keeps the test quick. The usual value is put back right after the
        // download, since the field outlives this test.
        m_installPatience = 300ms;
        QString failure;
        QVERIFY(!download(
            updateServer(published.keyLine), [](const update::TransferProgress&) { return true; }, &failure,
            release(published)));
        m_installPatience = update::DownloadedProgram::kInstallPatience;
        // The message shows the path with the platform's own separators, so the expected text has
        // to be converted as well.
        QVERIFY2(failure.startsWith(QStringLiteral("Cannot replace ") + QDir::toNativeSeparators(installed())),
                 qPrintable(failure));
        QCOMPARE(readFile(installed()), kOldProgram);
        if (!published.keyLine.isEmpty())
            QCOMPARE(readFile(installed() + QStringLiteral(".minisig")), oldSignature);
        // The whole program had arrived before the installation failed, so the kept file has the
        // full size, unlike the part left by a transfer that was cut.
        QCOMPARE(QFileInfo(m_dir->filePath(kKeptPart)).size(), qint64(published.program.size()));
        QVERIFY(QFileInfo::exists(m_dir->filePath(kKeptRecord)));
    }

    // Each call makes a new object on the same path. What an installation recorded through one
    // object is thus read back from the file by the next, as a later start would do.
    update::ReleaseRecord record() const
    {
        return update::ReleaseRecord(m_state->filePath(QStringLiteral("record.ini")));
    }

    QString installed() const { return m_dir->filePath(QStringLiteral("ExZelvora.exe")); }

    // Hidden files too: a temporary file left beside the program must show.
    QStringList files() const { return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    // Without a key, a site that allows unsigned updates: the transfer's tests publish unsigned
    // programs.
    update::UpdateServer updateServer(const QByteArray& key = {}, std::uint16_t port = 0,
                                      std::chrono::milliseconds stall = 1s) const
    {
        // Port 0 stands for the port of m_server, so a test names a port only to reach something
        // else, as unreachableServer does. The last field of ProgramTrust permits unsigned updates
        // and is true exactly when no key is given: updateServer() accepts unsigned programs,
        // updateServer(keyLine) demands a signature.
        return update::UpdateServer(update::UpdateServer::Settings{
            QStringLiteral("http://127.0.0.1:%1").arg(port ? port : m_server->port()),
            platform::HttpTimeouts{2s, stall}, 10s, update::ProgramTrust{QString::fromLatin1(key), {}, key.isEmpty()}});
    }

    // True when the program was put in place, false when the download threw core::Error,
    // whose message then goes to failure.
    bool download(
        const update::UpdateServer& from,
        const update::DownloadProgress& progress = [](const update::TransferProgress&) { return true; },
        QString* failure = nullptr, const update::Release& announced = {kAnnounced, std::nullopt}) const
    {
        // Both steps can throw, the transfer and the installation, and both end here as false.
        // Only core::Error counts as a failed download; another kind of exception leaves this
        // method and the test fails by it.
        try {
            platform::Patience patience(m_installPatience);
            // The downloaded program is a temporary of this statement. It is destroyed when the
            // statement ends, or on the way to the handler, so whatever its destructor does to the
            // folder is done before the test looks at files().
            update::downloadProgram(from, platform::InstallFolder(m_dir->path()), announced, progress)
                .install(record(), patience);
        } catch (const core::Error& error) {
            // The message is also logged when the caller asks for none, so that the reason for an
            // unexpected failure can be found in the test's output.
            qInfo("download failed: %s", error.withCause().c_str());
            if (failure)
                *failure = QString::fromStdString(error.withCause());
            return false;
        }
        return true;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_state = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<HttpTestServer>();
    }

    // The server goes first because it may still be serving files that lie in m_state.
    void cleanup()
    {
        m_server.reset();
        m_state.reset();
        m_dir.reset();
    }

    void newProgramReplacesTheOld()
    {
        writeFile(installed(), kOldProgram);
        // At 3 MiB the program spans many reads and writes, so the comparison below covers how the
        // pieces are put together as well as a single block.
        const QByteArray program = programOfSize(3 * 1024 * 1024);
        m_server->serveBody("/quenlo/ExZelvora.exe", program.toStdString());

        QVERIFY(download(updateServer()));

        QVERIFY(readFile(installed()) == program);
        // On Unix this is the file's execute permission, which a newly created file does not have
        // unless the installation gives it.
        QVERIFY(QFileInfo(installed()).isExecutable());
        QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
        // One request, and no signature asked for where updates are not signed.
        QCOMPARE(m_server->requests().size(), std::size_t(1));
        // The request is compared byte for byte, with its header lines and their order, so a
        // change to any header the client sends shows up here. The port belongs to the Host line
        // because it is not the default one for HTTP.
        QCOMPARE(QByteArray::fromStdString(m_server->requests().front()),
                 "GET /quenlo/ExZelvora.exe HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_server->port()) +
                     "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
                     "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
    }

    // A site that trusts no signer and allows no unsigned update asks for nothing.
    void unsignedUpdateRefusedUnlessAllowed()
    {
        writeFile(installed(), kOldProgram);
        m_server->serveBody("/quenlo/ExZelvora.exe", fixtureProgram("none.exe").toStdString());
        // The settings are filled field by field and trust is left at its default. updateServer()
        // cannot be used here, because without a key it permits unsigned updates.
        update::UpdateServer::Settings settings;
        settings.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(m_server->port());
        settings.timeouts = kTestTimeouts;
        settings.versionListDeadline = std::chrono::seconds(10);
        QString failure;
        // No progress callback is passed. The refusal comes before any request, so there is no
        // transfer to report on.
        QVERIFY(!download(update::UpdateServer(settings), {}, &failure));
        // The message has to name the setting that would permit the update, so that whoever runs
        // the site can see what to change.
        QVERIFY2(failure.contains(QStringLiteral("allow_unsigned_updates=1")), qPrintable(failure));
        QVERIFY(m_server->requests().empty());
        QCOMPARE(readFile(installed()), kOldProgram);
        QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    void missingProgramIsInstalled()
    {
        // No old program is written first, so the installation must also work when there is
        // nothing to replace.
        m_server->serveBody("/quenlo/ExZelvora.exe", fixtureProgram("none.exe").toStdString());
        QVERIFY(download(updateServer()));
        QCOMPARE(readFile(installed()), fixtureProgram("none.exe"));
        QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    // Which transfers fail is httpGet's business; here only what a failure leaves on disk.
    void failureKeepsTheOldProgram_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // The first reply ends before any content. The second announces 1000 bytes, sends 7 and
        // closes, so a file has been started by the time the failure is noticed.
        QTest::newRow("not found, nothing received")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        QTest::newRow("cut short, part received")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial");
    }

    void failureKeepsTheOldProgram()
    {
        QFETCH(QByteArray, reply);
        writeFile(installed(), kOldProgram);
        m_server->queueReply(HttpReply{reply.toStdString()});
        QVERIFY(!download(updateServer()));
        QCOMPARE(readFile(installed()), kOldProgram);
        // Nothing is kept of the 7 bytes either. The reply has no entity tag, unlike the one in
        // cutDownloadGoesOnWhereItStopped, whose part does stay for the next download.
        QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    void unreachableServer()
    {
        writeFile(installed(), kOldProgram);
        // The port given here replaces that of m_server, so the connection is refused although the
        // test server is running.
        QVERIFY(!download(updateServer({}, testservers::refusedPort())));
        QCOMPARE(readFile(installed()), kOldProgram);
        QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    void missingInstallationFolder()
    {
        m_server->serveBody("/quenlo/ExZelvora.exe", "new program");
        // The folder itself is removed, not just its contents. The download must notice this
        // before it asks the server for anything, hence the request count of 0, and it must not
        // create the folder anew.
        QVERIFY(m_dir->remove());
        QVERIFY(!download(updateServer()));
        QCOMPARE(m_server->requestCount("/quenlo/ExZelvora.exe"), std::size_t(0));
        QVERIFY(!QFileInfo::exists(m_dir->path()));
    }

    // On Windows somebody holds the file open and forbids renaming it, which a running main program
    // does not (AtomicFileTest): the download is kept for the next start. Elsewhere the disk fills
    // up, and nothing is kept.
    void blockedReplacementKeepsTheOldProgram()
    {
        writeFile(installed(), kOldProgram);
        m_server->serveBody("/quenlo/ExZelvora.exe", programOfSize(64 * 1024).toStdString());
        m_installPatience = 300ms;
        // The result is declared outside the block so that the checks can run after the blocking
        // has ended. Inside it they would read a folder that is still held, or a disk that is
        // still full.
        bool installs = true;
        {
            const BlockedReplacement blocked(installed());
            QVERIFY(blocked.isBlocking());
            installs = download(updateServer());
        }
        QVERIFY(!installs);
        QCOMPARE(readFile(installed()), kOldProgram);
#ifdef _WIN32
        // The additional parentheses are needed because the preprocessor does not treat braces as
        // grouping: the commas of the list would otherwise split it into several macro arguments.
        QCOMPARE(files(), (QStringList{QStringLiteral("ExZelvora.exe"), kKeptPart, kKeptRecord}));
#else
        QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
#endif
    }

    // A virus scanner or a backup agent holds the installed program. A moment is waited out; past
    // the patience the installed program and its signature stay as they were, and the download is
    // kept: the next start checks it again and installs it without fetching it.
    void heldProgramIsInstalledOrKept_data()
    {
        QTest::addColumn<bool>("signedRelease");
        QTest::addColumn<bool>("letGo"); // within the patience
        QTest::newRow("held for a moment") << false << true;
        QTest::newRow("held past the patience") << false << false;
        QTest::newRow("signed, held past the patience") << true << false;
    }

    void heldProgramIsInstalledOrKept()
    {
        QFETCH(bool, signedRelease);
        QFETCH(bool, letGo);
        // This object lives to the end of the test, so the installation that fails and the later
        // one both run while it is in force.
        const ShareModesUnder share(m_dir->path());
        writeFile(installed(), kOldProgram);
        const Published published = publish(3 * 1024 * 1024, signedRelease);
        const QStringList installedFiles =
            signedRelease ? QStringList{QStringLiteral("ExZelvora.exe"), QStringLiteral("ExZelvora.exe.minisig")}
                          : QStringList{QStringLiteral("ExZelvora.exe")};
        // The download is finished before the program is held. The 600 ms then fall into install()
        // and are not used up by the transfer.
        if (letGo) {
            std::optional<update::DownloadedProgram> downloaded;
            downloaded.emplace(update::downloadProgram(updateServer(published.keyLine),
                                                       platform::InstallFolder(m_dir->path()), release(published),
                                                       [](const update::TransferProgress&) { return true; }));
            HoldingProgram holder(installed(), 600ms);
            QVERIFY(holder.holds());
            platform::Patience patience(20s);
            downloaded->install(record(), patience);
            // The holder lets go 600 ms after it started, and install() begins a little later, so
            // slightly less than 600 ms of waiting is left. Requiring 500 ms leaves 100 ms for
            // that gap and still proves that the installation waited instead of succeeding at
            // once.
            QVERIFY2(patience.waited() >= 500ms, qPrintable(QString::number(patience.waited().count())));
            QVERIFY(readFile(installed()) == published.program);
            QCOMPARE(files(), installedFiles);
            return;
        }

        // This leaves the kept pair in the folder and the old program in place. The count of 1
        // below is the starting point for showing that the next download does not fetch the
        // program a second time.
        downloadWhileTheInstalledProgramIsHeld(published);
        QCOMPARE(m_server->requestCount("/quenlo/ExZelvora.exe"), std::size_t(1));

        // The next start, once it is let go.
        std::optional<update::DownloadedProgram> again;
        again.emplace(update::downloadProgram(updateServer(published.keyLine), platform::InstallFolder(m_dir->path()),
                                              release(published),
                                              [](const update::TransferProgress&) { return true; }));
        // The route tells where the bytes came from. An empty keptFailure means that the kept file
        // passed its check, not merely that the download succeeded in some other way.
        QVERIFY(again->route().fromKept);
        QCOMPARE(again->route().keptFailure, std::string());
        // No patience is passed, since the holder of the first attempt is gone and there is
        // nothing to wait for.
        again->install(record());
        QCOMPARE(m_server->requestCount("/quenlo/ExZelvora.exe"), std::size_t(1));
        // Its signature is fetched again and checked as a new download's is.
        QCOMPARE(m_server->requestCount("/quenlo/ExZelvora.exe.minisig"), std::size_t(signedRelease ? 2 : 0));
        QVERIFY(readFile(installed()) == published.program);
        if (signedRelease)
            QCOMPARE(readFile(installed() + QStringLiteral(".minisig")),
                     QByteArray::fromStdString(published.signature));
        // The object in again still exists at this point. The kept pair and any temporary file
        // were therefore removed by the installation itself and not by a destructor that runs
        // later.
        QCOMPARE(files(), installedFiles);
    }

    // What was kept is used only for the release it was kept for, and only as it was checked;
    // else the program is fetched as before.
    void keptProgramIsCheckedAgain_data()
    {
        QTest::addColumn<QString>("between");
        QTest::addColumn<QString>("keptFailure");
        QTest::newRow("changed while kept")
            << QStringLiteral("changed") << QStringLiteral("is not the program that was kept");
        QTest::newRow("another release announced") << QStringLiteral("other release") << QString();
        QTest::newRow("no longer a program") << QStringLiteral("truncated") << QStringLiteral("no Windows program");
    }

    void keptProgramIsCheckedAgain()
    {
        QFETCH(QString, between);
        QFETCH(QString, keptFailure);
        const ShareModesUnder share(m_dir->path());
        writeFile(installed(), kOldProgram);
        const Published published = publish(1024 * 1024, false);
        downloadWhileTheInstalledProgramIsHeld(published);

        update::Release announced = release(published);
        const QString part = m_dir->filePath(kKeptPart);
        // One bit in the middle is flipped. The size and the headers at the front stay as they
        // were, so only a checksum over the whole file can tell the difference.
        if (between == QLatin1String("changed")) {
            QByteArray kept = readFile(part);
            kept[kept.size() / 2] = char(kept[kept.size() / 2] ^ 1);
            writeFile(part, kept);
        } else if (between == QLatin1String("other release")) {
            announced.version = update::Version("1.0.0.14");
        } else if (between == QLatin1String("truncated")) {
            // What the record says the file is, and a checksum that holds for it, but no program.
            writeFile(part, QByteArray(int(published.program.size()), 'x'));
            // This local variable hides the method record() inside the block. The
            // install(record()) further down is outside it and calls the method.
            QByteArray record = readFile(m_dir->filePath(kKeptRecord));
            // The text "checked=" is 8 characters long, so at points to the first digit after it.
            // A SHA-256 has 32 bytes and thus 64 hexadecimal digits, and replacing 64 by 64 leaves
            // the rest of the record where it was.
            const qsizetype at = record.indexOf("checked=") + 8;
            record.replace(at, 64, QCryptographicHash::hash(readFile(part), QCryptographicHash::Sha256).toHex());
            writeFile(m_dir->filePath(kKeptRecord), record);
        }
        std::optional<update::DownloadedProgram> again;
        again.emplace(update::downloadProgram(updateServer(), platform::InstallFolder(m_dir->path()), announced,
                                              [](const update::TransferProgress&) { return true; }));
        QCOMPARE(again->route().fromKept, false);
        // Every string contains the empty one, so the first condition says nothing for a row
        // without an expected message. The second closes that gap: there is a reason exactly when
        // the row expects one.
        QVERIFY2(QString::fromStdString(again->route().keptFailure).contains(keptFailure) &&
                     again->route().keptFailure.empty() == keptFailure.isEmpty(),
                 again->route().keptFailure.c_str());
        again->install(record());
        // One request belongs to the download that could not be installed and the second to this
        // one, which shows that the kept bytes were not used in any of the rows.
        QCOMPARE(m_server->requestCount("/quenlo/ExZelvora.exe"), std::size_t(2));
        QVERIFY(readFile(installed()) == published.program);
        QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    void signedUpdate_data()
    {
        QTest::addColumn<QString>("signedFile"); // fixture whose signature is served, "" for none
        QTest::addColumn<bool>("otherKey");      // signed with a key the site does not trust
        QTest::addColumn<QByteArray>("comment"); // the signature's trusted comment
        QTest::addColumn<bool>("installs");
        // Builds the trusted comment for a file name, a version and a publication time. Each
        // refused row with a valid signature differs from the announced release in one of these,
        // or has a comment of another form, so it shows that a signature that holds is not enough.
        const auto comment = [](const char* fileName, const update::Version& version,
                                const std::optional<update::PublicationTime>& published) {
            return QByteArray::fromStdString(update::signedComment(fileName, {version, published}));
        };
        const QByteArray announced = comment("ExZelvora.exe", kAnnounced, kPublished);
        QTest::newRow("good signature") << QStringLiteral("payload.bin") << false << announced << true;
        QTest::newRow("signed with another key") << QStringLiteral("payload.bin") << true << announced << false;
        // The signature is valid and made with the trusted key, but over other bytes than the
        // payload.bin that the server sends, so it cannot hold for the download.
        QTest::newRow("signature of another file") << QStringLiteral("empty.bin") << false << announced << false;
        QTest::newRow("no signature") << QString() << false << announced << false;
        QTest::newRow("older program served with a newer list")
            << QStringLiteral("payload.bin") << false << comment("ExZelvora.exe", "1.0.0.12", kPublished) << false;
        QTest::newRow("signed as another file")
            << QStringLiteral("payload.bin") << false << comment("ExZelvora2.exe", kAnnounced, kPublished) << false;
        // The same version published earlier, as an old server folder holds it.
        QTest::newRow("another publication of the version")
            << QStringLiteral("payload.bin") << false
            << comment("ExZelvora.exe", kAnnounced, update::PublicationTime::parse("2027-01-02T09:00:00Z")) << false;
        QTest::newRow("published before times were stamped")
            << QStringLiteral("payload.bin") << false << comment("ExZelvora.exe", kAnnounced, std::nullopt) << false;
        QTest::newRow("comment of minisign's own") << QStringLiteral("payload.bin") << false
                                                   << QByteArray("timestamp:1700000000\tfile:ExZelvora.exe") << false;
    }

    void signedUpdate()
    {
        QFETCH(QString, signedFile);
        QFETCH(bool, otherKey);
        QFETCH(QByteArray, comment);
        QFETCH(bool, installs);
        // The site is told only of the first key. The second makes signatures that are well formed
        // and fail for no other reason than the key.
        const publish::MinisignKeyPair trusted = publish::generateMinisignKey();
        const publish::MinisignKeyPair other = publish::generateMinisignKey();
        writeFile(installed(), kOldProgram);
        // The same file is served in every row, and only the signature varies. It has to pass the
        // check for a program too, or the first row could not install it.
        m_server->serveFile("/quenlo/ExZelvora.exe", (kFixtures + QStringLiteral("payload.bin")).toStdString());
        const std::string signature = signedFile.isEmpty()
                                          ? std::string()
                                          : publish::signMinisign((otherKey ? other : trusted).secretKeyFile, {},
                                                                  kFixtures + signedFile, comment.toStdString());
        // Without a signed file nothing is served under the signature's name, so the request for
        // it finds nothing there. It is still made once, as the count below requires of each row.
        if (!signedFile.isEmpty())
            m_server->serveBody("/quenlo/ExZelvora.exe.minisig", signature);

        const QByteArray keyLine = QByteArray::fromStdString(trusted.publicKeyFile).split('\n').value(1);
        QCOMPARE(download(updateServer(keyLine), [](const update::TransferProgress&) { return true; }, nullptr,
                          {kAnnounced, kPublished}),
                 installs);

        QCOMPARE(m_server->requestCount("/quenlo/ExZelvora.exe.minisig"), std::size_t(1));
        QCOMPARE(readFile(installed()), installs ? readFile(kFixtures + QStringLiteral("payload.bin")) : kOldProgram);
        // The signature stays beside a program it was installed with, for the check at every start,
        // and no earlier publication may be started once it is installed.
        if (installs) {
            QCOMPARE(files(), (QStringList{QStringLiteral("ExZelvora.exe"), QStringLiteral("ExZelvora.exe.minisig")}));
            QCOMPARE(readFile(installed() + QStringLiteral(".minisig")), QByteArray::fromStdString(signature));
            // Only the publication time is set after an installation, and the other two values
            // stay empty. The refused rows compare with a floor that has no values at all, so a
            // program that was turned down must not raise it.
            QCOMPARE(record().floor(), (update::RollbackFloor{std::nullopt, kPublished, std::nullopt}));
        } else {
            QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
            QCOMPARE(record().floor(), update::RollbackFloor{});
        }
    }

    // A site that signs takes programs only for a list whose signature held: without one, nothing
    // is asked for.
    void noProgramWithoutAVerifiedList()
    {
        writeFile(installed(), kOldProgram);
        m_server->serveFile("/quenlo/ExZelvora.exe", (kFixtures + QStringLiteral("payload.bin")).toStdString());
        // The key only has to be well formed so that the site counts as one that signs. Nothing is
        // signed with it here, because the download has to stop before it asks for a signature.
        const QByteArray keyLine =
            QByteArray::fromStdString(publish::generateMinisignKey().publicKeyFile).split('\n').value(1);
        QString failure;
        // A release without a publication time, given to a site with a key, is how a list without
        // a verified signature reaches the download.
        QVERIFY(!download(updateServer(keyLine), {}, &failure, {kAnnounced, std::nullopt}));
        QVERIFY2(failure.contains(QStringLiteral("version list whose signature holds")), qPrintable(failure));
        QVERIFY(m_server->requests().empty());
        QCOMPARE(readFile(installed()), kOldProgram);
    }

    // A signature is a few hundred bytes: a larger one is refused at a signature's own limit,
    // announced or as it grows.
    void oversizedSignatureIsRefused_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("staySilent");
        // Only the headers are sent and the connection stays open. No body ever comes, so the
        // refusal has to follow from the announced length of 2147483648 alone.
        QTest::newRow("announced as 2 GiB")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n") << true;
        // There is no length here and the body ends when the connection closes. At 100 * 1024 =
        // 102400 bytes it passes the limit of 65536 while it is being received.
        QTest::newRow("growing past 64 KiB") << "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(100 * 1024, 'R') << false;
    }

    void oversizedSignatureIsRefused()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, staySilent);
        writeFile(installed(), kOldProgram);
        m_server->serveFile("/quenlo/ExZelvora.exe", (kFixtures + QStringLiteral("payload.bin")).toStdString());
        m_server->serveReply(
            "/quenlo/ExZelvora.exe.minisig",
            HttpReply{reply.toStdString(), staySilent ? HttpReply::Then::StaySilent : HttpReply::Then::Close});
        // The bytes served could not hold as a signature under any key, so the checks on the
        // message matter: it must name the signature's file and the limit, which shows that the
        // size ended the download and not a failed verification.
        const QByteArray keyLine =
            QByteArray::fromStdString(publish::generateMinisignKey().publicKeyFile).split('\n').value(1);
        QString failure;
        QVERIFY(!download(updateServer(keyLine), [](const update::TransferProgress&) { return true; }, &failure,
                          {kAnnounced, kPublished}));
        QVERIFY2(failure.contains(QStringLiteral("ExZelvora.exe.minisig")) && failure.contains(QStringLiteral("65536")),
                 qPrintable(failure));
        QCOMPARE(readFile(installed()), kOldProgram);
        QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    void progressReportsPercentages_data()
    {
        QTest::addColumn<bool>("lengthAnnounced");
        QTest::newRow("length announced") << true;
        QTest::newRow("close-delimited, size unknown") << false;
    }

    void progressReportsPercentages()
    {
        QFETCH(bool, lengthAnnounced);
        const QByteArray program = programOfSize(1024 * 1024);
        // serveBody sends a length with the program. The other reply is written by hand without
        // one, so its end is marked by the closing of the connection and no percentage can be
        // worked out.
        if (lengthAnnounced)
            m_server->serveBody("/quenlo/ExZelvora.exe", program.toStdString());
        else
            m_server->serveReply("/quenlo/ExZelvora.exe", HttpReply{"HTTP/1.1 200 OK\r\n\r\n" + program.toStdString()});
        QList<int> reported;
        QVERIFY(download(updateServer(), [&reported](const update::TransferProgress& done) {
            reported.append(done.percent());
            return true;
        }));

        QVERIFY(readFile(installed()) == program);
        QVERIFY(!reported.isEmpty());
        // The value -1 stands for an unknown size and sorts before 0. Reports may thus begin with
        // -1 and go on with percentages, but may not fall back.
        QVERIFY(std::is_sorted(reported.cbegin(), reported.cend()));
        if (lengthAnnounced) {
            QVERIFY(reported.front() >= -1);
            QCOMPARE(reported.back(), 100);
        } else {
            // The list is known to be sorted, so a first and a last value of -1 mean that all the
            // values between them are -1 too.
            QCOMPARE(reported.front(), -1);
            QCOMPARE(reported.back(), -1);
        }
    }

    // The stall time-out is far away, so only giving up ends the stalled transfer.
    void givingUpKeepsTheOldProgram_data()
    {
        QTest::addColumn<bool>("bodyStalls"); // part of the body arrives, then nothing more
        QTest::addColumn<int>("giveUpAt");    // the percentage on the bar when the user gives up
        // The stall comes after 1000 bytes of 1048576, which is about 0.1 percent and is reported
        // as 0. The other row goes on until the bar shows 100, where a program that is already
        // complete must still not be installed.
        QTest::newRow("waiting for the rest") << true << 0;
        QTest::newRow("with the whole program received") << false << 100;
    }

    void givingUpKeepsTheOldProgram()
    {
        QFETCH(bool, bodyStalls);
        QFETCH(int, giveUpAt);
        writeFile(installed(), kOldProgram);
        m_server->serveBody("/quenlo/ExZelvora.exe", programOfSize(1024 * 1024).toStdString());
        if (bodyStalls)
            m_server->setStallAfter(1000);
        // Both variables are shared with the callback. givenUp never goes back to false, so after
        // the first refusal every further question is refused as well and counted.
        bool givenUp = false;
        int askedAfterwards = 0;
        QVERIFY(!download(updateServer({}, 0, 10min), [&](const update::TransferProgress& done) {
            if (givenUp)
                ++askedAfterwards;
            // The comparison is for equality, so a report of -1, made while the size is unknown,
            // does not count as the wanted percentage.
            givenUp = givenUp || done.percent() == giveUpAt;
            return !givenUp;
        }));
        // Without this the test would also pass if the download failed for another reason before
        // the callback had refused anything.
        QVERIFY(givenUp);
        // A transfer that has just finished has the last word, once; the next question ends it.
        QVERIFY(askedAfterwards <= 1);
        QCOMPARE(readFile(installed()), kOldProgram);
        QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    // Whatever a server or a proxy answers with "200 OK" is no program unless it is one.
    void onlyAWindowsProgramIsInstalled_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("installs");
        const QByteArray korean = fixtureProgram("korean.exe");
        QTest::newRow("proxy's error page")
            << QByteArray("<HTML><HEAD><TITLE>Access Denied</TITLE></HEAD><BODY><H1>Access Denied</H1>"
                          "The requested URL could not be retrieved. Please contact your administrator.</BODY>"
                          "</HTML>\r\n")
            << false;
        QTest::newRow("empty body") << QByteArray() << false;
        // The headers of an executable as a server that gzips everything sends them.
        QTest::newRow("gzip-encoded")
            << QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xf3\x8d\x9a\xc0\xc0\xcc\xc0\xc0\xc0\x02"
                          "\xc4\xff\xff\x33\x90\x0c\x02\x5c\x19\x18\x00\x63\x9c\xfd\x14\x44\x00\x00\x00",
                          39)
            << false;
        // The start of the file, with its headers, is whole, but half of the content they describe
        // is missing. A check of the first bytes alone would accept it.
        QTest::newRow("program cut short") << korean.left(korean.size() / 2) << false;
        // In a Windows executable the four bytes at 0x3c hold the offset of the PE header, stored
        // little-endian. Cutting at that offset leaves everything before the header and nothing of
        // the header itself.
        QTest::newRow("MZ header without PE")
            << korean.left(qFromLittleEndian<quint32>(korean.constData() + 0x3c)) << false;
        QTest::newRow("PE32+ with a version") << korean << true;
        QTest::newRow("PE32") << fixtureProgram("both32.exe") << true;
        QTest::newRow("no resources at all") << fixtureProgram("none.exe") << true;
        // This build runs Linux programs, the demo's main program among them.
        QTest::newRow("Linux program") << readFile(QCoreApplication::applicationFilePath()) << true;
        // The literal is divided because E is a hexadecimal digit and would otherwise be read as
        // part of the escape before it. The length of 7 is given so that the array does not depend
        // on where the literal ends.
        QTest::newRow("ELF identification only") << QByteArray("\x7F"
                                                               "ELF\x02\x01\x01",
                                                               7)
                                                 << false;
    }

    void onlyAWindowsProgramIsInstalled()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, installs);
        writeFile(installed(), kOldProgram);
        m_server->serveBody("/quenlo/ExZelvora.exe", body.toStdString());
        // Every row is a complete and successful HTTP transfer. What decides between installing
        // and refusing is the content alone, and a refused body leaves no file behind.
        QCOMPARE(download(updateServer()), installs);
        QCOMPARE(readFile(installed()), installs ? body : kOldProgram);
        QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    // Refused before a byte is written when its announced size tells, stopped when it grows
    // past; the disk never fills.
    void oversizedProgramIsRefused_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("staySilent");
        QTest::addColumn<QString>("reason");
        // The program has 102400 bytes against a limit of 64 * 1024 = 65536, so the row without a
        // length is stopped partway through the body.
        const QByteArray program = programOfSize(100 * 1024);
        // The server sends no body and stays silent, so the refusal can come only from the number
        // in the header. If the client waited for content, it would fail by the stall time-out
        // with another message.
        QTest::newRow("announced over the site's limit")
            << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(program.size()) + "\r\n\r\n"
            << true << "larger than 65536 bytes";
        QTest::newRow("growing past the site's limit")
            << "HTTP/1.1 200 OK\r\n\r\n" + program << false << "larger than 65536 bytes";
        // No disk has a petabyte free: what its free space is checked against is the announced size.
        QTest::newRow("announced larger than the disk's free space")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\n") << true
            << "do not fit on the disk";
    }

    void oversizedProgramIsRefused()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, staySilent);
        QFETCH(QString, reason);
        writeFile(installed(), kOldProgram);
        // The reply is queued for the next request, whatever its path, and a single one is enough:
        // the site permits unsigned programs, so no signature is asked for.
        m_server->queueReply(
            HttpReply{reply.toStdString(), staySilent ? HttpReply::Then::StaySilent : HttpReply::Then::Close});
        update::UpdateServer::Settings settings{QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()),
                                                platform::HttpTimeouts{2s, 2s}, 10s,
                                                update::ProgramTrust{{}, {}, true}};
        // The disk's row is about the disk alone: no size limit comes first.
        settings.programMaxBytes = reason.contains(QStringLiteral("disk")) ? -1 : 64 * 1024;
        QString failure;
        QVERIFY(!download(
            update::UpdateServer(settings), [](const update::TransferProgress&) { return true; }, &failure));
        QVERIFY2(failure.contains(reason), qPrintable(failure));
        QCOMPARE(readFile(installed()), kOldProgram);
        QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    // Without a length the disk's reserve holds too, as the program arrives: on a disk of 80 MiB,
    // 64 MiB stay free.
    void diskReserveHolds_data()
    {
        QTest::addColumn<int>("mebibytes");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("installs");
        // With 80 MiB in all and 64 MiB to be left free, at most 16 MiB can be used. 10 MiB fit.
        // 20 MiB would fit on the empty disk, so only the reserve refuses them, and 100 MiB
        // without a length have to be stopped while they arrive.
        QTest::newRow("10 MiB without a length") << 10 << false << true;
        QTest::newRow("100 MiB without a length") << 100 << false << false;
        QTest::newRow("20 MiB announced") << 20 << true << false;
    }

    void diskReserveHolds()
    {
        QFETCH(int, mebibytes);
        QFETCH(bool, announced);
        QFETCH(bool, installs);
        const QString disk = qEnvironmentVariable("SMALL_DISK");
        // The environment variable names a folder on the small disk. Without it the test is
        // skipped and not failed, so an ordinary run does not need such a disk.
        if (disk.isEmpty())
            QSKIP("needs a small disk: run through tests/support/on-small-disk 80");
        // The folder made by init() is deleted and replaced by one on the small disk. installed(),
        // files() and download() all go through m_dir, so they follow without further changes. The
        // X's become a unique name.
        m_dir = std::make_unique<QTemporaryDir>(disk + QStringLiteral("/install-XXXXXX"));
        writeFile(installed(), kOldProgram);
        const QByteArray program = programOfSize(qsizetype(mebibytes) * 1024 * 1024);
        const QByteArray length = announced ? "Content-Length: " + QByteArray::number(program.size()) + "\r\n" : "";
        // The reply is HTTP/1.0, where the end of the connection ends the body, so the rows
        // without a length are still complete answers.
        m_server->queueReply(HttpReply{("HTTP/1.0 200 OK\r\n" + length + "\r\n" + program).toStdString()});

        QString failure;
        QCOMPARE(download(
                     updateServer(), [](const update::TransferProgress&) { return true; }, &failure),
                 installs);
        QVERIFY(readFile(installed()) == (installs ? program : kOldProgram));
        QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
        if (!installs)
            QVERIFY2(failure.contains(QStringLiteral("fit on the disk")), qPrintable(failure));
    }

    // A download cut short keeps what came, and the next asks only for the rest, with If-Range; a
    // file that changed meanwhile, or a server without ranges, is sent whole again, and what is
    // put together is checked as a whole.
    void cutDownloadGoesOnWhereItStopped_data()
    {
        // The rows cover four outcomes. Only the rest is fetched and joined; the rest is asked for
        // and the whole comes back; the part is dropped and the whole is fetched; or the rest is
        // joined to a damaged part and the result is refused.
        QTest::addColumn<QString>("between"); // what happens between the two downloads
        QTest::addColumn<bool>("asksForTheRest");
        QTest::addColumn<bool>("installs");
        QTest::newRow("nothing") << QString() << true << true;
        QTest::newRow("the file changed") << QStringLiteral("changed") << true << true;
        QTest::newRow("a server without ranges") << QStringLiteral("no ranges") << true << true;
        // The rest of another file would be joined to the part; the program comes whole instead.
        QTest::newRow("a server that ignores If-Range") << QStringLiteral("ignores If-Range") << false << true;
        QTest::newRow("another release is announced") << QStringLiteral("other release") << false << true;
        QTest::newRow("the part is a day old") << QStringLiteral("old part") << false << true;
        QTest::newRow("the part was changed") << QStringLiteral("changed part") << true << false;
    }

    void cutDownloadGoesOnWhereItStopped()
    {
        QFETCH(QString, between);
        QFETCH(bool, asksForTheRest);
        QFETCH(bool, installs);
        writeFile(installed(), kOldProgram);
        const publish::MinisignKeyPair key = publish::generateMinisignKey();
        // The served file has the name of the installed one but lies in m_state, so writing it
        // does not touch the installation.
        const QString program = m_state->filePath(QStringLiteral("ExZelvora.exe"));
        const QByteArray bytes = programOfSize(1024 * 1024);
        writeFile(program, bytes);
        // Signs the program again for the given version and serves that signature. The bytes of
        // the program stay the same; what changes is the release named in the trusted comment.
        const auto published = [&](const update::Version& version) {
            m_server->serveBody("/quenlo/ExZelvora.exe.minisig",
                                publish::signMinisign(key.secretKeyFile, {}, program,
                                                      update::signedComment("ExZelvora.exe", {version, kPublished})));
        };
        published(kAnnounced);
        // The last argument is the entity tag, with its quotation marks. The client has to
        // remember it with the part and send it back in If-Range, as is checked further down.
        m_server->serveRangedFile("/quenlo/ExZelvora.exe", program.toStdString(), "\"v1\"");
        // The product is taken before the division: 1048576 * 9 / 10 = 943718 bytes arrive, and
        // 104858 are left for the second download.
        const std::size_t cut = std::size_t(bytes.size()) * 9 / 10;
        m_server->setCutAfter(cut);
        const QByteArray keyLine = QByteArray::fromStdString(key.publicKeyFile).split('\n').value(1);
        const auto keepGoing = [](const update::TransferProgress&) { return true; };

        QVERIFY(!download(updateServer(keyLine), keepGoing, nullptr, {kAnnounced, kPublished}));
        QCOMPARE(readFile(installed()), kOldProgram);
        const QString part = installed() + QStringLiteral(".zltmp-kept00");
        // The size has to be exactly the number of bytes the server sent, because the next request
        // starts its range there. A part that is too short or too long would be joined at the
        // wrong place.
        QCOMPARE(QFileInfo(part).size(), qint64(cut));
        QVERIFY(QFileInfo::exists(installed() + QStringLiteral(".zltmp-kept01")));

        // From here on the server sends complete answers again, so the second download ends for
        // the reasons its row names and not because of another cut.
        m_server->setCutAfter(std::nullopt);
        update::Version announced = kAnnounced;
        // Only the tag changes and the bytes stay as they are. For a server that honours If-Range
        // this is enough to send the whole file, and the count of bytes sent shows that it did.
        if (between == QLatin1String("changed")) {
            m_server->serveRangedFile("/quenlo/ExZelvora.exe", program.toStdString(), "\"v2\"");
        } else if (between == QLatin1String("no ranges")) {
            m_server->serveRangedFile("/quenlo/ExZelvora.exe", program.toStdString(), "\"v1\"",
                                      HttpTestServer::Ranges::None);
        } else if (between == QLatin1String("ignores If-Range")) {
            m_server->serveRangedFile("/quenlo/ExZelvora.exe", program.toStdString(), "\"v2\"",
                                      HttpTestServer::Ranges::IgnoringIfRange);
        } else if (between == QLatin1String("other release")) {
            // The signature has to be made again for the new version. Otherwise the download would
            // be refused for its comment, and the row would not show what happens to the part kept
            // for 1.0.0.13.
            announced = update::Version("1.0.0.14");
            published(announced);
        } else if (between == QLatin1String("old part")) {
            // The file must be open for setFileTime to work. Two days back is clearly past the age
            // of a day, so the result does not hang on the exact moment.
            QFile file(part);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
        } else if (between == QLatin1String("changed part")) {
            // The part keeps its size and its tag, so the rest is asked for and joined as usual.
            // The flipped bit shows only when the signature is checked over the whole.
            QByteArray kept = readFile(part);
            kept[kept.size() / 2] = char(kept[kept.size() / 2] ^ 1);
            writeFile(part, kept);
        }
        const std::uint64_t sentBefore = m_server->fileBytesSent();

        QString failure;
        QCOMPARE(download(updateServer(keyLine), keepGoing, &failure, {announced, kPublished}), installs);

        // The program is asked for before its signature, so its request is the last but one. With
        // the server that ignores If-Range this is the second attempt, made without a range after
        // the answer to the first was turned down, and so the row expects false.
        const std::string lastRequest = m_server->requests().at(m_server->requests().size() - 2);
        QCOMPARE(lastRequest.find("\r\nRange: bytes=" + std::to_string(cut) + "-\r\nIf-Range: \"v1\"\r\n") !=
                     std::string::npos,
                 asksForTheRest);
        // The server's counter runs over both downloads, so the value taken before the second is
        // subtracted. That gives 104858 bytes when only the rest was sent and 1048576 when the
        // whole file was.
        const std::uint64_t sentAgain = m_server->fileBytesSent() - sentBefore;
        const bool wholeAgain =
            !asksForTheRest || between == QLatin1String("changed") || between == QLatin1String("no ranges");
        // That server's refused part went out too, as far as the connection took it.
        if (between != QLatin1String("ignores If-Range"))
            QCOMPARE(sentAgain, wholeAgain ? std::uint64_t(bytes.size()) : std::uint64_t(bytes.size()) - cut);
        QCOMPARE(readFile(installed()), installs ? bytes : kOldProgram);
        if (!installs)
            QVERIFY2(failure.contains(QStringLiteral("does not hold")), qPrintable(failure));
        // Nothing is kept once a download has come to its end.
        QVERIFY(!QFileInfo::exists(part));
        QVERIFY(!QFileInfo::exists(installed() + QStringLiteral(".zltmp-kept01")));
    }

    // A part that a user of the folder planted, with a record that matches it, is not copied when
    // it is larger than any program the site takes: the program comes whole.
    void plantedPartPastTheLimitIsNotCopied()
    {
        writeFile(installed(), kOldProgram);
        const QString program = m_state->filePath(QStringLiteral("ExZelvora.exe"));
        // The sizes are chosen around the limit of 300 KiB set below: the real program with 200
        // KiB is under it and the planted part with 400 KiB is over it.
        const QByteArray bytes = programOfSize(200 * 1024);
        writeFile(program, bytes);
        m_server->serveRangedFile("/quenlo/ExZelvora.exe", program.toStdString(), "\"v1\"");
        {
            // The part is made by the same means as a real one. The block ends the life of the
            // file object before the download looks for what was kept.
            platform::AtomicFile planted(installed(), platform::AtomicFile::Kind::Program);
            planted.write(std::string(400 * 1024, 'P'));
            // The record agrees with the part in release, tag and length, so none of these is a
            // reason to reject it. Only the size limit is left.
            update::KeptDownload(platform::InstallFolder(m_dir->path()))
                .keep(planted, {{kAnnounced, std::nullopt}, "\"v1\"", 400 * 1024, {}});
        }
        // Makes sure that the part is really in place. If keeping it had failed, the download
        // would fetch the whole program anyway and the test would prove nothing.
        QVERIFY(QFileInfo::exists(installed() + QStringLiteral(".zltmp-kept00")));
        update::UpdateServer::Settings settings{QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()),
                                                platform::HttpTimeouts{2s, 2s}, 10s,
                                                update::ProgramTrust{{}, {}, true}};
        settings.programMaxBytes = 300 * 1024;

        update::downloadProgram(update::UpdateServer(settings), platform::InstallFolder(m_dir->path()),
                                {kAnnounced, std::nullopt}, [](const update::TransferProgress&) { return true; })
            .install(record());

        QCOMPARE(readFile(installed()), bytes);
        // The last request asked for the whole file. With the planted part in use it would have
        // had a Range header that starts at the end of that part.
        QCOMPARE(m_server->requests().back().find("\r\nRange: "), std::string::npos);
        QVERIFY(!QFileInfo::exists(installed() + QStringLiteral(".zltmp-kept00")));
    }

    // Where the list offers a delta from the installed program, the new one is made out of it;
    // every way a delta can fail ends in the whole program, asked for as before deltas.
    void deltaFromTheInstalledProgram_data()
    {
        QTest::addColumn<QString>("delta"); // what the server has under the delta's name
        QTest::addColumn<bool>("offeredFromInstalled");
        QTest::addColumn<QString>("failure"); // why the delta did not serve; empty: it did
        QTest::newRow("made from the installed program") << QStringLiteral("good") << true << QString();
        QTest::newRow("only from another program") << QStringLiteral("good") << false << QString();
        QTest::newRow("missing on the server") << QString() << true << QStringLiteral("HTTP 404");
        QTest::newRow("damaged") << QStringLiteral("damaged") << true << QStringLiteral("does not make");
        QTest::newRow("made from another file")
            << QStringLiteral("another file") << true << QStringLiteral("does not make");
        QTest::newRow("making more than it says")
            << QStringLiteral("other target") << true << QStringLiteral("does not make the published program");
    }

    void deltaFromTheInstalledProgram()
    {
        QFETCH(QString, delta);
        QFETCH(bool, offeredFromInstalled);
        QFETCH(QString, failure);
        // The new program is the old one with 64 bytes replaced and a few added at the end, so its
        // length changes as well and a delta between them has little to carry.
        const QByteArray before = programOfSize(2 * 1024 * 1024);
        QByteArray after = before;
        after.replace(100000, 64, QByteArray(64, 'N')); // a release that changed a little
        after += "and a little more";
        writeFile(installed(), before);
        const QString published = m_state->filePath(QStringLiteral("published.exe"));
        writeFile(published, after);
        const QString other = m_state->filePath(QStringLiteral("other.exe"));
        // This file stands for a program that is not installed. Its additional 7 bytes give it a
        // checksum of its own, and it serves as a wrong source or a wrong target below.
        writeFile(other, programOfSize(2 * 1024 * 1024 + 7));
        // This is the checksum the list gives as the delta's source. In the row that offers the
        // delta from another program it does not match the installed file, so the delta must not
        // even be asked for.
        const std::string from = offeredFromInstalled ? update::fileSha256(installed()) : update::fileSha256(other);
        const std::string to = update::fileSha256(published);
        // makeDelta hands out its result in pieces, which are joined here because the server needs
        // the whole body at once.
        const auto deltaOf = [](const QString& old, const QString& target) {
            std::string bytes;
            platform::makeDelta(old, target, [&](std::string_view piece) { bytes += piece; });
            return bytes;
        };
        std::string served;
        if (delta == QLatin1String("good"))
            served = deltaOf(offeredFromInstalled ? installed() : other, published);
        else if (delta == QLatin1String("damaged"))
            served = deltaOf(installed(), published), served[served.size() / 2] ^= 0x40;
        else if (delta == QLatin1String("another file"))
            served = deltaOf(other, published);
        else if (delta == QLatin1String("other target"))
            served = deltaOf(installed(), other);
        // The name is built from the two checksums the list gives, whatever the body really
        // contains, so the client finds a wrong delta where it expects the right one.
        const std::string deltaPath = "/quenlo/" + update::deltaName(from, to).toStdString();
        if (!delta.isEmpty())
            m_server->serveBody(deltaPath, served);
        // The whole program is available in every row, so a delta that fails does not make the
        // download fail.
        m_server->serveFile("/quenlo/ExZelvora.exe", published.toStdString());

        std::optional<update::DownloadedProgram> downloaded;
        downloaded.emplace(update::downloadProgram(
            updateServer(), platform::InstallFolder(m_dir->path()), {kAnnounced, std::nullopt},
            [](const update::TransferProgress&) { return true; }, {{from, to, std::int64_t(served.size())}}));
        downloaded->install(record());

        QVERIFY(readFile(installed()) == after);
        // The delta serves only if it is offered from the installed program and nothing goes wrong
        // with it. A row can have an empty failure and still take the whole program, namely when
        // the delta starts from another one.
        const bool byDelta = offeredFromInstalled && failure.isEmpty();
        QCOMPARE(downloaded->route().byDelta, byDelta);
        QVERIFY2(QString::fromStdString(downloaded->route().deltaFailure).contains(failure),
                 downloaded->route().deltaFailure.c_str());
        // The check before this accepts any text when the row expects no failure, since every
        // string contains the empty one. This one demands that the reason be empty in just those
        // rows.
        QCOMPARE(downloaded->route().deltaFailure.empty(), failure.isEmpty());
        // A delta that fails is asked for once and not again, and after it the whole program is
        // asked for once. When the delta serves, the whole program is not asked for at all.
        QCOMPARE(m_server->requestCount(deltaPath), std::size_t(offeredFromInstalled ? 1 : 0));
        QCOMPARE(m_server->requestCount("/quenlo/ExZelvora.exe"), std::size_t(byDelta ? 0 : 1));
        QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    // A delta sent in chunks, larger than the list said, never shows more received than its
    // total: the update service's callers would take that for a broken answer.
    void deltaProgressNeverPassesItsTotal()
    {
        const QByteArray before = programOfSize(256 * 1024);
        QByteArray after = before;
        after.replace(1000, 64, QByteArray(64, 'N'));
        writeFile(installed(), before);
        const QString published = m_state->filePath(QStringLiteral("published.exe"));
        writeFile(published, after);
        std::string served;
        platform::makeDelta(installed(), published, [&](std::string_view piece) { served += piece; });
        const std::string from = update::fileSha256(installed()), to = update::fileSha256(published);
        std::ostringstream chunked;
        // The body is a single chunk. HTTP writes a chunk's size in hexadecimal, hence std::hex,
        // and a chunk of size 0 ends the body. No Content-Length is sent, so the only size the
        // client has beforehand is the one in the list.
        chunked << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                << std::hex << served.size() << "\r\n"
                << served << "\r\n0\r\n\r\n";
        m_server->serveReply("/quenlo/" + update::deltaName(from, to).toStdString(), {chunked.str()});

        std::vector<update::TransferProgress> told;
        // The list is given half the delta's real size, so the bytes received pass the announced
        // number on the way. The whole program is not served here: if the delta were dropped, the
        // exception would end the test.
        update::downloadProgram(updateServer(), platform::InstallFolder(m_dir->path()), {kAnnounced, std::nullopt},
                                [&](const update::TransferProgress& progress) {
                                    told.push_back(progress);
                                    return true;
                                },
                                {{from, to, std::int64_t(served.size() / 2)}})
            .install(record());

        QVERIFY(readFile(installed()) == after);
        QVERIFY(!told.empty());
        // A negative total means that the size is unknown, and then there is nothing to compare.
        // In every other report the bytes received may reach the total but not pass it.
        for (const update::TransferProgress& progress : told)
            QVERIFY2(progress.total < 0 || progress.received <= progress.total,
                     qPrintable(QStringLiteral("%1 of %2").arg(progress.received).arg(progress.total)));
    }

    // A delta is bounded as a program is: it may not make one larger than the site takes.
    void deltaPastTheSizeLimitIsRefused()
    {
        // The installed program has 262144 bytes and the new one 524288, with the limit at 300 *
        // 1024 = 307200 between them. The delta itself is small, so it is the size of what it
        // makes that has to be limited.
        const QByteArray before = programOfSize(256 * 1024);
        const QByteArray after = before + QByteArray(256 * 1024, 'x');
        writeFile(installed(), before);
        const QString published = m_state->filePath(QStringLiteral("published.exe"));
        writeFile(published, after);
        std::string served;
        platform::makeDelta(installed(), published, [&](std::string_view piece) { served += piece; });
        QFile installedFile(installed()), publishedFile(published);
        // Both files must be open before their checksums are taken, because this form of
        // fileSha256 reads from an open file.
        QVERIFY(installedFile.open(QIODevice::ReadOnly) && publishedFile.open(QIODevice::ReadOnly));
        const std::string from = update::fileSha256(installedFile), to = update::fileSha256(publishedFile);
        m_server->serveBody("/quenlo/" + update::deltaName(from, to).toStdString(), served);
        // Falling back does not help here: the whole program is served too, and it is just as far
        // past the limit.
        m_server->serveFile("/quenlo/ExZelvora.exe", published.toStdString());
        update::UpdateServer::Settings settings{QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()),
                                                platform::HttpTimeouts{2s, 2s}, 10s,
                                                update::ProgramTrust{{}, {}, true}};
        settings.programMaxBytes = 300 * 1024;
        // downloadProgram is called directly and its result is not installed, so the refusal has
        // to come while the program is being made or fetched and not only at the installation.
        try {
            update::downloadProgram(update::UpdateServer(settings), platform::InstallFolder(m_dir->path()),
                                    {kAnnounced, std::nullopt}, [](const update::TransferProgress&) { return true; },
                                    {{from, to, std::int64_t(served.size())}});
            QFAIL("a program past the limit was made");
        } catch (const core::Error& error) {
            QVERIFY2(QString::fromStdString(error.withCause()).contains(QStringLiteral("larger than 307200 bytes")),
                     error.withCause().c_str());
        }
        QCOMPARE(readFile(installed()), before);
        QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    // A byte now and then keeps the stall time-out away; the speed floor ends the transfer.
    void slowDripFailsAndKeepsTheOldProgram()
    {
        writeFile(installed(), kOldProgram);
        m_server->serveBody("/quenlo/ExZelvora.exe", fixtureProgram("korean.exe").toStdString());
        // Data arriving every 100 ms keeps starting the stall time-out anew, and that is set to 10
        // minutes in any case. Only the window of 2 seconds for the lowest speed can end this
        // transfer within the time of a test.
        m_server->setDripInterval(100ms);
        update::UpdateServer::Settings settings{QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()),
                                                platform::HttpTimeouts{2s, 10min}, 10s,
                                                update::ProgramTrust{{}, {}, true}};
        settings.programLowSpeedWindow = 2s;
        QString failure;
        QVERIFY(!download(
            update::UpdateServer(settings), [](const update::TransferProgress&) { return true; }, &failure));
        QVERIFY2(failure.contains(QStringLiteral("too slow")), qPrintable(failure));
        QCOMPARE(readFile(installed()), kOldProgram);
        QCOMPARE(files(), QStringList{QStringLiteral("ExZelvora.exe")});
    }
};

// Makes a main() with a QCoreApplication and no GUI, which also provides the applicationFilePath()
// used for the Linux program's row. The .moc file is included after it because the class with
// Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(ProgramDownloadTest)
#include "ProgramDownloadTest.moc"
