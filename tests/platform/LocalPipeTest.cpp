#include "platform/LocalPipe.h"
#include "core/Error.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

platform::Deadline in(std::chrono::milliseconds wait)
{
    return std::chrono::steady_clock::now() + wait;
}

// Reads everything until the other end closes, or what came before the deadline when it does not
// close.
std::string readToTheEnd(platform::PipeConnection& pipe)
{
    std::string all;
    while (const std::optional<std::string> bytes = pipe.read(4096, in(10s))) {
        if (bytes->empty())
            break;
        all += *bytes;
    }
    return all;
}

} // namespace

// Tests the local pipe as the update service and its callers use it, on this system's own pipes.
class LocalPipeTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_round = 0;

    QString pipeName() const { return testPipeName(m_dir, m_round); }

private slots:
    void init() { ++m_round; }

    // A caller that came and went before the server looked, as a probe does, is skipped or seen as
    // closed. It never stops the server, and the next caller is heard.
    void callersThatLeaveAtOnceAreSkipped()
    {
        platform::PipeServer server(pipeName());
        platform::connectToPipe(pipeName(), in(5s));
        auto callers = std::async(std::launch::async, [&] {
            platform::connectToPipe(pipeName(), in(5s));
            auto caller = platform::connectToPipe(pipeName(), in(5s));
            caller->write("hello", in(5s));
            return caller;
        });
        std::string heard;
        for (int i = 0; i < 3 && heard.empty(); ++i) {
            const auto connection = server.accept();
            QVERIFY(connection);
            heard = connection->read(16, in(5s)).value_or("");
        }
        QCOMPARE(heard, std::string("hello"));
        callers.get();
    }

    // What the server wrote before closing reaches a caller that reads only afterwards.
    void closingKeepsWhatTheCallerHasStillToRead()
    {
        platform::PipeServer server(pipeName());
        auto caller = std::async(std::launch::async, [&] { return platform::connectToPipe(pipeName(), in(5s)); });
        {
            const auto connection = server.accept();
            QVERIFY(connection);
            connection->write("first", in(5s));
            connection->write("last", in(5s));
        }
        const auto pipe = caller.get();
        QCOMPARE(readToTheEnd(*pipe), std::string("firstlast"));
    }

    void readWaitsUntilItsDeadline()
    {
        platform::PipeServer server(pipeName());
        auto caller = std::async(std::launch::async, [&] { return platform::connectToPipe(pipeName(), in(5s)); });
        const auto connection = server.accept();
        const auto pipe = caller.get();
        QVERIFY(!pipe->read(16, in(100ms)));
        QVERIFY(!connection->read(16, in(100ms)));
    }

    void stopEndsTheWaitForACaller()
    {
        platform::PipeServer server(pipeName());
        auto accepted = std::async(std::launch::async, [&] { return server.accept(); });
        std::this_thread::sleep_for(100ms);
        server.stop();
        QCOMPARE(accepted.wait_for(5s), std::future_status::ready);
        QVERIFY(!accepted.get());
    }

    void nobodyServing() { QVERIFY_THROWS_EXCEPTION(core::Error, platform::connectToPipe(pipeName(), in(1s))); }
};

QTEST_GUILESS_MAIN(LocalPipeTest)
#include "LocalPipeTest.moc"
