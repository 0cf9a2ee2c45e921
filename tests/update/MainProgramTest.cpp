/*
 * Puts a program into a temporary install folder, calls update::startMainProgram and checks
 * whether it was started or which reason was given. A refusal arrives as core::Error, and its text
 * with the cause is compared: "Cannot start" means that the system could not run the program, "is
 * not started" that a check held it back. With a public key in the trust, the signature beside the
 * program is checked, then its publication time against the release record, and the path must not
 * lead through a link. The record is passed in by each test, so no run touches one outside its
 * temporary folders.
 */
#include "update/MainProgram.h"
#include "core/Error.h"
#include "platform/InstallFolder.h"
#include "support/TestFiles.h"
#include "tools/publish/MinisignSigning.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A program that runs on this system and carries FileVersion 1.0.0.12.
#ifdef _WIN32
const QString kRunnableProgram = QStringLiteral(PE_FIXTURE_DIR "/korean.exe");
#else
// A Linux program takes its place here, because the tests that expect a start to succeed need one
// that this system can run.
const QString kRunnableProgram = QStringLiteral(PE_FIXTURE_DIR "/korean.elf");
#endif

// A release record of the test's own, beside the program.
update::ReleaseRecord recordIn(const QTemporaryDir& dir)
{
    // The file does not exist at first, which stands for a computer on which nothing has been
    // recorded yet.
    return update::ReleaseRecord(dir.filePath(QStringLiteral("record.ini")));
}

} // namespace

// The hand-off must start the installed main program as it has always been started.
class MainProgramTest : public QObject
{
    Q_OBJECT
private slots:
    void mainProgramStartsWithOneArgument()
    {
#ifdef _WIN32
        QSKIP("the road tests start the Windows build's main program under Wine");
#else
        QTemporaryDir dir;
        // The file has the name the update gives it, while the hand-off spells the name in
        // capitals.
        const QString program = dir.filePath(QStringLiteral("ExZelvora.exe"));
        // The script writes the folder it runs in and then its arguments, one to a line. A second
        // argument would add a line and fail the comparison.
        writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > started.txt\n");
        QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
        // The empty trust holds no key, so the script starts without a signature.
        update::startMainProgram(platform::InstallFolder(dir.path()), {}, recordIn(dir));
        const QString started = dir.filePath(QStringLiteral("started.txt"));
        // The started program runs on its own, and its file may be missing or half written when
        // startMainProgram returns. The check is repeated until the last line is there.
        QTRY_VERIFY(readFile(started).endsWith("\n/1\n"));
        // The shell may report its folder with links resolved, so the expected path is resolved
        // too.
        QCOMPARE(readFile(started), QDir(dir.path()).canonicalPath().toUtf8() + "\n/1\n");
#endif
    }

    // When the hand-off cannot happen, the user is told the program and the system's reason.
    void mainProgramThatCannotStartIsReported_data()
    {
        QTest::addColumn<QString>("installed"); // what lies where the main program should be
        QTest::addColumn<QString>("reason");    // the system's words, where they are known
        // The empty text matches none of the branches in the test, so nothing is put in the
        // folder.
        QTest::newRow("missing") << QString() << QStringLiteral("No such file or directory");
        QTest::newRow("a folder") << QStringLiteral("folder") << QStringLiteral("Permission denied");
#ifndef _WIN32
        // The script is written without the right to execute it, which is the one difference from
        // a program that would start.
        QTest::newRow("not executable") << QStringLiteral("script") << QStringLiteral("Permission denied");
        QTest::newRow("interpreter missing") << QStringLiteral("script of a missing interpreter")
                                             << QStringLiteral("its interpreter /nonexistent/sh is missing");
#endif
    }

    void mainProgramThatCannotStartIsReported()
    {
        QFETCH(QString, installed);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("ExZelvora.exe"));
        // A folder under the program's name exists but cannot be run.
        if (installed == QLatin1String("folder"))
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ExZelvora.exe")));
        else if (installed == QLatin1String("script"))
            writeFile(program, "#!/bin/sh\ntouch started.txt\n");
        else if (installed == QLatin1String("script of a missing interpreter")) {
            // The interpreter line also has an option. The expected reason ends in
            // "/nonexistent/sh is missing", so the path must be cut off before " -e". The file is
            // made executable, or the missing right would be reported first.
            writeFile(program, "#!/nonexistent/sh -e\ntouch started.txt\n");
            QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
        }
        const platform::InstallFolder folder(dir.path());
        try {
            update::startMainProgram(folder, {}, recordIn(dir));
            QFAIL("the main program started");
        } catch (const core::Error& error) {
            const QString message = QString::fromStdString(error.withCause());
            // The message spells the name as the hand-off does, with "EXE" in capitals, and not as
            // the file is called on disk.
            const QString named =
                QStringLiteral("Cannot start %1: ").arg(QDir::toNativeSeparators(folder.filePath("ExZelvora.EXE")));
            // The text must go on after the name, so an error without a reason fails on all
            // systems. The exact words are compared outside Windows only.
            QVERIFY2(message.startsWith(named) && message.size() > named.size(), qPrintable(message));
#ifndef _WIN32
            QVERIFY2(message.endsWith(reason), qPrintable(message));
#endif
        }
        // Both scripts would create this file if they ran.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("started.txt"))));
    }

    // A site that signs its updates starts only the program that its key signed, for the version
    // the program says it is, because another user may have put a program of their own in the
    // folder.
    void signedProgramIsCheckedBeforeItStarts_data()
    {
        // Each row after the first breaks one thing and leaves the rest in order, so the refusal
        // can be put down to that one cause.
        QTest::addColumn<bool>("otherKey");
        QTest::addColumn<QByteArray>("signedVersion");
        QTest::addColumn<bool>("signatureBeside");
        QTest::addColumn<bool>("changedAfterSigning");
        QTest::addColumn<QString>("refusal"); // empty when the check passes
        QTest::newRow("signed for its own version") << false << QByteArray("1.0.0.12") << true << false << QString();
        QTest::newRow("no signature beside it")
            << false << QByteArray("1.0.0.12") << false << false << QStringLiteral("ExZelvora.exe.minisig is missing");
        QTest::newRow("changed after signing")
            << false << QByteArray("1.0.0.12") << true << true << QStringLiteral("minisign signature of ExZelvora.exe");
        QTest::newRow("signed by another key")
            << true << QByteArray("1.0.0.12") << true << false << QStringLiteral("minisign signature of ExZelvora.exe");
        QTest::newRow("signed as another version")
            << false << QByteArray("1.0.0.11") << true << false << QStringLiteral("trusted comment");
    }

    void signedProgramIsCheckedBeforeItStarts()
    {
        QFETCH(bool, otherKey);
        QFETCH(QByteArray, signedVersion);
        QFETCH(bool, signatureBeside);
        QFETCH(bool, changedAfterSigning);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeFile(program, readFile(QStringLiteral(PE_FIXTURE_DIR "/korean.exe"))); // FileVersion 1.0.0.12
        // The trust below always holds the first key. The second pair serves to sign the program
        // with a key that is not trusted.
        const publish::MinisignKeyPair trusted = publish::generateMinisignKey();
        const publish::MinisignKeyPair other = publish::generateMinisignKey();
        // Signed before the program is changed below, so that in that row the signature belongs to
        // the earlier bytes.
        const std::string signature = publish::signMinisign(
            (otherKey ? other : trusted).secretKeyFile, {}, program,
            update::signedComment("ExZelvora.exe", {update::Version(signedVersion.toStdString()), std::nullopt}));
        if (signatureBeside)
            writeFile(program + QStringLiteral(".minisig"), QByteArray::fromStdString(signature));
        if (changedAfterSigning) {
            QByteArray bytes = readFile(program);
            // Flips a single bit in the middle. The size stays the same, so only a check of the
            // content can notice it.
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
            writeFile(program, bytes);
        }
        const update::ProgramTrust trust{
            QString::fromStdString(trusted.publicKeyFile).split(QLatin1Char('\n')).value(1), {}};

        const platform::InstallFolder folder(dir.path());
        // Stays empty when nothing is thrown, which is how a successful start is told from a
        // refusal.
        QString failure;
        try {
            update::startMainProgram(folder, trust, recordIn(dir));
        } catch (const core::Error& error) {
            failure = QString::fromStdString(error.withCause());
        }
        if (refusal.isEmpty()) {
#ifdef _WIN32
            QCOMPARE(failure, QString());
#else
            // The check passed, but Linux then cannot run a Windows program.
            QVERIFY2(failure.startsWith(QStringLiteral("Cannot start")), qPrintable(failure));
#endif
        } else {
            // This wording shows that the program was held back by a check and not by a system
            // that failed to run it.
            const QString notStarted =
                QStringLiteral("%1 is not started: ").arg(QDir::toNativeSeparators(folder.filePath("ExZelvora.EXE")));
            QVERIFY2(failure.startsWith(notStarted) && failure.contains(refusal), qPrintable(failure));
        }
    }

    // A release older than the newest installed or started here is not started, whether an old
    // signed pair was copied back into the folder or installed from an old publication served
    // again. The release that starts is recorded.
    void earlierReleaseIsNotStarted_data()
    {
        QTest::addColumn<QByteArray>("signedAt"); // the program's publication; "" if signed before times were stamped
        QTest::addColumn<QByteArray>("recorded"); // the record before the start
        QTest::addColumn<QString>("refusal");     // empty when it is started
        QTest::addColumn<QByteArray>("recordedAfter");
        // Three days in a row, so t1 < t2 < t3. With t2 in the record, a program of t1 is refused,
        // one of t2 starts again and one of t3 starts and moves the record on to t3.
        const QByteArray t1("2027-01-01T00:00:00Z"), t2("2027-01-02T00:00:00Z"), t3("2027-01-03T00:00:00Z");
        const QByteArray version = "version=1.0.0.12\r\n";
        QTest::newRow("nothing recorded yet") << t2 << QByteArray() << QString() << "program=" + t2 + "\r\n" + version;
        QTest::newRow("the newest recorded") << t2 << "program=" + t2 + "\r\n"
                                             << QString() << "program=" + t2 + "\r\n" + version;
        QTest::newRow("newer than recorded") << t3 << "program=" + t2 + "\r\n"
                                             << QString() << "program=" + t3 + "\r\n" + version;
        QTest::newRow("published before the newest")
            << t1 << "program=" + t2 + "\r\n"
            << QStringLiteral("was published at 2027-01-01T00:00:00Z, before 2027-01-02T00:00:00Z")
            << "program=" + t2 + "\r\n";
        QTest::newRow("signed before times were stamped")
            << QByteArray() << "program=" + t2 + "\r\n"
            << QStringLiteral("was published before publication times were stamped") << "program=" + t2 + "\r\n";
        // Without a recorded time there is nothing the program could be older than. It starts, and
        // the record gets its version but no time.
        QTest::newRow("signed before times, nothing recorded") << QByteArray() << QByteArray() << QString() << version;
        // A newer list whose program could not be downloaded leaves the installed one usable.
        QTest::newRow("only a newer list recorded")
            << t1 << "list=" + t3 + "\r\n"
            << QString() << "list=" + t3 + "\r\nprogram=" + t1 + "\r\n" + version;
    }

    void earlierReleaseIsNotStarted()
    {
        QFETCH(QByteArray, signedAt);
        QFETCH(QByteArray, recorded);
        QFETCH(QString, refusal);
        QFETCH(QByteArray, recordedAfter);
        // The record has a folder of its own, apart from the program it speaks of.
        QTemporaryDir dir, state;
        const QString program = dir.filePath(QStringLiteral("ExZelvora.exe"));
        // The start has to succeed in some rows, so the program must be one that this system can
        // run.
        writeFile(program, readFile(kRunnableProgram));
        QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
        const publish::MinisignKeyPair key = publish::generateMinisignKey();
        // An empty signedAt leaves the release without a time, as for a program signed before
        // times were stamped.
        const update::Release release{"1.0.0.12", update::PublicationTime::parse(signedAt.toStdString())};
        writeFile(program + QStringLiteral(".minisig"),
                  QByteArray::fromStdString(publish::signMinisign(key.secretKeyFile, {}, program,
                                                                  update::signedComment("ExZelvora.exe", release))));
        const update::ReleaseRecord record(state.filePath(QStringLiteral("record.ini")));
        // Without a recorded text no file is written, so the record itself is missing and not just
        // empty.
        if (!recorded.isEmpty())
            writeFile(record.ownFile(), recorded);
        const update::ProgramTrust trust{QString::fromStdString(key.publicKeyFile).split(QLatin1Char('\n')).value(1),
                                         {}};

        QString failure;
        try {
            update::startMainProgram(platform::InstallFolder(dir.path()), trust, record);
        } catch (const core::Error& error) {
            failure = QString::fromStdString(error.withCause());
        }
        QVERIFY2(failure.contains(refusal), qPrintable(failure));
        // Each text contains the empty one, so the check above says nothing in rows where the
        // program should start. This one fails them if any error came.
        QCOMPARE(failure.isEmpty(), refusal.isEmpty());
        // A refused start must leave the record as it was, while a successful one adds the
        // program's time and version.
        QCOMPARE(readFile(record.ownFile()), recordedAfter.isEmpty() ? QByteArray("<missing>") : recordedAfter);
    }

    // A program that passes its checks is still not started when its path leads to it through a
    // link, because another user may point the link elsewhere between the check and the start.
    void signedProgramReachedThroughALinkIsNotStarted_data()
    {
        QTest::addColumn<bool>("folderIsTheLink");
        QTest::newRow("the program is a link") << false;
        QTest::newRow("its folder is a link") << true;
    }

    void signedProgramReachedThroughALinkIsNotStarted()
    {
        QFETCH(bool, folderIsTheLink);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
        const QString real = dir.filePath(QStringLiteral("real/ExZelvora.exe"));
        writeFile(real, readFile(QStringLiteral(PE_FIXTURE_DIR "/korean.exe"))); // FileVersion 1.0.0.12
        const publish::MinisignKeyPair key = publish::generateMinisignKey();
        // The program and its signature are in order, so the link is the one thing left to refuse.
        const QByteArray signature = QByteArray::fromStdString(publish::signMinisign(
            key.secretKeyFile, {}, real, update::signedComment("ExZelvora.exe", {"1.0.0.12", std::nullopt})));
        writeFile(real + QStringLiteral(".minisig"), signature);
        QString site = dir.filePath(QStringLiteral("linked"));
        bool linked = false;
        // In one row the whole folder is a link, and the program and signature are both reached
        // through it. In the other the folder and the signature are real and the program alone is
        // a link.
        if (folderIsTheLink) {
            linked = makeSymbolicLink(dir.filePath(QStringLiteral("real")), site);
        } else {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("linked")));
            writeFile(site + QStringLiteral("/ExZelvora.exe.minisig"), signature);
            linked = makeSymbolicLink(real, site + QStringLiteral("/ExZelvora.exe"));
        }
        // Some systems let only certain users make links. Skipping keeps that apart from a failure
        // of the check.
        if (!linked)
            QSKIP("this system makes no symbolic links for this user; LoginRoadTest plants one under Wine");
        const update::ProgramTrust trust{QString::fromStdString(key.publicKeyFile).split(QLatin1Char('\n')).value(1),
                                         {}};

        const platform::InstallFolder folder(site);
        try {
            update::startMainProgram(folder, trust, recordIn(dir));
            // Reaching this line means that startMainProgram returned without an error, so the
            // link went unnoticed.
            QFAIL("the program was started through a link");
        } catch (const core::Error& error) {
            const QString failure = QString::fromStdString(error.withCause());
            // The path in the message is the one through the link, as the caller gave it, and not
            // the place it leads to.
            const QString notStarted =
                QStringLiteral("%1 is not started: ").arg(QDir::toNativeSeparators(folder.filePath("ExZelvora.EXE")));
            QVERIFY2(failure.startsWith(notStarted) && failure.contains(QStringLiteral("leads through a link")),
                     qPrintable(failure));
        }
    }
};

QTEST_GUILESS_MAIN(MainProgramTest)
#include "MainProgramTest.moc"
