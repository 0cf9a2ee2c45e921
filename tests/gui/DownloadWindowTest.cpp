/*
 * Drives a real download window through its life: it opens, takes progress reports, gets close
 * requests and is told how the download ended. Each test gets a new window from init(), and
 * cleanup() deletes it. An observer installed once for the whole run records the messages the
 * window shows, so the tests can check their kind, text and timing. The tests pin down that the
 * close box merely asks for a cancel, and that finish() is what closes the window.
 */
#include "gui/DownloadWindow.h"
#include "gui/MessageBox.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString kFailure = QStringLiteral("변경된 화일을 다운받지 못하였습니다.\r\n프로그램을 다시 실행하세요");

struct Message
{
    gui::MessageKind kind;
    QString text;
    bool windowVisible; // whether the download window was visible while the box was up
};

} // namespace

class DownloadWindowTest : public QObject
{
    Q_OBJECT

    QPointer<gui::DownloadWindow> m_window;
    // Filled by the observer and emptied in init(), so the counts in a test cover that test alone.
    QList<Message> m_messages;

    QProgressBar* bar() const { return m_window->findChild<QProgressBar*>(QStringLiteral("P")); }

private slots:
    void initTestCase()
    {
        // The pointer is checked before its use because the observer outlives each window, and
        // m_window is null between cleanup() and the next init().
        gui::setMessageObserver([this](gui::MessageKind kind, const QString&, const QString& text) {
            m_messages.append({kind, text, m_window && m_window->isVisible()});
        });
    }

    void init()
    {
        m_messages.clear();
        m_window = new gui::DownloadWindow;
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    void cleanup() { delete m_window; }

    void looks()
    {
        QCOMPARE(m_window->objectName(), QStringLiteral("frmExDown"));
        QCOMPARE(m_window->windowTitle(), QStringLiteral("다운로드"));
        QCOMPARE(m_window->pos(), QPoint(0, 0));
        QCOMPARE(m_window->size(), QSize(434, 179));
        // The window must ignore a resize and keep its fixed size.
        m_window->resize(600, 300);
        QCOMPARE(m_window->size(), QSize(434, 179));
        QVERIFY(m_window->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(m_window->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(m_window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(bar()->geometry(), QRect(50, 56, 337, 33));
        QCOMPARE(bar()->minimum(), 0);
        QCOMPARE(bar()->maximum(), 100);
        QCOMPARE(bar()->value(), 0);
        const auto* label = m_window->findChild<QLabel*>(QStringLiteral("LResult"));
        QVERIFY(label);
        QCOMPARE(label->geometry(), QRect(104, 112, 223, 19));
        QCOMPARE(label->text(), QStringLiteral("변경된 화일을 다운받는중입니다."));
    }

    void setProgress_data()
    {
        QTest::addColumn<QList<int>>("reports");
        QTest::addColumn<int>("shown");
        QTest::newRow("nothing known yet") << QList<int>{-1} << 0;
        QTest::newRow("halfway") << QList<int>{-1, 0, 50} << 50;
        QTest::newRow("done") << QList<int>{10, 100} << 100;
        // A report of -1 means the percentage is unknown. It must not move the bar: after 40 the
        // bar stays at 40, and as a first report it leaves the bar at 0.
        QTest::newRow("size lost again keeps the bar") << QList<int>{40, -1} << 40;
    }

    void setProgress()
    {
        QFETCH(QList<int>, reports);
        QFETCH(int, shown);
        for (const int percent : reports)
            m_window->setProgress(percent);
        QCOMPARE(bar()->value(), shown);
    }

    void closeBoxAsksToCancel()
    {
        const QSignalSpy cancel(m_window.data(), &gui::DownloadWindow::cancelRequested);
        // close() returns false when the window refuses to close; the request comes out as
        // cancelRequested instead.
        QVERIFY(!m_window->close());
        QCOMPARE(cancel.count(), 1);
        QVERIFY(m_window->isVisible());
        // Pressed again while the download winds down, the close box asks again and the window
        // still stays.
        QVERIFY(!m_window->close());
        QCOMPARE(cancel.count(), 2);
        QVERIFY(m_window->isVisible());
        QVERIFY(m_messages.isEmpty());
    }

    void successClosesSilently()
    {
        const QSignalSpy cancel(m_window.data(), &gui::DownloadWindow::cancelRequested);
        m_window->setProgress(100);
        m_window->finish(true);
        QVERIFY(!m_window->isVisible());
        QVERIFY(m_messages.isEmpty());
        // Closing through finish() must not pass for a user's cancel, so the signal stays silent
        // here and in the failure test.
        QCOMPARE(cancel.count(), 0);
    }

    void failureIsReportedThenCloses()
    {
        const QSignalSpy cancel(m_window.data(), &gui::DownloadWindow::cancelRequested);
        m_window->finish(false);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.front().kind, gui::MessageKind::Message);
        QCOMPARE(m_messages.front().text, kFailure);
        // The observer took this value during the message, so it proves the order: the message
        // comes first and the window hides afterwards.
        QVERIFY(m_messages.front().windowVisible);
        QVERIFY(!m_window->isVisible());
        QCOMPARE(cancel.count(), 0);
    }

    void closeBoxAfterTheCancelClosesOnFinish()
    {
        const QSignalSpy cancel(m_window.data(), &gui::DownloadWindow::cancelRequested);
        QVERIFY(!m_window->close());
        // The refused close above has already sent one cancel request. finish(false) then reports
        // the failure and closes the window without a second request, so the count stays at 1.
        m_window->finish(false);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.front().text, kFailure);
        QVERIFY(!m_window->isVisible());
        QCOMPARE(cancel.count(), 1);
    }
};

// The include below must follow the class, because the generated code for a Q_OBJECT class in a
// .cpp file needs the full definition.
QTEST_MAIN(DownloadWindowTest)
#include "DownloadWindowTest.moc"
