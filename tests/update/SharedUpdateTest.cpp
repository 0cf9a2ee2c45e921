#include "update/SharedUpdate.h"

#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <vector>

using namespace std::chrono_literals;
using namespace update::service;

namespace {

std::chrono::steady_clock::time_point in(std::chrono::milliseconds wait)
{
    return std::chrono::steady_clock::now() + wait;
}

// Collects everything a caller hears until the end.
std::vector<Message> heardToTheEnd(update::SharedUpdate::Caller& caller)
{
    std::vector<Message> heard;
    while (const std::optional<Message> message = caller.next(in(10s))) {
        heard.push_back(*message);
        if (std::holds_alternative<Done>(*message) || std::holds_alternative<Failed>(*message))
            break;
    }
    return heard;
}

// A run that goes on step by step as the test lets it.
class SteppedRun
{
public:
    update::UpdateRun run()
    {
        return [this](const update::Tell& tell, const std::function<bool()>&) {
            ++m_runs;
            tell(VersionsChecked{"1", "2", "", false, true, {}, {}});
            for (int step = 1; step <= 3; ++step) {
                waitFor(step);
                tell(Progress{step * 100, 300});
            }
            waitFor(4);
            tell(Done{});
        };
    }

    void allow(int step)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_allowed = step;
        }
        m_changed.notify_all();
    }

    int runs() const { return m_runs; }

private:
    void waitFor(int step)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_allowed >= step; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_allowed = 0;
    std::atomic<int> m_runs = 0;
};

} // namespace

// The update service runs one update at a time, and every caller hears it at its own pace.
class SharedUpdateTest : public QObject
{
    Q_OBJECT
private slots:
    // Two callers at once share one run and hear all of it. A third caller who never reads holds
    // up neither them nor the run.
    void callersAtOnceShareOneRun()
    {
        SteppedRun stepped;
        update::SharedUpdate shared(stepped.run());
        // A failing check must not leave the run waiting for good.
        const auto release = qScopeGuard([&] { stepped.allow(4); });
        const auto first = shared.join();
        const auto second = shared.join();
        const auto silent = shared.join();
        stepped.allow(4);
        const std::vector<Message> heard = heardToTheEnd(*first);
        QVERIFY(!heard.empty());
        QVERIFY(std::holds_alternative<VersionsChecked>(heard.front()));
        QVERIFY(heard.back() == Message(Done{}));
        QVERIFY(heardToTheEnd(*second).back() == Message(Done{}));
        QCOMPARE(stepped.runs(), 1);
    }

    // A caller who reads slowly, or joins late, hears the latest progress, never an older one after
    // a newer one, and always hears the end.
    void slowCallerHearsTheLatestProgress()
    {
        SteppedRun stepped;
        update::SharedUpdate shared(stepped.run());
        // A failing check must not leave the run waiting for good.
        const auto release = qScopeGuard([&] { stepped.allow(4); });
        const auto early = shared.join();
        QVERIFY(early->next(in(10s)) == Message(VersionsChecked{"1", "2", "", false, true, {}, {}}));
        stepped.allow(1);
        QVERIFY(early->next(in(10s)) == Message(Progress{100, 300}));
        stepped.allow(3);
        // The run told 200 and 300 while the caller was not reading, so the caller hears 300,
        // perhaps after 200.
        std::optional<Message> latest;
        while (latest != Message(Progress{300, 300})) {
            latest = early->next(in(10s));
            QVERIFY(latest == Message(Progress{200, 300}) || latest == Message(Progress{300, 300}));
        }
        const auto late = shared.join();
        QVERIFY(late->next(in(10s)) == Message(VersionsChecked{"1", "2", "", false, true, {}, {}}));
        QVERIFY(late->next(in(10s)) == Message(Progress{300, 300}));
        QVERIFY(!late->next(in(100ms)));
        stepped.allow(4);
        QVERIFY(early->next(in(10s)) == Message(Done{}));
        QVERIFY(late->next(in(10s)) == Message(Done{}));
        QVERIFY(!late->next(in(0ms)));
        QCOMPARE(stepped.runs(), 1);
    }

    // Once a run has ended, the next caller starts another, which checks the versions again.
    void callerAfterTheEndStartsAnotherRun()
    {
        SteppedRun stepped;
        stepped.allow(4);
        update::SharedUpdate shared(stepped.run());
        QVERIFY(heardToTheEnd(*shared.join()).back() == Message(Done{}));
        QVERIFY(heardToTheEnd(*shared.join()).back() == Message(Done{}));
        QCOMPARE(stepped.runs(), 2);
    }

    void runThatEndsWithoutAnOutcomeFails_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("returns") << false;
        QTest::newRow("throws") << true;
    }

    void runThatEndsWithoutAnOutcomeFails()
    {
        QFETCH(bool, throws);
        update::SharedUpdate shared([throws](const update::Tell&, const std::function<bool()>&) {
            if (throws)
                throw std::runtime_error("out of memory");
        });
        const std::vector<Message> heard = heardToTheEnd(*shared.join());
        QCOMPARE(heard.size(), std::size_t(1));
        QVERIFY(std::holds_alternative<Failed>(heard.front()));
        if (throws)
            QCOMPARE(std::get<Failed>(heard.front()).reason, std::string("out of memory"));
    }
};

QTEST_GUILESS_MAIN(SharedUpdateTest)
#include "SharedUpdateTest.moc"
