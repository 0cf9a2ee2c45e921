/*
 * Runs the download window against an HTTP server the test starts itself and checks what the user
 * is left with: the program file, the messages shown and no stray files. init gives each test
 * function a fresh folder and server, and runDownload shows the window and keeps the event loop
 * turning until the window has deleted itself. A test steers the outcome through what it tells the
 * server to answer and through the key or port it passes on. Message texts are gathered by an
 * observer that stays in place for the whole run, so init has to clear the list.
 */
#include "platform/MessageBox.h"
#include "servers/http/HttpTestServer.h"
#include "update/TfrmExDown.h"
#include "update/uShare_Code.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using testservers::HttpReply;
using testservers::HttpTestServer;

namespace {

// The failures tested here share this one text whatever their cause. It is compared in full, line
// break included.
const QString kFailure = QStringLiteral("변경된 화일을 다운받지 못하였습니다.\r\n프로그램을 다시 실행하세요");
const QString kFixtures = QStringLiteral(MINISIGN_FIXTURES "/");

} // namespace

class TfrmExDownTest : public QObject
{
    Q_OBJECT

    QStringList m_messages;
    QTemporaryDir* m_dir = nullptr;
    HttpTestServer* m_server = nullptr;

    QString installed() const { return m_dir->filePath(QStringLiteral("ExZelvora.exe")); }

    // Puts a program in place before the window runs; a test that leaves this out begins with an
    // empty folder.
    void install(const QByteArray& content)
    {
        QFile file(installed());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Shows a download window as the login window does and waits until it has closed itself.
    void runDownload(const QByteArray& key = {}, std::uint16_t port = 0)
    {
        platform::SiteSettings site = platform::SiteSettings::defaults();
        site.updateServer = QStringLiteral("127.0.0.1:%1").arg(port ? port : m_server->port());
        // The replies that fall silent end through this timeout. One second keeps those rows short
        // and well inside the 20 s allowed below.
        site.stallTimeout = std::chrono::seconds(1);
        site.updatePublicKey = QString::fromLatin1(key);
        // The window deletes itself after closing, so the test must not delete it. QPointer turns
        // null at that moment, where a plain pointer would dangle.
        QPointer<TfrmExDown> window = new TfrmExDown(update::UpdateServer(site), platform::InstallFolder(m_dir->path()));
        QCOMPARE(window->windowTitle(), QStringLiteral("다운로드"));
        window->show();
        QCOMPARE(window->pos(), QPoint(0, 0));
        // The macro processes events while it waits, which the window needs in order to be
        // deleted.
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 20000);
    }

private slots:
    void initTestCase()
    {
        // Keeps the text alone; the message's kind and the other string are dropped, so these
        // tests do not pin them.
        platform::setMessageObserver(
            [this](platform::MessageKind, const QString&, const QString& text) { m_messages << text; });
    }

    void init()
    {
        m_messages.clear();
        m_dir = new QTemporaryDir;
        m_server = new HttpTestServer;
        // A global that outlives a single test, so it is set again before each one.
        update::MainExeName = update::kMainExeName;
    }

    void cleanup()
    {
        // Deleting the QTemporaryDir also removes the folder from disk.
        delete m_server;
        delete m_dir;
    }

    void newProgramReplacesTheOld()
    {
        install("old program");
        QByteArray program(3 * 1024 * 1024, Qt::Uninitialized);
        // i * 7 repeats every 256 bytes, so by itself it would make all blocks of 4096 alike. i /
        // 4096 shifts each block by one: byte 0 is 0 and byte 4096 is 1. A lost or swapped block
        // therefore shows, although the whole pattern starts over after 1 MiB.
        for (qsizetype i = 0; i < program.size(); ++i)
            program[i] = char(i * 7 + i / 4096);
        m_server->serveBody("/quenlo/ExZelvora.exe", program.toStdString());

        runDownload();

        QVERIFY(m_messages.isEmpty());
        QCOMPARE(readFile(installed()), program);
        // Right content is not enough: where files carry an execute permission, a copy without it
        // could not be started.
        QVERIFY(QFileInfo(installed()).isExecutable());
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    void missingProgramIsInstalled()
    {
        m_server->serveBody("/quenlo/ExZelvora.exe", "new program");
        runDownload();
        QCOMPARE(readFile(installed()), QByteArray("new program"));
    }

    void failureKeepsTheOldProgram_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // HttpReply::Then travels as an int, a type QTest already knows, and is cast back in the
        // test.
        QTest::addColumn<int>("then");
        QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                                   << int(HttpReply::Then::Close);
        QTest::newRow("redirect") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n")
                                  << int(HttpReply::Then::Close);
        // Announces 1000 bytes and closes after 7. Taking the closed connection for the end of the
        // body would install "partial".
        QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial")
                                   << int(HttpReply::Then::Close);
        // The chunk announces 5 bytes and 2 arrive before the connection closes.
        QTest::newRow("broken chunk") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab")
                                      << int(HttpReply::Then::Close);
        QTest::newRow("silent") << QByteArray() << int(HttpReply::Then::StaySilent);
        // Unlike the row before, data has begun to flow, so the timeout must also cover a pause in
        // the middle of the body.
        QTest::newRow("stalls mid-body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial")
                                         << int(HttpReply::Then::StaySilent);
    }

    void failureKeepsTheOldProgram()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, then);
        install("old program");
        m_server->queueReply(HttpReply{reply.toStdString(), HttpReply::Then(then)});
        runDownload();
        // Compares the whole list, so a second message for the same failure would fail the row
        // too.
        QCOMPARE(m_messages, QStringList{kFailure});
        QCOMPARE(readFile(installed()), QByteArray("old program"));
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    void unreachableServer()
    {
        install("old program");
        runDownload({}, testservers::refusedPort());
        QCOMPARE(m_messages, QStringList{kFailure});
        QCOMPARE(readFile(installed()), QByteArray("old program"));
    }

    void missingInstallationFolder()
    {
        m_server->serveBody("/quenlo/ExZelvora.exe", "new program");
        // init has just created the folder; removing it leaves the download nowhere to write.
        QVERIFY(m_dir->remove());
        runDownload();
        QCOMPARE(m_messages, QStringList{kFailure});
        // No request may reach the server: a missing folder has to be noticed before the transfer
        // begins.
        QCOMPARE(m_server->requestCount("/quenlo/ExZelvora.exe"), std::size_t(0));
    }

    void signedUpdate_data()
    {
        QTest::addColumn<QString>("signature"); // fixture served as the .minisig, "" for none
        QTest::addColumn<bool>("installs");
        QTest::newRow("good signature") << QStringLiteral("payload.bin.minisig") << true;
        QTest::newRow("signed with another key") << QStringLiteral("payload.bin.keyB.minisig") << false;
        QTest::newRow("signature of another file") << QStringLiteral("empty.bin.minisig") << false;
        QTest::newRow("no signature") << QString() << false;
    }

    void signedUpdate()
    {
        QFETCH(QString, signature);
        QFETCH(bool, installs);
        install("old program");
        m_server->serveFile("/quenlo/ExZelvora.exe", (kFixtures + QStringLiteral("payload.bin")).toStdString());
        if (!signature.isEmpty())
            m_server->serveFile("/quenlo/ExZelvora.exe.minisig", (kFixtures + signature).toStdString());

        // The window is given key A, so of the fixtures the one made with that key for payload.bin
        // is the one that may install.
        runDownload(minisignKeyLine(kFixtures + QStringLiteral("keyA.pub")));

        // The signature is requested once in each row, even where the server has none. A missing
        // signature must then stop the install, as the last row expects.
        QCOMPARE(m_server->requestCount("/quenlo/ExZelvora.exe.minisig"), std::size_t(1));
        QCOMPARE(readFile(installed()),
                 installs ? readFile(kFixtures + QStringLiteral("payload.bin")) : QByteArray("old program"));
        QCOMPARE(m_messages, installs ? QStringList() : QStringList{kFailure});
    }

    void closeBoxGivesUpTheTransfer()
    {
        install("old program");
        m_server->setSilent(true);
        platform::SiteSettings site = platform::SiteSettings::defaults();
        site.updateServer = QStringLiteral("127.0.0.1:%1").arg(m_server->port());
        QPointer<TfrmExDown> window = new TfrmExDown(update::UpdateServer(site), platform::InstallFolder(m_dir->path()));
        // The transfer runs inside the window's own handler, so the user's click comes from a timer.
        QTimer::singleShot(300, window, &QWidget::close);
        // The timer is armed before this call because the transfer may already be running by the
        // time control returns here.
        window->show();
        // Well before the 15 s the silent server would otherwise be given.
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 5000);
        // Giving up must leave the folder as a failed transfer does: old program intact, no
        // partial file beside it.
        QCOMPARE(readFile(installed()), QByteArray("old program"));
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("ExZelvora.exe")});
        m_server->setSilent(false);
    }

    void progressFollowsTheTransfer()
    {
        m_server->serveBody("/quenlo/ExZelvora.exe", std::string(1024 * 1024, 'x'));
        platform::SiteSettings site = platform::SiteSettings::defaults();
        site.updateServer = QStringLiteral("127.0.0.1:%1").arg(m_server->port());
        QPointer<TfrmExDown> window = new TfrmExDown(update::UpdateServer(site), platform::InstallFolder(m_dir->path()));
        // Looked up by object name. If the name changed, the pointer would be null, highest would
        // stay 0 and the last check would fail.
        auto* bar = window->findChild<QProgressBar*>(QStringLiteral("P"));
        int highest = 0;
        // Connected before show() so that early values are not missed. The maximum is kept in a
        // local because the bar is gone, together with its window, when the check is made.
        connect(bar, &QProgressBar::valueChanged, this, [&highest](int value) { highest = std::max(highest, value); });
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 20000);
        QCOMPARE(highest, 100);
    }
};

// Widgets need a QApplication, which this macro creates; the guiless variant would not do here.
QTEST_MAIN(TfrmExDownTest)
#include "TfrmExDownTest.moc"
