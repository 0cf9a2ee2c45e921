// The update GET as the Windows build makes it (libcurl over Schannel and Winsock), against
// servers on the host's loopback that the test runner starts (tests/wine/run-qtest).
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

} // namespace

class HttpGetWindowsTest : public QObject
{
    Q_OBJECT
    QDir m_root{qEnvironmentVariable("TEST_HTTP_ROOT")};

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("TEST_HTTP_PORT") && m_root.exists(), "run through tests/wine/run-qtest");
        QVERIFY(m_root.mkpath(QStringLiteral("quenlo")));
    }

    void fileArrivesByteForByte()
    {
        const std::string content = patterned(3 << 20);
        writeFile(m_root.filePath(QStringLiteral("quenlo/ExZelvora.exe")), QByteArray::fromStdString(content));
        std::int64_t lastTotal = 0;
        const HttpOutcome outcome = fetch(baseUrl("TEST_HTTP_PORT") + "/quenlo/ExZelvora.exe", {},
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
        const HttpOutcome outcome = fetch(baseUrl("TEST_HTTP_PORT") + "/quenlo/KVersionList.txt");
        QCOMPARE(QString::fromStdString(outcome.error.value_or("no error")), QStringLiteral("HTTP 404"));
        QVERIFY(outcome.delivered.empty());
    }

    void refusedPortFails()
    {
        // Port 1 is nobody's on a test machine.
        const HttpOutcome outcome = fetch("http://127.0.0.1:1/quenlo/KVersionList.txt");
        QVERIFY(outcome.error);
        QVERIFY(outcome.delivered.empty());
    }

    void silentServerFailsOnStall()
    {
        platform::HttpTimeouts timeouts;
        timeouts.stall = 1000ms;
        const HttpOutcome outcome = fetch(baseUrl("TEST_SILENT_PORT") + "/quenlo/KVersionList.txt", timeouts);
        QVERIFY2(outcome.error.value_or("").starts_with("No data received"), outcome.error.value_or("").c_str());
    }

    // The limits are checked in our transfer loop and in curl's, here over Winsock.
    void bodySizeLimit_data()
    {
        QTest::addColumn<QString>("path"); // on the unruly server when it does not start with /quenlo/
        QTest::addColumn<int>("fileBytes");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("exactly the limit") << "/quenlo/KVersionList.txt" << 1048576 << true;
        QTest::newRow("Content-Length one over") << "/quenlo/KVersionList.txt" << 1048577 << false;
        QTest::newRow("endless") << "/endless" << 0 << false;
    }
    void bodySizeLimit()
    {
        QFETCH(QString, path);
        QFETCH(int, fileBytes);
        QFETCH(bool, succeeds);
        const std::string content = patterned(static_cast<std::size_t>(fileBytes));
        std::string url = baseUrl("TEST_UNRULY_PORT") + path.toStdString();
        if (path.startsWith(QStringLiteral("/quenlo/"))) {
            writeFile(m_root.filePath(path.mid(1)), QByteArray::fromStdString(content));
            url = baseUrl("TEST_HTTP_PORT") + path.toStdString();
        }
        platform::HttpRequest request{url, {}, {}, {}};
        request.limits.maxBodyBytes = 1048576;
        const HttpOutcome outcome = fetch(request);
        if (succeeds) {
            QVERIFY2(!outcome.error, outcome.error.value_or("").c_str());
            QVERIFY(outcome.delivered == content);
        } else {
            QCOMPARE(QString::fromStdString(outcome.error.value_or("no error")),
                     QStringLiteral("Response body larger than 1048576 bytes"));
            QVERIFY(outcome.delivered.size() <= 1048576);
        }
    }

    void slowPeerIsCutOff_data()
    {
        QTest::addColumn<int>("deadlineMs"); // 0: none
        QTest::addColumn<int>("floor");      // bytes per second over 1 s; 0: none
        QTest::addColumn<QString>("error");  // how it begins
        QTest::newRow("deadline") << 1500 << 0 << "Transfer took longer than 1500 ms";
        QTest::newRow("speed floor") << 0 << 100 << "Operation too slow";
    }
    void slowPeerIsCutOff()
    {
        QFETCH(int, deadlineMs);
        QFETCH(int, floor);
        QFETCH(QString, error);
        platform::HttpRequest request{baseUrl("TEST_UNRULY_PORT") + "/drip", {}, {}, {}};
        request.limits.deadline = std::chrono::milliseconds(deadlineMs);
        request.limits.lowSpeedBytesPerSecond = floor;
        request.limits.lowSpeedWindow = 1s;
        const HttpOutcome outcome = fetch(request);
        QVERIFY2(QString::fromStdString(outcome.error.value_or("")).startsWith(error),
                 outcome.error.value_or("no error").c_str());
    }
};

QTEST_GUILESS_MAIN(HttpGetWindowsTest)
#include "HttpGetWindowsTest.moc"
