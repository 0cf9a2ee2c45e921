#include "core/Error.h"
#include "platform/InstallFolder.h"
#include "support/HttpFetch.h"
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

update::ReleaseRecord recordIn(const QTemporaryDir& dir)
{
    return update::ReleaseRecord(dir.filePath(QStringLiteral("record.ini")));
}

} // namespace

// With update_publisher on Windows, a main program is installed and started only when Windows
// accepts its Authenticode signature and the signer is the publisher that the site names. The
// programs are signed at test time (make-signed-programs); Wine checks the digest but not the root.
class ProgramPublisherTest : public QObject
{
    Q_OBJECT

    QDir m_root{qEnvironmentVariable("TEST_HTTP_ROOT")};

    static QString signedProgram(const QString& name) { return QStringLiteral(SIGNED_PROGRAMS "/") + name; }

    // Downloads the served program into folder for a site that names only this publisher. Returns
    // the failure's text, or empty text when the program was installed.
    static QString downloadInto(const QString& folder, const QString& publisher, const update::ReleaseRecord& record)
    {
        update::UpdateServer::Settings settings;
        settings.baseUrl = QStringLiteral("http://127.0.0.1:") + qEnvironmentVariable("TEST_HTTP_PORT");
        settings.timeouts = kTestTimeouts;
        settings.versionListDeadline = std::chrono::seconds(10);
        settings.trust.publisher = publisher;
        try {
            update::downloadProgram(update::UpdateServer(settings), platform::InstallFolder(folder),
                                    {"1.0.0.12", std::nullopt}, [](const update::TransferProgress&) { return true; })
                .install(record);
        } catch (const core::Error& error) {
            return QString::fromStdString(error.withCause());
        }
        return {};
    }

    static void addRows()
    {
        QTest::addColumn<QString>("program");   // as make-signed-programs wrote it
        QTest::addColumn<QString>("publisher"); // update_publisher
        QTest::addColumn<QString>("refusal");   // empty when the program passes
        const QString vendor = QStringLiteral("Zelvora Test Vendor");
        QTest::newRow("signed by the publisher") << QStringLiteral("vendor.exe") << vendor << QString();
        QTest::newRow("a Korean publisher name")
            << QStringLiteral("korean-vendor.exe") << QStringLiteral("주식회사 젤보라 시험") << QString();
        QTest::newRow("one byte changed")
            << QStringLiteral("changed.exe") << vendor << QStringLiteral("it was changed after it was signed");
        QTest::newRow("signed by another publisher")
            << QStringLiteral("other-vendor.exe") << vendor
            << QStringLiteral("is signed by \"Another Vendor\", not by \"Zelvora Test Vendor\"");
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
        QTemporaryDir dir, state;
        const QString installed = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeFile(installed, kOldProgram);
        const QString failure = downloadInto(dir.path(), publisher, recordIn(state));
        QVERIFY2(failure.contains(refusal), qPrintable(failure));
        QCOMPARE(failure.isEmpty(), refusal.isEmpty());
        QCOMPARE(readFile(installed), refusal.isEmpty() ? readFile(signedProgram(program)) : kOldProgram);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    // Authenticode binds no version. A program that the publisher signed long ago and that is
    // older than the installed one is an old release served again, so it is not installed.
    void olderSignedProgramIsNotInstalled_data()
    {
        QTest::addColumn<QString>("installed"); // a fixture program; the served one is 1.0.0.12
        QTest::addColumn<QString>("refusal");   // empty when it is installed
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
        writeFile(m_root.filePath(QStringLiteral("quenlo/ExZelvora.exe")),
                  readFile(signedProgram(QStringLiteral("vendor.exe"))));
        QTemporaryDir dir, state;
        const QString program = dir.filePath(QStringLiteral("ExZelvora.exe"));
        const QByteArray before = readFile(QStringLiteral(PE_FIXTURE_DIR "/") + installed);
        writeFile(program, before);
        const update::ReleaseRecord record = recordIn(state);
        const QString failure = downloadInto(dir.path(), QStringLiteral("Zelvora Test Vendor"), record);
        QCOMPARE(failure.isEmpty(), refusal.isEmpty());
        QVERIFY2(failure.contains(refusal), qPrintable(failure));
        QCOMPARE(readFile(program), refusal.isEmpty() ? readFile(signedProgram(QStringLiteral("vendor.exe"))) : before);
        // Once installed, no lower version is started again.
        QCOMPARE(record.floor().version, refusal.isEmpty() ? std::optional<update::Version>("1.0.0.12") : std::nullopt);
    }

    // A program that the publisher signed long ago and that is copied back into the folder is not
    // started once a higher version has been, because the FileVersion is all that tells its
    // releases apart.
    void earlierVersionIsNotStarted_data()
    {
        QTest::addColumn<QByteArray>("recorded"); // the record's version; "" for none
        QTest::addColumn<QString>("refusal");     // empty when it is started
        QTest::addColumn<QByteArray>("recordedAfter");
        QTest::newRow("nothing started before") << QByteArray() << QString() << QByteArray("1.0.0.12");
        QTest::newRow("the same version started before")
            << QByteArray("1.0.0.12") << QString() << QByteArray("1.0.0.12");
        QTest::newRow("a lower version started before") << QByteArray("1.0.0.9") << QString() << QByteArray("1.0.0.12");
        QTest::newRow("a higher version started before")
            << QByteArray("1.0.0.13")
            << QStringLiteral("ExZelvora.exe version 1.0.0.12 is older than version 1.0.0.13, the newest started here")
            << QByteArray("1.0.0.13");
    }

    void earlierVersionIsNotStarted()
    {
        QFETCH(QByteArray, recorded);
        QFETCH(QString, refusal);
        QFETCH(QByteArray, recordedAfter);
        QTemporaryDir dir, state;
        writeFile(dir.filePath(QStringLiteral("ExZelvora.exe")), readFile(signedProgram(QStringLiteral("vendor.exe"))));
        const update::ReleaseRecord record = recordIn(state);
        if (!recorded.isEmpty())
            writeFile(record.ownFile(), "version=" + recorded + "\r\n");

        QString failure;
        try {
            update::startMainProgram(platform::InstallFolder(dir.path()),
                                     update::ProgramTrust{{}, QStringLiteral("Zelvora Test Vendor")}, record);
        } catch (const core::Error& error) {
            failure = QString::fromStdString(error.withCause());
        }
        QVERIFY2(failure.contains(refusal), qPrintable(failure));
        QCOMPARE(failure.isEmpty(), refusal.isEmpty());
        QCOMPARE(readFile(record.ownFile()), "version=" + recordedAfter + "\r\n");
    }

    // The installed program is checked again before every start, because users may write to its
    // folder.
    void installedProgramStartsOnlyFromThePublisher_data() { addRows(); }

    void installedProgramStartsOnlyFromThePublisher()
    {
        QFETCH(QString, program);
        QFETCH(QString, publisher);
        QFETCH(QString, refusal);
        QTemporaryDir dir, state;
        writeFile(dir.filePath(QStringLiteral("ExZelvora.exe")), readFile(signedProgram(program)));
        const platform::InstallFolder folder(dir.path());

        QString failure;
        try {
            update::startMainProgram(folder, update::ProgramTrust{{}, publisher}, recordIn(state));
        } catch (const core::Error& error) {
            failure = QString::fromStdString(error.withCause());
        }
        if (refusal.isEmpty()) {
            QCOMPARE(failure, QString());
        } else {
            const QString notStarted =
                QStringLiteral("%1 is not started: ").arg(QDir::toNativeSeparators(folder.filePath("ExZelvora.EXE")));
            QVERIFY2(failure.startsWith(notStarted) && failure.contains(refusal), qPrintable(failure));
        }
    }
};

QTEST_GUILESS_MAIN(ProgramPublisherTest)
#include "ProgramPublisherTest.moc"
