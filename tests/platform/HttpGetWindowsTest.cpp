// Tests the update GET as the Windows build makes it (libcurl over Schannel and Winsock), against
// servers on the host's loopback that the test runner starts (tests/wine/run-qtest).
#include "HttpGetRows.h"
#include "support/HttpFetch.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

std::string baseUrl(const char* portVariable)
{
    return "http://127.0.0.1:" + qEnvironmentVariable(portVariable).toStdString();
}

// The runner's servers serve files of any size at full speed, the dripping peer at /drip, and an
// endless body at /endless.
bool runnerPlays(const http_rows::Peer& peer)
{
    using http_rows::Framing;
    // A row may pass only if urlOf can find a server for it. A sized peer with a drip passes only
    // when it equals kDripping, because urlOf serves other sized peers as plain files and the drip
    // would be lost.
    return (peer.framing == Framing::Sized && peer.drip.count() == 0) || peer == http_rows::kDripping ||
           peer == http_rows::Peer{Framing::Endless};
}

} // namespace

// The row-driven tests share one pattern: HttpGetRows.h supplies the peers, runnerPlays drops
// those the runner cannot stage, and urlOf turns the rest into an address. The tests also share
// one file under m_root, so they depend on running one after another.
class HttpGetWindowsTest : public QObject
{
    Q_OBJECT
    QDir m_root{qEnvironmentVariable("TEST_HTTP_ROOT")};

private slots:
    // Qt Test runs this once before the tests and runs none of them if it fails, so a start
    // without the runner ends here with a hint instead of a row of connection errors.
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("TEST_HTTP_PORT") && m_root.exists(), "run through tests/wine/run-qtest");
        QVERIFY(m_root.mkpath(QStringLiteral("quenlo")));
    }

    void fileArrivesByteForByte()
    {
        // 3 << 20 is 3145728 bytes, so the body should arrive in many pieces and the comparison
        // also covers their order and their joins.
        const std::string content = patterned(3 << 20);
        writeFile(m_root.filePath(QStringLiteral("quenlo/ExZelvora.exe")), QByteArray::fromStdString(content));
        // Starts at 0, which no correct total for this file can be, so the last check also fails
        // if progress is never reported.
        std::int64_t lastTotal = 0;
        const HttpOutcome outcome = fetch(baseUrl("TEST_HTTP_PORT") + "/quenlo/ExZelvora.exe", kTestTimeouts,
                                          [&lastTotal](std::int64_t, std::int64_t total) {
                                              lastTotal = total;
                                              return true;
                                          });
        QVERIFY2(!outcome.error, outcome.error.value_or("").c_str());
        QVERIFY(outcome.delivered == content);
        QCOMPARE(lastTotal, std::int64_t(content.size()));
    }

    void missingFileFails()
    {
        // No test here writes KVersionList.txt, and the 404 depends on it staying absent from the
        // served directory.
        const HttpOutcome outcome = fetch(baseUrl("TEST_HTTP_PORT") + "/quenlo/KVersionList.txt");
        // An unexpected success shows up as "no error" in the failure message, because value_or
        // fills in for the missing text.
        QCOMPARE(QString::fromStdString(outcome.error.value_or("no error")), QStringLiteral("HTTP 404"));
        QVERIFY(outcome.delivered.empty());
    }

    void refusedPortFails()
    {
        // Nothing listens on port 1 on a test machine.
        const HttpOutcome outcome = fetch("http://127.0.0.1:1/quenlo/KVersionList.txt");
        QVERIFY(outcome.error);
        QVERIFY(outcome.delivered.empty());
    }

    void silentServerFailsOnStall()
    {
        // A copy, so the one-second stall limit applies to this request only.
        platform::HttpTimeouts timeouts = kTestTimeouts;
        timeouts.stall = 1000ms;
        const HttpOutcome outcome = fetch(baseUrl("TEST_SILENT_PORT") + "/quenlo/KVersionList.txt", timeouts);
        // On an unexpected success value_or yields an empty string, which does not start with the
        // expected words, so the check fails as it should.
        QVERIFY2(outcome.error.value_or("").starts_with("No data received"), outcome.error.value_or("").c_str());
    }

    // The limits are checked in our transfer loop and in curl's, and here that happens over
    // Winsock.
    void bodySizeLimit_data() { http_rows::addBodySizeRows(runnerPlays); }
    void bodySizeLimit()
    {
        QFETCH(http_rows::Peer, peer);
        QFETCH(bool, succeeds);
        QFETCH(bool, nothingDelivered);
        // urlOf also writes the file that a sized row is served from, so the request must be built
        // before the fetch and anew for each row.
        platform::HttpRequest request{urlOf(peer), {}, kTestTimeouts, {}};
        request.limits.maxBodyBytes = http_rows::kBodyLimit;
        const HttpOutcome outcome = fetch(request);
        if (succeeds) {
            QVERIFY2(!outcome.error, outcome.error.value_or("").c_str());
            // patterned must give the same bytes for the same length, since urlOf called it
            // separately to write the file.
            QVERIFY(outcome.delivered == patterned(static_cast<std::size_t>(peer.bytes)));
        } else {
            QCOMPARE(QString::fromStdString(outcome.error.value_or("no error")),
                     QStringLiteral("Response body larger than 1048576 bytes"));
            // Part of the body may have been handed over before the limit was hit, but never more
            // than the limit itself. Rows with nothingDelivered are stricter and allow not even
            // the first byte.
            QVERIFY(outcome.delivered.size() <= std::size_t(http_rows::kBodyLimit));
            if (nothingDelivered)
                QCOMPARE(outcome.delivered.size(), std::size_t(0));
        }
    }

    void deadlineEndsTheTransfer_data() { http_rows::addDeadlineRows(runnerPlays); }
    // There is no success branch, so a row added for this test must describe a peer that is still
    // sending after 1500 ms.
    void deadlineEndsTheTransfer()
    {
        QFETCH(http_rows::Peer, peer);
        platform::HttpRequest request{urlOf(peer), {}, kTestTimeouts, {}};
        request.limits.deadline = 1500ms;
        const HttpOutcome outcome = fetch(request);
        QVERIFY2(outcome.error.value_or("").starts_with("Transfer took longer than 1500 ms"),
                 outcome.error.value_or("no error").c_str());
    }

    void lowSpeedFloor_data() { http_rows::addLowSpeedRows(runnerPlays); }
    void lowSpeedFloor()
    {
        QFETCH(http_rows::Peer, peer);
        QFETCH(bool, succeeds);
        platform::HttpRequest request{urlOf(peer), {}, kTestTimeouts, {}};
        // The floor and the window work as a pair, and both come from the header that also chose
        // the rows, so that each row's expected outcome fits them.
        request.limits.lowSpeedBytesPerSecond = http_rows::kLowSpeedFloor;
        request.limits.lowSpeedWindow = http_rows::kLowSpeedWindow;
        const HttpOutcome outcome = fetch(request);
        if (succeeds) {
            QVERIFY2(!outcome.error, outcome.error.value_or("").c_str());
            QVERIFY(outcome.delivered == patterned(static_cast<std::size_t>(peer.bytes)));
        } else {
            QVERIFY2(outcome.error.value_or("").starts_with("Operation too slow"),
                     outcome.error.value_or("no error").c_str());
        }
    }

private:
    // Where the runner's servers answer as the peer does. A body at full speed is a file laid out
    // for the request.
    std::string urlOf(const http_rows::Peer& peer) const
    {
        if (peer == http_rows::kDripping)
            return baseUrl("TEST_UNRULY_PORT") + "/drip";
        if (peer.framing == http_rows::Framing::Endless)
            return baseUrl("TEST_UNRULY_PORT") + "/endless";
        // Each call overwrites the same file, so an address is good only until the next call.
        // After a row of 10 bytes, a row of 20 would be served the old body if this write were
        // left out.
        writeFile(m_root.filePath(QStringLiteral("quenlo/ExZelvora.exe")),
                  QByteArray::fromStdString(patterned(static_cast<std::size_t>(peer.bytes))));
        return baseUrl("TEST_HTTP_PORT") + "/quenlo/ExZelvora.exe";
    }
};

QTEST_GUILESS_MAIN(HttpGetWindowsTest)
#include "HttpGetWindowsTest.moc"
