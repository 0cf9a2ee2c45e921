/*
 * Puts programs signed in different ways through the two places where the publisher is checked:
 * the download that installs a program and the start of the installed one. For a download, the
 * fixture is copied into the web root under quenlo, downloadInto fetches it from the local HTTP
 * server into a temporary folder, and the error text and the files left there are compared with
 * the row. The start test skips the server and writes the fixture straight into the folder.
 * addRows feeds both, so install and start are held to the same verdicts. The web root is shared,
 * so a test must write the served file before it downloads.
 */
#include "platform/Error.h"
#include "platform/InstallFolder.h"
#include "support/TestFiles.h"
#include "update/MainProgram.h"
#include "update/ProgramDownload.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Plain text, unlike the signed programs, so the file's content shows at once whether an install
// touched it.
const QByteArray kOldProgram("old program");

} // namespace

// update_publisher on Windows: a main program is installed, and started, only when Windows accepts
// its Authenticode signature and the signer is the publisher the site names. The programs are
// signed at test time (make-signed-programs); Wine checks the digest but not the root.
class ProgramPublisherTest : public QObject
{
    Q_OBJECT

    QDir m_root{qEnvironmentVariable("TEST_HTTP_ROOT")};

    static QString signedProgram(const QString& name) { return QStringLiteral(SIGNED_PROGRAMS "/") + name; }

    // Downloads the served program into folder for a site that names only this publisher: the
    // failure's text, empty when it was installed.
    static QString downloadInto(const QString& folder, const QString& publisher)
    {
        update::UpdateServer::Settings settings;
        settings.baseUrl = QStringLiteral("http://127.0.0.1:") + qEnvironmentVariable("TEST_HTTP_PORT");
        settings.trust.publisher = publisher;
        // The download and install() both stand inside the try, so a refusal at either step comes
        // back as text. An exception of another kind is not turned into a result here.
        try {
            update::downloadProgram(update::UpdateServer(settings), platform::InstallFolder(folder),
                                    QStringLiteral("ExZelvora.exe"), "1.0.0.12",
                                    [](const update::TransferProgress&) { return true; })
                .install();
        } catch (const platform::Error& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }

    // A refusal is a fragment of the expected message, not the whole of it, because the start test
    // expects a prefix in front of the reason.
    static void addRows()
    {
        QTest::addColumn<QString>("program");   // as make-signed-programs wrote it
        QTest::addColumn<QString>("publisher"); // update_publisher
        QTest::addColumn<QString>("refusal");   // empty: the program passes
        const QString vendor = QStringLiteral("Zelvora Test Vendor");
        QTest::newRow("signed by the publisher") << QStringLiteral("vendor.exe") << vendor << QString();
        QTest::newRow("a Korean publisher name")
            << QStringLiteral("korean-vendor.exe") << QStringLiteral("주식회사 젤보라 시험") << QString();
        QTest::newRow("one byte changed")
            << QStringLiteral("changed.exe") << vendor << QStringLiteral("it was changed after it was signed");
        QTest::newRow("signed by another publisher")
            << QStringLiteral("other-vendor.exe") << vendor
            << QStringLiteral("is signed by \"Another Vendor\", not by \"Zelvora Test Vendor\"");
        // The signer's name is compared with its exact letter case: the file that passes in the
        // first row is refused when the configured name differs in capitals alone.
        QTest::newRow("the name in other letter case")
            << QStringLiteral("vendor.exe") << QStringLiteral("zelvora test vendor")
            << QStringLiteral("is signed by \"Zelvora Test Vendor\", not by \"zelvora test vendor\"");
        QTest::newRow("unsigned") << QStringLiteral("unsigned.exe") << vendor
                                  << QStringLiteral("it carries no Authenticode signature");
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes QTest skip the test functions, so none of them runs
        // without a server to ask.
        QVERIFY2(qEnvironmentVariableIsSet("TEST_HTTP_PORT") && m_root.exists(), "run through tests/wine/run-qtest");
        QVERIFY(m_root.mkpath(QStringLiteral("quenlo")));
    }

    void downloadedProgramIsInstalledOnlyFromThePublisher_data() { addRows(); }

    void downloadedProgramIsInstalledOnlyFromThePublisher()
    {
        QFETCH(QString, program);
        QFETCH(QString, publisher);
        QFETCH(QString, refusal);
        writeFile(m_root.filePath(QStringLiteral("quenlo/ExZelvora.exe")), readFile(signedProgram(program)));
        QTemporaryDir dir;
        const QString installed = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeFile(installed, kOldProgram);
        const QString failure = downloadInto(dir.path(), publisher);
        // contains() is true for an empty refusal, so this check alone would let a row that should
        // pass fail with any text. The next line closes that gap: an error must appear exactly
        // when the row expects one.
        QVERIFY2(failure.contains(refusal), qPrintable(failure));
        QCOMPARE(failure.isEmpty(), refusal.isEmpty());
        // With changed.exe the file must still read "old program"; with vendor.exe it must equal
        // the signed fixture byte for byte.
        QCOMPARE(readFile(installed), refusal.isEmpty() ? readFile(signedProgram(program)) : kOldProgram);
        // Hidden files are listed too, so a partial download or a set-aside copy left beside the
        // program fails the row, after a refusal as well as after an install.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    // Authenticode binds no version: a program the publisher signed long ago, older than the
    // installed one, is an old release served again and is not installed.
    void olderSignedProgramIsNotInstalled_data()
    {
        QTest::addColumn<QString>("installed"); // fixture program; the served one is 1.0.0.12
        QTest::addColumn<QString>("refusal");   // empty: installed
        QTest::newRow("installed 1.0.0.13")
            << QStringLiteral("newer.exe")
            << QStringLiteral("version 1.0.0.12 is older than the installed version 1.0.0.13");
        QTest::newRow("installed with an English version table only") << QStringLiteral("english.exe") << QString();
        QTest::newRow("installed without a version") << QStringLiteral("noversion.exe") << QString();
        QTest::newRow("the same version again") << QStringLiteral("korean.exe") << QString();
    }

    void olderSignedProgramIsNotInstalled()
    {
        QFETCH(QString, installed);
        QFETCH(QString, refusal);
        // vendor.exe passes the publisher check in the other tests, so a refusal here comes from
        // the version.
        writeFile(m_root.filePath(QStringLiteral("quenlo/ExZelvora.exe")),
                  readFile(signedProgram(QStringLiteral("vendor.exe"))));
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("ExZelvora.exe"));
        // Kept in memory because the install may replace the file, and the last check needs the
        // bytes from before.
        const QByteArray before = readFile(QStringLiteral(PE_FIXTURE_DIR "/") + installed);
        writeFile(program, before);
        const QString failure = downloadInto(dir.path(), QStringLiteral("Zelvora Test Vendor"));
        QCOMPARE(failure.isEmpty(), refusal.isEmpty());
        QVERIFY2(failure.contains(refusal), qPrintable(failure));
        QCOMPARE(readFile(program), refusal.isEmpty() ? readFile(signedProgram(QStringLiteral("vendor.exe"))) : before);
    }

    // The installed program is checked again before every start: the folder is the users'.
    void installedProgramStartsOnlyFromThePublisher_data() { addRows(); }

    void installedProgramStartsOnlyFromThePublisher()
    {
        QFETCH(QString, program);
        QFETCH(QString, publisher);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        // Written without going through the download, so a refusal has to come from
        // startMainProgram itself.
        writeFile(dir.filePath(QStringLiteral("ExZelvora.exe")), readFile(signedProgram(program)));
        const platform::InstallFolder folder(dir.path());

        QString failure;
        try {
            // Returning without an exception counts as started; the test does not look at the
            // process or wait for it.
            update::startMainProgram(folder, update::ProgramTrust{{}, publisher});
        } catch (const platform::Error& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (refusal.isEmpty()) {
            QCOMPARE(failure, QString());
        } else {
            // The message names the file with an upper-case extension although it was written as
            // ExZelvora.exe. Windows ignores case in file names, so both mean the same file, but
            // this text comparison does not ignore it.
            const QString notStarted =
                QStringLiteral("%1 is not started: ").arg(QDir::toNativeSeparators(folder.filePath("ExZelvora.EXE")));
            QVERIFY2(failure.startsWith(notStarted) && failure.contains(refusal), qPrintable(failure));
        }
    }
};

QTEST_GUILESS_MAIN(ProgramPublisherTest)
#include "ProgramPublisherTest.moc"
