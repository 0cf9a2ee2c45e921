#include "app/Launcher.h"
#include "gui/MessageBox.h"
#include "servers/http/HttpTestServer.h"
#include "support/LoginDatabase.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

using testservers::HttpTestServer;

namespace {

// A program that runs on this system and carries FileVersion 1.0.0.12. It is published as the
// main program.
const QString kProgram = QStringLiteral(PE_FIXTURE_DIR "/korean.elf");

struct Box
{
    gui::MessageKind kind;
    QString text;
};

// A user's steps, each taken once its condition holds, while the launcher's event loop runs.
class User final
{
public:
    using Condition = std::function<bool()>;
    using Action = std::function<void()>;

    void then(Condition condition, Action action) { m_steps.push_back({std::move(condition), std::move(action)}); }

    // Starts taking the steps as the event loop turns. A user who waits too long closes every
    // window, so that the start ends and the test can report how far it got.
    void start()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_next < m_steps.size() && m_steps[m_next].condition()) {
                m_steps[m_next++].action();
            } else if (m_clock.elapsed() > 30000) {
                m_timer.stop();
                for (QWidget* window : QApplication::topLevelWidgets())
                    window->close();
            }
        });
        m_timer.start(20);
    }

    std::size_t stepsTaken() const { return m_next; }

private:
    struct Step
    {
        Condition condition;
        Action action;
    };
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

QWidget* windowNamed(const QString& name)
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == name && window->isVisible())
            return window;
    return nullptr;
}

QLineEdit* passwordField()
{
    QWidget* login = windowNamed(QStringLiteral("frmLogin"));
    return login ? login->findChild<QLineEdit*>(QStringLiteral("EdtPass")) : nullptr;
}

// The login window takes keys once the launcher has finished its first steps. The offscreen
// platform activates no window by itself, so this activates it as a user's click would, and the
// window then puts the focus on the field to fill.
bool readyForPassword()
{
    QLineEdit* field = passwordField();
    if (!field || !field->isEnabled())
        return false;
    if (QApplication::activeWindow() != field->window()) {
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(field->window());
    }
    return field->hasFocus();
}

void typePassword(const QString& keys)
{
    QTest::keyClicks(passwordField(), keys);
    QTest::keyClick(passwordField(), Qt::Key_Return);
}

} // namespace

// Runs the start-up road in this process on the offscreen platform and answers the boxes through
// the message observer. It checks, step by step and without an X server, what the road tests
// check through the built executable. The update and database servers are the tests' own, on
// loopback.
class StartUpRoadTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::vector<Box> m_boxes;

    QString installDir() const { return m_dir->filePath(QStringLiteral("install")) + QLatin1Char('/'); }
    QString siteFile() const { return m_dir->filePath(QStringLiteral("site.ini")); }
    QString userFolder() const { return m_dir->filePath(QStringLiteral("user")); }
    QByteArray supportLog() const { return readFile(userFolder() + QStringLiteral("/launcher.log")); }

    void writeSite(const QByteArray& lines) const
    {
        writeFile(siteFile(), "[site]\ninstall_dir=" + installDir().toUtf8() + "\n" + lines);
    }

    // Runs one start to its end and returns its exit code.
    int run(User& user)
    {
        app::Launcher launcher(siteFile(), userFolder());
        user.start();
        return launcher.run();
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("install")));
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("runtime")));
        QVERIFY(QFile::setPermissions(m_dir->filePath(QStringLiteral("runtime")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Only one launcher runs per user, so this test's starts find each other in a folder of
        // their own.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir->filePath(QStringLiteral("runtime"))));
        m_boxes.clear();
        gui::setMessageObserver([this](gui::MessageKind kind, const QString&, const QString& text) {
            m_boxes.push_back({kind, text});
        });
    }

    void cleanup()
    {
        gui::setMessageObserver(nullptr);
        m_dir.reset();
    }

    // A new program is downloaded before the log-in, and the log-in then starts it for the
    // employee.
    void downloadsThenLogsInAndHandsOver()
    {
        HttpTestServer updates;
        updates.serveBody("/quenlo/KVersionList.txt", "1.0.0.12\r\n");
        updates.serveFile("/quenlo/ExZelvora.exe", kProgram.toStdString());
        LoginDatabase database;
        writeSite("update_server=127.0.0.1:" + QByteArray::number(updates.port()) + "\nallow_unsigned_updates=1\n" +
                  database.siteLines());
        writeFile(installDir() + QStringLiteral("delsl.dll"), LoginDatabase::rememberedLogin());

        User user;
        bool downloadShown = false;
        user.then([&] { return downloadShown = downloadShown || windowNamed(QStringLiteral("frmExDown")); }, [] {});
        user.then([&] { return !windowNamed(QStringLiteral("frmExDown")) && readyForPassword(); },
                  [] { typePassword(QStringLiteral("7")); });

        QCOMPARE(run(user), 0);
        QCOMPARE(user.stepsTaken(), std::size_t(2));
        QVERIFY(m_boxes.empty());
        QCOMPARE(readFile(installDir() + QStringLiteral("ExZelvora.exe")), readFile(kProgram));
        QCOMPARE(readFile(installDir() + QStringLiteral("delsl.dll")),
                 LoginDatabase::rememberedLogin() + "SNO=1002\r\nEMPNAME=KIM\r\n");
        const QByteArray log = supportLog();
        for (const QByteArray& line :
             {QByteArray(" version local=1 remote=1.0.0.12 update=yes"), QByteArray(" download outcome=ok "),
              QByteArray(" login outcome=accepted id=KIM employee=1002"), QByteArray(" handoff outcome=started")})
            QVERIFY2(log.contains(line), log.constData());
    }

    // The box tells the user what to put right, and the window then takes input again.
    void wrongPasswordIsToldAndTheWindowStays()
    {
        LoginDatabase database;
        writeSite("update_server=127.0.0.1:" + QByteArray::number(testservers::refusedPort()) + "\n" +
                  database.siteLines());
        writeFile(installDir() + QStringLiteral("delsl.dll"), LoginDatabase::rememberedLogin());

        User user;
        // The update server is down, so the download fails first and says so in its box.
        user.then([&] { return !m_boxes.empty() && readyForPassword(); }, [] { typePassword(QStringLiteral("8")); });
        user.then([&] { return m_boxes.size() == 2 && readyForPassword(); },
                  [] { windowNamed(QStringLiteral("frmLogin"))->close(); });

        QCOMPARE(run(user), 0);
        QCOMPARE(user.stepsTaken(), std::size_t(2));
        QCOMPARE(m_boxes.size(), std::size_t(2));
        QCOMPARE(m_boxes[0].text, QStringLiteral("변경된 화일을 다운받지 못하였습니다.\r\n프로그램을 다시 실행하세요"));
        QCOMPARE(m_boxes[1].kind, gui::MessageKind::Message);
        QCOMPARE(m_boxes[1].text, QStringLiteral("패스워드가 일치하지 않습니다."));
        QVERIFY(supportLog().contains(" login outcome=wrong-password id=KIM"));
        QVERIFY(!readFile(installDir() + QStringLiteral("delsl.dll")).contains("SNO="));
    }

    // A site.ini that the launcher cannot use stops it before any window, with the reason.
    void faultySiteSettingsEndTheStart()
    {
        writeSite("update_sever=x\n");
        User user;
        QCOMPARE(run(user), 1);
        QCOMPARE(m_boxes.size(), std::size_t(1));
        QVERIFY2(m_boxes[0].text.contains(QStringLiteral("알 수 없는 키 \"update_sever\"")),
                 qPrintable(m_boxes[0].text));
        QVERIFY(QDir(installDir()).isEmpty());
    }
};

QTEST_MAIN(StartUpRoadTest)
#include "StartUpRoadTest.moc"
