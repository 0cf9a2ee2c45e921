#include "support/LauncherInstallation.h"
#include "support/LoginDatabase.h"
#include "support/TestFiles.h"
#include "support/X11Session.h"

#include "servers/http/HttpTestServer.h"
#include "tools/publish/MinisignSigning.h"
#include "update/MainProgram.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <optional>

namespace {

const QString kLoginTitle = QStringLiteral("TAVRIN_ERP 로그인");
const QString kMessageTitle = QStringLiteral("zelvora-launcher");

} // namespace

// Plays a user at the keyboard of the built executable, logging in against the test database
// server.
class LoginRoadTest : public QObject
{
    Q_OBJECT
    X11Session m_x11;
    LoginDatabase m_db;

    void prepare(LauncherInstallation& launcher, const QByteArray& extraSiteLines = {})
    {
        launcher.writeSiteSettings(QByteArray("update_server=127.0.0.1:") +
                                   QByteArray::number(testservers::refusedPort()) + "\n" + m_db.siteLines() +
                                   extraSiteLines);
        // The main program records how it was started. It has no version, and none is published.
        launcher.installMainProgramRecorder();
        const qint64 logSize = QFileInfo(launcher.supportLog()).size();
        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kLoginTitle), 20000);
        // The fields take no input until the version check is over.
        QTRY_VERIFY_WITH_TIMEOUT(supportLogSince(launcher.supportLog(), logSize).contains(" version local="), 20000);
    }

    // The user gives up after the refused log-in. The launcher ends cleanly, without starting
    // anything or writing an employee.
    void closeAndExpectNothingHandedOver(LauncherInstallation& launcher)
    {
        QVERIFY(m_x11.closeWindow(kLoginTitle));
        QVERIFY(launcher.ended(10000));
        QCOMPARE(launcher.process().exitCode(), 0);
        QVERIFY(!QFile::exists(launcher.installedFile(QStringLiteral("started.txt"))));
        QVERIFY(!readFile(launcher.installedFile(QStringLiteral("delsl.dll"))).contains("SNO"));
    }

    // Waits up to firstMs for a message box, then closes it and every box after it as a user
    // would, until none has come for 3 s. Returns how many came (at most ten), or -1 if a box
    // would not close. The boxes are closed rather than answered with Enter, because under a busy
    // Wine a late key would land in the login window.
    int answerBoxes(int firstMs)
    {
        const auto boxes = [this] { return m_x11.windowsTitled(kMessageTitle); };
        if (!QTest::qWaitFor([&] { return !boxes().isEmpty(); }, firstMs))
            return 0;
        QSet<unsigned long> seen;
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 3000 && seen.size() < 10) {
            if (boxes().isEmpty()) {
                QTest::qWait(20);
                continue;
            }
            const unsigned long box = boxes().front();
            seen.insert(box);
            bool gone = false;
            for (int attempt = 0; attempt < 5 && !gone; ++attempt) {
                m_x11.closeWindow(kMessageTitle);
                gone = QTest::qWaitFor([&] { return !boxes().contains(box); }, 2000);
            }
            if (!gone)
                return -1;
            quiet.start();
        }
        return int(seen.size());
    }

    // The launcher in another session on the PC. Under Wine it runs in a second prefix, which
    // shares byte-range locks with the first but nothing else. Returns nothing when Wine could
    // not make that prefix.
    std::optional<LauncherUnderTest> anotherSession() const
    {
        LauncherUnderTest other = LauncherUnderTest::fromEnvironment();
        if (!other.underWine())
            return other;
        other.winePrefix += QStringLiteral("-other-session");
        if (!other.prepareWinePrefix(m_x11.display(), 120000))
            return std::nullopt;
        return other;
    }

    bool sawStatement(const std::string& text) const
    {
        for (const auto& request : m_db.server().requests())
            if (request.text == text)
                return true;
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_x11.isRunning(), "Xvfb did not start");
        m_db.server().execute("INSERT INTO tb_sawon VALUES (1001, '홍길동', 'HONG', '1234', 0, 1);");
    }

    void cleanup()
    {
        m_db.server().setFailure(tds_test::Failure::None);
        m_db.server().clearRecords();
    }

    void loginHandsOverAndEndsWithZero()
    {
        LauncherInstallation launcher;
        prepare(launcher);
        QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("erp01\nhong\n1234\n")));

        QVERIFY(launcher.ended(20000));
        QCOMPARE(launcher.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.process().exitCode(), 0);
        QTRY_COMPARE(readFile(launcher.installedFile(QStringLiteral("started.txt"))), QByteArray("/1\n"));
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("delsl.dll"))),
                 QByteArray("[LOGIN]\r\nSERVER=ERP01\r\nID=HONG\r\nSNO=1001\r\nEMPNAME=\xC8\xAB\xB1\xE6\xB5\xBF\r\n"));
        QCOMPARE(QString::fromStdString(m_db.server().logins().back().applicationName),
                 QFileInfo(launcher.executable()).fileName());
    }

    void supportLogTellsStartVersionsAndLogInButNoPassword()
    {
        m_db.server().execute("INSERT INTO tb_sawon VALUES (1004, 'Log Test', 'LOGTEST', 'SECRET9', 0, 1);");
        LauncherInstallation launcher;
        // Under Wine other launchers may write to the same log in the meantime, so their lines are
        // left alone.
        const qint64 before = QFileInfo(launcher.supportLog()).size();
        prepare(launcher);
        QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("erp01\nlogtest\nsecret9\n")));
        QVERIFY(launcher.ended(20000));
        QCOMPARE(launcher.process().exitCode(), 0);

        const QString written = QString::fromUtf8(supportLogSince(launcher.supportLog(), before));
        const QString stamp = QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d )");
        for (const QString& line : {QStringLiteral(R"(start version=1\.0\.0\.2 pid=\d+$)"),
                                    QStringLiteral(R"(version local=\S* remote=\S* update=(yes|no)$)"),
                                    QStringLiteral(R"(login outcome=accepted id=LOGTEST employee=1004$)"),
                                    QStringLiteral(R"(handoff outcome=started$)")})
            QVERIFY2(QRegularExpression(stamp + line, QRegularExpression::MultilineOption).match(written).hasMatch(),
                     qPrintable(line + QStringLiteral(" in:\n") + written));
        QVERIFY2(!written.contains(QStringLiteral("SECRET9"), Qt::CaseInsensitive), qPrintable(written));
        const QByteArray dbPassword = m_db.siteLines().split('\n').value(1).mid(qstrlen("db_password="));
        QVERIFY(!dbPassword.isEmpty());
        QVERIFY2(!written.toUtf8().contains(dbPassword), qPrintable(written));
    }

    void wrongPasswordKeepsTheWindow()
    {
        LauncherInstallation launcher;
        prepare(launcher);
        QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("erp01\nhong\n9999\n")));
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kMessageTitle), 20000);
        QVERIFY(m_x11.closeWindow(kMessageTitle));
        QTRY_VERIFY(!m_x11.windowTitles().contains(kMessageTitle));

        closeAndExpectNothingHandedOver(launcher);
    }

    // With db_login_check=procedure the server does the comparison, and the launcher never reads
    // tb_sawon.
    void serverSideCheckHandsOver()
    {
        LauncherInstallation launcher;
        prepare(launcher, "db_login_check=procedure\n");
        QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("erp01\nhong\n1234\n")));
        QVERIFY(launcher.ended(20000));
        QCOMPARE(launcher.process().exitCode(), 0);
        QTRY_COMPARE(readFile(launcher.installedFile(QStringLiteral("started.txt"))), QByteArray("/1\n"));
        QVERIFY(readFile(launcher.installedFile(QStringLiteral("delsl.dll"))).contains("SNO=1001\r\n"));
        bool called = false;
        for (const auto& request : m_db.server().requests()) {
            called = called || QString::fromStdString(request.procedure).toLower() == "dbo.zelvora_check_login";
            QVERIFY2(request.text.find("tb_sawon") == std::string::npos, request.text.c_str());
        }
        QVERIFY(called);
    }

    // An ID that the server has locked out gets a message of its own, and nothing is handed over.
    void lockedOutIdKeepsTheWindow()
    {
        m_db.server().execute("CREATE TABLE IF NOT EXISTS zelvora_login_failure (s_id VARCHAR(50) NOT NULL, "
                              "failed_at TEXT NOT NULL);");
        for (int i = 0; i < 5; ++i)
            m_db.server().execute("INSERT INTO zelvora_login_failure VALUES ('HONG', datetime('now'));");
        const auto unlock = qScopeGuard([this] { m_db.server().execute("DELETE FROM zelvora_login_failure;"); });
        LauncherInstallation launcher;
        const qint64 logSize = QFileInfo(launcher.supportLog()).size();
        prepare(launcher, "db_login_check=procedure\n");
        QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("erp01\nhong\n1234\n")));
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kMessageTitle), 20000);
        QVERIFY(supportLogSince(launcher.supportLog(), logSize).contains(" login outcome=locked-out id=HONG"));
        QVERIFY(m_x11.closeWindow(kMessageTitle));
        QTRY_VERIFY(!m_x11.windowTitles().contains(kMessageTitle));

        closeAndExpectNothingHandedOver(launcher);
    }

    // The refused password is selected once the box is gone, so typing the right one over it logs
    // in.
    void rightPasswordTypedAfterAWrongOne()
    {
        LauncherInstallation launcher;
        prepare(launcher);
        QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("erp01\nhong\n9999\n")));
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kMessageTitle), 20000);
        QVERIFY(m_x11.typeInto(kMessageTitle, QStringLiteral("\n")));
        QTRY_VERIFY(!m_x11.windowTitles().contains(kMessageTitle));

        QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("1234\n")));
        QVERIFY(launcher.ended(20000));
        QCOMPARE(launcher.process().exitCode(), 0);
        QTRY_COMPARE(readFile(launcher.installedFile(QStringLiteral("started.txt"))), QByteArray("/1\n"));
    }

    // A settings file that can be neither read nor written shows each failure once. Leaving the
    // ID field raises no further box, and neither does the OK that activates the window again and
    // so moves on to the password. A box from each field in a row would trap the user.
    void unusableSettingsFileShowsEachFailureOnce()
    {
        LauncherInstallation launcher;
        launcher.install(QStringLiteral("delsl.dll"), QByteArray(2 << 20, 'x'));
        launcher.writeSiteSettings(QByteArray("update_server=127.0.0.1:") +
                                   QByteArray::number(testservers::refusedPort()) + "\n" + m_db.siteLines());
        launcher.installMainProgramRecorder();
        const qint64 logSize = QFileInfo(launcher.supportLog()).size();
        launcher.start(m_x11.display());
        QCOMPARE(answerBoxes(20000), 1); // The failed read, before the window shows.
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kLoginTitle), 20000);
        // The fields take keys once the version check is over.
        QTRY_VERIFY_WITH_TIMEOUT(supportLogSince(launcher.supportLog(), logSize).contains(" version local="), 20000);
        // Under Wine a window that has just come up may drop keys. They are typed again until the
        // launcher has tried to write the field they leave, but never while a box is up, because
        // the keys would answer it.
        const auto typeUntilWritten = [&](const QString& keys, qsizetype failedWrites) {
            for (int attempt = 0; attempt < 3; ++attempt) {
                m_x11.typeInto(kLoginTitle, keys);
                if (QTest::qWaitFor(
                        [&] {
                            return !m_x11.windowsTitled(kMessageTitle).isEmpty() ||
                                   supportLogSince(launcher.supportLog(), logSize)
                                           .count("error text=\"Unable to write to ") >= failedWrites;
                        },
                        15000))
                    return true;
            }
            return false;
        };
        QVERIFY(typeUntilWritten(QStringLiteral("erp01\n"), 1));
        QCOMPARE(answerBoxes(20000), 1);
        QVERIFY(typeUntilWritten(QStringLiteral("hong\n"), 2));
        QCOMPARE(answerBoxes(3000), 0);

        // The password field is not stored, and the log-in's own write fails as it must.
        QVERIFY(typeUntilWritten(QStringLiteral("1234\n"), 3));
        QCOMPARE(answerBoxes(20000), 1);
        QCOMPARE(launcher.process().state(), QProcess::Running);
        QVERIFY(!QFile::exists(launcher.installedFile(QStringLiteral("started.txt"))));
        QVERIFY(m_x11.closeWindow(kLoginTitle));
        QVERIFY(launcher.ended(10000));
        QCOMPARE(launcher.process().exitCode(), 0);
    }

    // The window is closed while the server field, just left, is being written. The launcher
    // ends only once the value is stored. The disk is slow to flush, and the window is closed
    // once the write's temporary file exists.
    void serverLeftJustBeforeClosingIsStored()
    {
        LauncherInstallation launcher;
        qputenv("LD_PRELOAD", SLOW_FSYNC);
        prepare(launcher);
        qunsetenv("LD_PRELOAD");
        const QDir folder(launcher.installDir());
        const auto writing = [&] {
            return !folder.entryList({QStringLiteral("delsl.dll*")}, QDir::Files | QDir::Hidden).isEmpty();
        };
        // Under a busy Wine keys may go astray, so they are typed again until the write has begun.
        for (int attempt = 0; attempt < 3 && !writing(); ++attempt) {
            QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("erp01\n")));
            if (QTest::qWaitFor(writing, 5000))
                break;
        }
        QVERIFY(m_x11.closeWindow(kLoginTitle));
        QVERIFY(launcher.ended(20000));
        QCOMPARE(launcher.process().exitCode(), 0);
        // The field held ERP01, or more of it when keys were typed again.
        const QByteArray stored = readFile(launcher.installedFile(QStringLiteral("delsl.dll")));
        QVERIFY2(stored.startsWith("[LOGIN]\r\nSERVER=") && stored.endsWith("ERP01\r\n"), stored.constData());
    }

    // Two employees log in at the same moment in two sessions on one PC, whose main program reads
    // delsl.dll a moment after it starts. Each main program must read the employee that its own
    // launcher recorded. Under Wine a second prefix plays the second session, since the two share
    // byte-range locks.
    void simultaneousLogInsEachHandOverTheirOwnEmployee()
    {
        const std::optional<LauncherUnderTest> otherSession = anotherSession();
        QVERIFY2(otherSession, "Wine did not make the second prefix");
        LauncherInstallation first;
        LauncherInstallation second(*otherSession);
        second.shareInstallFolderWith(first);
        first.installEmployeeReader();
        QList<unsigned long> windows;
        const qint64 firstLogSize = QFileInfo(first.supportLog()).size();
        for (LauncherInstallation* launcher : {&first, &second}) {
            launcher->writeSiteSettings(QByteArray("update_server=127.0.0.1:") +
                                        QByteArray::number(testservers::refusedPort()) + "\n" + m_db.siteLines());
            const qint64 logSize = QFileInfo(launcher->supportLog()).size();
            launcher->start(m_x11.display());
            QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowsTitled(kLoginTitle).size() == windows.size() + 1, 20000);
            for (const unsigned long window : m_x11.windowsTitled(kLoginTitle))
                if (!windows.contains(window))
                    windows << window;
            QTRY_VERIFY_WITH_TIMEOUT(supportLogSince(launcher->supportLog(), logSize).contains(" version local="),
                                     20000);
        }

        // The second log-in comes before the first main program has read its employee. Wine drops
        // keys that reach a window while another takes the focus, so the second log-in is typed
        // only once the first is accepted.
        QVERIFY(m_x11.typeIntoWindow(windows[0], QStringLiteral("erp01\nhong\n1234\n")));
        QTRY_VERIFY_WITH_TIMEOUT(
            supportLogSince(first.supportLog(), firstLogSize).contains(" login outcome=accepted id=HONG "), 20000);
        QVERIFY(m_x11.typeIntoWindow(windows[1], QStringLiteral("erp01\nkim\n7\n")));
        for (LauncherInstallation* launcher : {&first, &second}) {
            QVERIFY(launcher->ended(30000));
            QCOMPARE(launcher->process().exitCode(), 0);
        }
        const QString employees = first.installedFile(QStringLiteral("employees.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(employees).count('\n'), 2, 20000);
        QList<QByteArray> read = readFile(employees).split('\n');
        read.removeAll(QByteArray());
        std::sort(read.begin(), read.end());
        QCOMPARE(read, (QList<QByteArray>{"1001", "1002"}));
    }

    // In another session on the PC a user keeps changing the ID field, and each change is stored
    // the way the launcher stores it, on a disk that is slow to flush. Meanwhile an employee logs
    // in here. The number that the log-in records must never be overwritten by the other
    // session's older copy of the file. Under Wine a second prefix plays the other session.
    void anotherSessionStoringItsIdKeepsTheEmployee()
    {
        const std::optional<LauncherUnderTest> otherSession = anotherSession();
        QVERIFY2(otherSession, "Wine did not make the second prefix");
        LauncherInstallation launcher;
        LauncherInstallation other(*otherSession);
        other.shareInstallFolderWith(launcher);
        launcher.install(QStringLiteral("delsl.dll"), "[LOGIN]\r\nSERVER=ERP01\r\nID=HONG\r\n");
        prepare(launcher);
        constexpr int kWrites = 40;
        QProcess& writer = other.startSettingsWriter(m_x11.display(), kWrites);
        QVERIFY(writer.waitForReadyRead(60000));
        QCOMPARE(writer.readLine().trimmed(), QByteArray("writing"));

        QVERIFY(m_x11.typeUntil(
            kLoginTitle, QStringLiteral("1234\n"), kMessageTitle,
            [&] { return launcher.process().state() == QProcess::NotRunning || launcher.ended(0); }, 30000));
        QCOMPARE(launcher.process().exitCode(), 0);
        QTRY_COMPARE(readFile(launcher.installedFile(QStringLiteral("started.txt"))), QByteArray("/1\n"));
        // The log-in happened while the other session was still writing.
        QCOMPARE(writer.state(), QProcess::Running);
        QVERIFY(writer.waitForFinished(120000));
        QCOMPARE(writer.exitCode(), 0);
        // The ID is whichever was stored last: the other session's, or this one's, which the
        // window stores when the focus leaves its field.
        const QByteArray stored = readFile(launcher.installedFile(QStringLiteral("delsl.dll")));
        QVERIFY2(stored.startsWith("[LOGIN]\r\nSERVER=ERP01\r\nID=") &&
                     stored.endsWith("\r\nSNO=1001\r\nEMPNAME=\xC8\xAB\xB1\xE6\xB5\xBF\r\n"),
                 stored.constData());
    }

    void closeBoxEndsAHungLogIn()
    {
        // The database accepts the login and then never answers, and the query time-out is far
        // longer than the test, so only the close box can end this.
        m_db.server().setFailure(tds_test::Failure::SilentAfterLogin);
        LauncherInstallation launcher;
        launcher.install(QStringLiteral("delsl.dll"), LoginDatabase::rememberedLogin());
        prepare(launcher, "query_timeout=120\n");
        QVERIFY(m_x11.typeUntil(
            kLoginTitle, LoginDatabase::passwordKeys(), kMessageTitle,
            [this] { return sawStatement("SET LOCK_TIMEOUT 2000"); }, 30000));

        QVERIFY(m_x11.closeWindow(kLoginTitle));
        QVERIFY(launcher.ended(10000));
        QCOMPARE(launcher.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.process().exitCode(), 0);
        QVERIFY(!QFile::exists(launcher.installedFile(QStringLiteral("started.txt"))));
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("delsl.dll"))), LoginDatabase::rememberedLogin());
    }

    void mainProgramThatCannotStartKeepsTheWindow()
    {
        // The program is removed once its version has been read, which happens before the version
        // list is requested, so nothing is downloaded in its place.
        testservers::HttpTestServer updateServer;
        LauncherInstallation launcher;
        launcher.writeSiteSettings(QByteArray("update_server=127.0.0.1:") + QByteArray::number(updateServer.port()) +
                                   "\n" + m_db.siteLines());
        launcher.install(QStringLiteral("delsl.dll"), LoginDatabase::rememberedLogin());
        launcher.installMainProgramRecorder();
        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(updateServer.requestCount("/quenlo/KVersionList.txt") > 0, 20000);
        QVERIFY(QFile::remove(launcher.installedFile(QStringLiteral("ExZelvora.exe"))));
        QVERIFY(m_x11.typeUntil(
            kLoginTitle, LoginDatabase::passwordKeys(), kMessageTitle,
            [this] { return sawStatement("SET LOCK_TIMEOUT 2000"); }, 30000));

        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kMessageTitle), 20000);
        QCOMPARE(launcher.process().state(), QProcess::Running);
        QVERIFY(m_x11.windowTitles().contains(kLoginTitle));
        QCOMPARE(readFile(launcher.installedFile(QStringLiteral("delsl.dll"))),
                 LoginDatabase::rememberedLogin() + "SNO=1002\r\nEMPNAME=KIM\r\n");
        QVERIFY(m_x11.closeWindow(kMessageTitle));
        QTRY_VERIFY(!m_x11.windowTitles().contains(kMessageTitle));
        QCOMPARE(launcher.process().state(), QProcess::Running);

        // The window still works: with the program back, Enter logs in and hands over.
        launcher.installMainProgramRecorder();
        QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("\n")));
        QVERIFY(launcher.ended(20000));
        QCOMPARE(launcher.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.process().exitCode(), 0);
        QTRY_COMPARE(readFile(launcher.installedFile(QStringLiteral("started.txt"))), QByteArray("/1\n"));
    }

    // Another user of the PC may be able to write to the program's folder. A site that signs its
    // updates starts only a program signed with its key and reached directly by its path, and it
    // says why when it does not start one.
    void plantedProgramIsNotStarted_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QByteArray>("refusal");
        QTest::newRow("changed since it was signed")
            << QStringLiteral("changed") << QByteArray("The minisign signature");
        // Another user could point a link elsewhere between the check and the start.
        QTest::newRow("a link to the signed program") << QStringLiteral("link") << QByteArray("leads through a link");
    }

    void plantedProgramIsNotStarted()
    {
        QFETCH(QString, planted);
        QFETCH(QByteArray, refusal);
        LauncherInstallation launcher;
        launcher.installMainProgramRecorder();
        const QString program = launcher.installedFile(QStringLiteral("ExZelvora.exe"));
        const publish::MinisignKeyPair key = publish::generateMinisignKey();
        // The recorder has no version of its own and the version list has none either, so there
        // is no update.
        writeFile(program + QStringLiteral(".minisig"),
                  QByteArray::fromStdString(publish::signMinisign(
                      key.secretKeyFile, {}, program, update::signedComment("ExZelvora.exe", {"", std::nullopt}))));
        if (planted == QLatin1String("changed")) {
            QFile file(program);
            QVERIFY(file.open(QIODevice::Append));
            file.write("\n");
        } else {
            const QString elsewhere = QFileInfo(program).absolutePath() + QStringLiteral("/../signed.exe");
            QVERIFY(QFile::rename(program, elsewhere));
            QVERIFY(makeSymbolicLink(elsewhere, program));
        }
        const QByteArray keyLine = QByteArray::fromStdString(key.publicKeyFile).split('\n').value(1);
        launcher.writeSiteSettings(QByteArray("update_server=127.0.0.1:") +
                                   QByteArray::number(testservers::refusedPort()) + "\n" + m_db.siteLines() +
                                   "update_public_key=" + keyLine + "\n");
        const qint64 logSize = QFileInfo(launcher.supportLog()).size();
        launcher.start(m_x11.display());
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kLoginTitle), 20000);

        QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("erp01\nhong\n1234\n")));
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kMessageTitle), 20000);
        QCOMPARE(launcher.process().state(), QProcess::Running);
        QVERIFY(m_x11.windowTitles().contains(kLoginTitle));
        QVERIFY(!QFile::exists(launcher.installedFile(QStringLiteral("started.txt"))));
        const QByteArray log = supportLogSince(launcher.supportLog(), logSize);
        QVERIFY2(log.contains("handoff outcome=failed") && log.contains("is not started: ") && log.contains(refusal),
                 log.constData());
        QVERIFY(m_x11.closeWindow(kMessageTitle));
        QTRY_VERIFY(!m_x11.windowTitles().contains(kMessageTitle));
        QVERIFY(m_x11.closeWindow(kLoginTitle));
        QVERIFY(launcher.ended(20000));
    }
};

QTEST_GUILESS_MAIN(LoginRoadTest)
#include "LoginRoadTest.moc"
