#include "support/LauncherInstallation.h"
#include "support/TestFiles.h"
#include "support/X11Session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kLoginTitle = QStringLiteral("TAVRIN_ERP 로그인");
const QString kDownloadTitle = QStringLiteral("다운로드");
const QString kMainProgramTitle = QStringLiteral("ERP 주 프로그램 (데모)");
const QString kMessageTitle = QStringLiteral("zelvora-launcher");
// The text that the demo main program shows when the launcher started it for 홍길동.
const QByteArray kStartedForHong("주 프로그램이 시작되었습니다.\n\n시작 인수: /1\n사원번호: 1001\n사원명: 홍길동");

} // namespace

// The demo as a newcomer sees it. The demo's own site and servers are set up as scripts/demo sets
// them up, the site's launcher is started as the demo starts it, HONG / 1234 is typed in, and the
// demo main program then shows that it was started with /1 for 홍길동. The Windows build runs this
// with its launcher and main program under Wine, as scripts/demo --windows does.
class DemoLoginTest : public QObject
{
    Q_OBJECT
    X11Session m_x11;
    const LauncherUnderTest m_launcher = LauncherUnderTest::fromEnvironment();
    QTemporaryDir m_dir;
    QTemporaryDir m_runtimeDir; // The launcher's XDG_RUNTIME_DIR; without one Qt warns on every start.
    QProcess m_site;
    QHash<QString, QString> m_served;
    QProcess m_process;

    QString report() const { return m_dir.filePath(QStringLiteral("main-program.txt")); }

    QString supportLog() const
    {
        return m_launcher.underWine()
                   ? m_launcher.wineSupportLog()
                   : m_served.value(QStringLiteral("state_home")) + QStringLiteral("/zelvora-launcher/launcher.log");
    }

    void startLauncher()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_x11.display());
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_served.value(QStringLiteral("state_home")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           m_launcher.underWine() ? QStringLiteral("windows") : QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DEMO_MAIN_PROGRAM_REPORT"), m_launcher.launcherPath(report()));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_launcher.start(m_process, m_served.value(QStringLiteral("launcher")));
    }

    // Counts downloads of the program, whole or as a delta from the installed program.
    int programDownloads() const
    {
        const QByteArray requests = readFile(m_served.value(QStringLiteral("update_requests")));
        return int(requests.count("GET /quenlo/ExZelvora.exe ") + requests.count(".zst HTTP/1.1\""));
    }

    QString quenlo() const { return QFileInfo(m_served.value(QStringLiteral("published_program"))).absolutePath(); }
    QString oldQuenlo() const { return m_dir.filePath(QStringLiteral("old-quenlo")); }

    // Publishes program on the site's update server as zelvora-publish does, signed with the site's key.
    void publish(const QString& program)
    {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(m_served.value(QStringLiteral("publish")),
                   {QStringLiteral("--key"), m_served.value(QStringLiteral("release_key")), program,
                    QFileInfo(quenlo()).absolutePath()});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);
    }

    // Swaps the update server's folder with the one kept from an earlier publication.
    void swapServedFolders()
    {
        const QString aside = m_dir.filePath(QStringLiteral("aside"));
        QVERIFY(QDir().rename(quenlo(), aside));
        QVERIFY(QDir().rename(oldQuenlo(), quenlo()));
        QVERIFY(QDir().rename(aside, oldQuenlo()));
    }

    // Starts the site's launcher against an update server that serves an earlier publication. The
    // version list is refused, the download fails, and once the failure's box is closed the login
    // window takes keys. logged is the support log's size before the start.
    void startRefusingTheList(qsizetype logged)
    {
        startLauncher();
        QTRY_VERIFY_WITH_TIMEOUT(readFile(supportLog()).mid(logged).contains(" download outcome=failed "), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kMessageTitle), 20000);
        QVERIFY(m_x11.closeWindow(kMessageTitle));
        QTRY_VERIFY_WITH_TIMEOUT(!m_x11.windowTitles().contains(kMessageTitle), 20000);
    }

    // Starts the site's launcher and, once the support log has the line after which the login
    // window takes keys, types keys into it. Expects the demo main program to show that the
    // launcher started it for 홍길동, then closes it. Only new log lines count, because under Wine
    // other launchers may have written to the log before.
    void logInAsHong(const QByteArray& readyLine, const QString& keys)
    {
        QFile::remove(report());
        const qsizetype logged = readFile(supportLog()).size();
        startLauncher();
        QTRY_VERIFY_WITH_TIMEOUT(readFile(supportLog()).mid(logged).contains(readyLine), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kLoginTitle), 20000);
        QVERIFY(m_x11.typeInto(kLoginTitle, keys));
        QVERIFY(m_process.waitForFinished(30000));
        QCOMPARE(m_process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_process.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(report()), kStartedForHong, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kMainProgramTitle), 30000);
        QVERIFY(m_x11.closeWindow(kMainProgramTitle));
        QTRY_VERIFY_WITH_TIMEOUT(!m_x11.windowTitles().contains(kMainProgramTitle), 30000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_x11.isRunning(), "Xvfb did not start");
        QVERIFY(m_dir.isValid() && m_runtimeDir.isValid());
        if (m_launcher.underWine())
            QVERIFY2(m_launcher.prepareWinePrefix(m_x11.display(), 120000), "Wine did not make its prefix ready");

        m_site.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_site.start(QStringLiteral(DEMO_SERVE_SITE),
                     {QStringLiteral(LINUX_BUILD_DIR), qEnvironmentVariable("DEMO_WINDOWS_BUILD_DIR"),
                      m_dir.filePath(QStringLiteral("site"))});
        QElapsedTimer clock;
        clock.start();
        while (!m_served.contains(QStringLiteral("ready")) && clock.elapsed() < 60000) {
            if (!m_site.canReadLine() && !m_site.waitForReadyRead(1000)) {
                QVERIFY2(m_site.state() == QProcess::Running, "the demo site did not come up");
                continue;
            }
            const QString line = QString::fromUtf8(m_site.readLine()).trimmed();
            m_served.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        }
        QVERIFY2(m_served.contains(QStringLiteral("ready")), "the demo site did not come up in time");

        // Publish the earlier program before the site's current one, and keep a copy of the server
        // folder that holds it aside as an old folder.
        const QString current = m_dir.filePath(QStringLiteral("current.exe"));
        QVERIFY(QFile::copy(m_served.value(QStringLiteral("published_program")), current));
        publish(m_served.value(QStringLiteral("earlier_program")));
        QVERIFY(QDir().mkpath(oldQuenlo()));
        for (const QString& name : QDir(quenlo()).entryList(QDir::Files))
            QVERIFY(QFile::copy(QDir(quenlo()).filePath(name), QDir(oldQuenlo()).filePath(name)));
        publish(current);
    }

    // A launcher left over from a failed test must not get in the way of the next one.
    void cleanup()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    void cleanupTestCase()
    {
        // The site's servers end when their input is closed.
        m_site.closeWriteChannel();
        QVERIFY(m_site.waitForFinished(30000));
    }

    // On a new site, the first start downloads the published program, and the log-in then starts
    // it.
    void firstStartDownloadsAndLogsIn()
    {
        logInAsHong(" download outcome=ok ", QStringLiteral("erp01\nhong\n1234\n"));
        QCOMPARE(programDownloads(), 1);
        QCOMPARE(readFile(m_served.value(QStringLiteral("installed_program"))),
                 readFile(m_served.value(QStringLiteral("published_program"))));
    }

    // The next start finds the program up to date and remembers the server and the ID, so only the
    // password has to be typed.
    void secondStartLogsInWithThePasswordAlone()
    {
        logInAsHong(" version local=1.0.0.3 remote=1.0.0.3 update=no", QStringLiteral("1234\n"));
        QCOMPARE(programDownloads(), 1);
    }

    // A man in the middle serves the update server's folder from an earlier publication. Its list
    // is refused and nothing is downloaded, so the current program still starts. When the earlier
    // program is copied back into the main program's folder with its signature, it is not started.
    void anEarlierPublicationIsNeitherInstalledNorStarted()
    {
        // The current folder is now kept aside, where the earlier one was.
        swapServedFolders();
        const auto restore = qScopeGuard([this] { swapServedFolders(); });
        qsizetype logged = readFile(supportLog()).size();
        startRefusingTheList(logged);
        if (QTest::currentTestFailed())
            return;
        QByteArray added = readFile(supportLog()).mid(logged);
        QVERIFY2(added.contains(" version-list outcome=failed reason=\"KVersionList.txt was published at ") &&
                     added.contains("the newest release accepted here: an earlier publication served again"),
                 added.constData());
        QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("1234\n")));
        QVERIFY(m_process.waitForFinished(30000));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(report()), kStartedForHong, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kMainProgramTitle), 30000);
        QVERIFY(m_x11.closeWindow(kMainProgramTitle));
        QTRY_VERIFY_WITH_TIMEOUT(!m_x11.windowTitles().contains(kMainProgramTitle), 30000);
        QCOMPARE(programDownloads(), 1);
        QCOMPARE(readFile(m_served.value(QStringLiteral("installed_program"))),
                 readFile(QDir(oldQuenlo()).filePath(QStringLiteral("ExZelvora.exe"))));

        // Someone who may write to the folder puts back the earlier signed pair.
        const QString installed = m_served.value(QStringLiteral("installed_program"));
        for (const QString& name : {QStringLiteral("ExZelvora.exe"), QStringLiteral("ExZelvora.exe.minisig")}) {
            const QString target = QFileInfo(installed).dir().filePath(name);
            QVERIFY(QFile::remove(target));
            QVERIFY(QFile::copy(QDir(quenlo()).filePath(name), target));
        }
        QFile::remove(report());
        logged = readFile(supportLog()).size();
        startRefusingTheList(logged);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(m_x11.typeInto(kLoginTitle, QStringLiteral("1234\n")));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(supportLog()).mid(logged).contains(" handoff outcome=failed "), 30000);
        added = readFile(supportLog()).mid(logged);
        QVERIFY2(added.contains("is not started: ExZelvora.exe was published at ") &&
                     added.contains("the newest release installed or started here"),
                 added.constData());
        QTRY_VERIFY_WITH_TIMEOUT(m_x11.windowTitles().contains(kMessageTitle), 20000);
        QVERIFY(m_x11.closeWindow(kMessageTitle));
        QTRY_VERIFY_WITH_TIMEOUT(!m_x11.windowTitles().contains(kMessageTitle), 20000);
        QVERIFY(!QFile::exists(report()));
        // A busy Wine may drop a close request that comes while the box is still closing, so the
        // close is asked for until the launcher ends.
        const auto closed = [this] {
            m_x11.closeWindow(kLoginTitle);
            return m_process.waitForFinished(1000) || m_process.state() == QProcess::NotRunning;
        };
        QTRY_VERIFY_WITH_TIMEOUT(closed(), 30000);
        QCOMPARE(programDownloads(), 1);
    }
};

QTEST_GUILESS_MAIN(DemoLoginTest)
#include "DemoLoginTest.moc"
