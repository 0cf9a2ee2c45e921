#include "app/Background.h"
#include "platform/Patience.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using app::Background;
using app::Outcome;

// Tests how the launcher runs its network, database and file work. Outcomes arrive on the
// window's thread, file work runs in order, one stop reaches all work, and the exit does not wait
// for any peer.
class BackgroundTest : public QObject
{
    Q_OBJECT
private slots:
    void outcomeComesBackOnTheReceiversThread_data()
    {
        QTest::addColumn<bool>("inTurn");
        QTest::newRow("pool") << false;
        QTest::newRow("in turn") << true;
    }

    void outcomeComesBackOnTheReceiversThread()
    {
        QFETCH(bool, inTurn);
        Background background(this);
        QThread* workedOn = nullptr;
        QThread* toldOn = nullptr;
        std::optional<Outcome<int>> told;
        std::function<int()> work = [&] {
            workedOn = QThread::currentThread();
            return 42;
        };
        std::function<void(const Outcome<int>&)> done = [&](const Outcome<int>& outcome) {
            toldOn = QThread::currentThread();
            told = outcome;
        };
        if (inTurn)
            background.runInTurn(work, done);
        else
            background.run(work, done);
        QTRY_VERIFY(told.has_value());
        QVERIFY(told->succeeded());
        QCOMPARE(told->value(), 42);
        QVERIFY(workedOn != thread());
        QCOMPARE(toldOn, thread());
    }

    void failureKeepsItsCause()
    {
        Background background(this);
        std::optional<Outcome<void>> told;
        background.run<void>([] { throw core::Error("Cannot write x", "No space left on device"); },
                             [&](const Outcome<void>& outcome) { told = outcome; });
        QTRY_VERIFY(told.has_value());
        QVERIFY(!told->succeeded());
        QCOMPARE(std::string(told->failure().what()), std::string("Cannot write x"));
        QCOMPARE(told->failure().cause(), std::string("No space left on device"));
    }

    // The settings file is written in the order the fields were left.
    void workInTurnRunsInOrderOneAtATime()
    {
        Background background(this);
        std::vector<int> order;
        std::atomic<int> running = 0;
        std::atomic<bool> overlapped = false;
        for (int i = 0; i < 20; ++i)
            background.runInTurn<void>(
                [&, i] {
                    overlapped = overlapped || ++running > 1;
                    QThread::msleep(1);
                    order.push_back(i);
                    --running;
                },
                [](const Outcome<void>&) {});
        QVERIFY(background.waitForWorkInTurn(std::chrono::steady_clock::now() + 10s));
        QVERIFY(!overlapped);
        QCOMPARE(order.size(), std::size_t(20));
        QVERIFY(std::is_sorted(order.begin(), order.end()));
    }

    // A version check and a log-in run at the same time, and neither waits for the other.
    void poolRunsWorkAtOnce()
    {
        Background background(this);
        std::atomic<int> running = 0;
        std::vector<bool> sawTheOther;
        for (int i = 0; i < 2; ++i)
            background.run<bool>(
                [&running] {
                    ++running;
                    const auto deadline = std::chrono::steady_clock::now() + 10s;
                    while (running < 2 && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(1ms);
                    return running == 2;
                },
                [&](const Outcome<bool>& outcome) { sawTheOther.push_back(outcome.value()); });
        QTRY_COMPARE(sawTheOther.size(), std::size_t(2));
        QCOMPARE(sawTheOther, (std::vector<bool>{true, true}));
    }

    // One stop reaches every piece of work, but work already asked to run in turn still runs.
    void stopReachesWorkAndWorkInTurnStillRuns()
    {
        Background background(this);
        std::atomic<bool> waitingSawStop = false;
        std::promise<void> started;
        background.run<void>(
            [&, stop = background.stopToken()] {
                started.set_value();
                while (!stop.stop_requested())
                    std::this_thread::sleep_for(1ms);
                waitingSawStop = true;
            },
            [](const Outcome<void>&) {});
        started.get_future().wait();
        background.stop();
        bool stored = false;
        background.runInTurn<void>([&] { stored = true; }, [](const Outcome<void>&) {});
        QVERIFY(background.waitForWorkInTurn(std::chrono::steady_clock::now() + 10s));
        QVERIFY(stored);
        QTRY_VERIFY(waitingSawStop);
    }

    // Leaving joins every thread whose work has ended and waits out the patience for the others.
    // A peer that never answers holds up the exit for that long and no longer.
    void exitWaitsThePatienceAndNoLonger_data()
    {
        QTest::addColumn<bool>("stuck"); // True when the work ignores the stop.
        QTest::newRow("work that stops") << false;
        QTest::newRow("work a peer holds") << true;
    }

    void exitWaitsThePatienceAndNoLonger()
    {
        QFETCH(bool, stuck);
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        bool told = false;
        QElapsedTimer clock;
        {
            Background background(this, 300ms);
            std::promise<void> started;
            background.run<void>(
                [&started, release, ended, stuck, stop = background.stopToken()] {
                    started.set_value();
                    while (!*release && (stuck || !stop.stop_requested()))
                        std::this_thread::sleep_for(1ms);
                    *ended = true;
                },
                [&](const Outcome<void>&) { told = true; });
            started.get_future().wait();
            clock.start();
        }
        const qint64 waited = clock.elapsed();
        // Work that stopped has been joined. Work that did not is left behind after the whole
        // patience.
        QCOMPARE(bool(*ended), !stuck);
        if (stuck)
            QVERIFY2(waited >= 300, qPrintable(QString::number(waited)));
        // The stuck thread ends once its peer lets go, and its outcome reaches nobody.
        *release = true;
        QTRY_VERIFY(*ended);
        QTest::qWait(50);
        QVERIFY(!told);
    }

    // However many kinds of work still run at the exit, it waits one patience after the stop in
    // total. File work that waits for a holder gives up by then, work queued in turn behind it
    // is dropped, and work on a peer that never answers is left behind.
    void exitHasOneBound()
    {
        constexpr auto kPatience = 1s;
        auto release = std::make_shared<std::atomic<bool>>(false);
        std::atomic<bool> fileWorkGaveUp = false;
        QElapsedTimer clock;
        {
            Background background(this, kPatience);
            std::promise<void> waiting;
            std::promise<void> asking;
            background.runInTurn<void>(
                [&, beforeExit = background.beforeExit()] {
                    platform::Patience patience(30s, beforeExit);
                    waiting.set_value();
                    while (patience.pause()) {
                    }
                    fileWorkGaveUp = true;
                },
                [](const Outcome<void>&) {});
            background.runInTurn<void>([] { std::this_thread::sleep_for(30s); }, [](const Outcome<void>&) {});
            background.run<void>(
                [&asking, release] {
                    asking.set_value();
                    while (!*release)
                        std::this_thread::sleep_for(1ms);
                },
                [](const Outcome<void>&) {});
            waiting.get_future().wait();
            asking.get_future().wait();
            clock.start();
            background.stop();
            background.waitForWorkInTurn(background.exitDeadline());
        }
        const qint64 waited = clock.elapsed();
        QVERIFY(fileWorkGaveUp);
        QVERIFY2(waited >= 900 && waited < 1500, qPrintable(QString::number(waited)));
        *release = true;
    }
};

QTEST_GUILESS_MAIN(BackgroundTest)
#include "BackgroundTest.moc"
