#include "platform/HttpGet.h"
#include "HttpGetRows.h"
#include "core/Error.h"
#include "servers/http/HttpTestServer.h"
#include "servers/http/PythonHttpServer.h"
#include "support/HttpFetch.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testservers::HttpReply;
using testservers::HttpTestServer;

namespace {

// The header lines sent to the update server, and how they look on the wire after Host.
const std::vector<std::string> kUpdateHeaders = {"Accept: text/html, */*", "Accept-Encoding: identity",
                                                 "User-Agent: Mozilla/3.0 (compatible; Indy Library)"};
const std::string kUpdateHeadersOnTheWire = "Accept: text/html, */*\r\n"
                                            "Accept-Encoding: identity\r\n"
                                            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                            "\r\n";

HttpOutcome fetchAsUpdate(const std::string& url)
{
    return fetch(platform::HttpRequest{url, kUpdateHeaders, kTestTimeouts, {}});
}

HttpOutcome fetchWithLimits(const std::string& url, const platform::HttpLimits& limits)
{
    return fetch(platform::HttpRequest{url, {}, kTestTimeouts, limits});
}

// A listener whose accept queue is full. Further SYNs are dropped, so a connect hangs.
class FullListener final
{
public:
    FullListener()
    {
        m_listener = makeSocket();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 0) != 0)
            throw std::system_error(errno, std::generic_category(), "bind/listen");
        socklen_t length = sizeof address;
        if (::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::system_error(errno, std::generic_category(), "getsockname");
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            const int filler = makeSocket();
            m_fillers.push_back(filler);
            if (::fcntl(filler, F_SETFL, O_NONBLOCK) != 0)
                throw std::system_error(errno, std::generic_category(), "fcntl");
            // A connect that is in progress or done takes a place in the queue either way.
            if (::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                errno != EINPROGRESS)
                throw std::system_error(errno, std::generic_category(), "connect");
        }
    }
    ~FullListener()
    {
        for (const int fd : m_fillers)
            ::close(fd);
        ::close(m_listener);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    std::uint16_t port() const { return m_port; }

private:
    static int makeSocket()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), "socket");
        return fd;
    }
    int m_listener = -1;
    std::vector<int> m_fillers;
    std::uint16_t m_port = 0;
};

// The body that a peer sends, peer.bytes long, or empty when it sends none.
std::string sentBody(const http_rows::Peer& peer)
{
    using http_rows::Framing;
    const bool sends =
        peer.framing == Framing::Sized || peer.framing == Framing::CloseDelimited || peer.framing == Framing::Chunked;
    return sends ? patterned(static_cast<std::size_t>(peer.bytes)) : std::string();
}

// A peer of the shared rows on loopback. It is either our server answering as the peer does, or a
// listener that never accepts.
class PlayedPeer final
{
public:
    explicit PlayedPeer(const http_rows::Peer& peer)
    {
        using http_rows::Framing;
        const std::string path = "/quenlo/KVersionList.txt";
        const std::string body = sentBody(peer);
        m_url = m_server.url(path);
        m_server.setDripInterval(peer.drip);
        switch (peer.framing) {
        case Framing::Sized:
            m_server.serveBody(path, body);
            break;
        case Framing::SizeOnly:
            m_server.serveReply(path, {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(peer.bytes) + "\r\n\r\n",
                                       HttpReply::Then::StaySilent});
            break;
        case Framing::CloseDelimited:
            m_server.serveReply(path, {"HTTP/1.1 200 OK\r\n\r\n" + body});
            break;
        case Framing::Chunked: {
            const std::string half = body.substr(0, body.size() / 2);
            const std::string rest = body.substr(half.size());
            m_server.serveReply(path, {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(half.size()) +
                                       "\r\n" + half + "\r\n" + hex(rest.size()) + "\r\n" + rest + "\r\n0\r\n\r\n"});
            break;
        }
        case Framing::Endless:
            m_server.serveEndless(path);
            break;
        case Framing::NeverAccepted:
            m_listener.emplace();
            m_url = "http://127.0.0.1:" + std::to_string(m_listener->port()) + path;
            break;
        }
    }

    const std::string& url() const { return m_url; }

private:
    static std::string hex(std::size_t size) { return QByteArray::number(qulonglong(size), 16).toStdString(); }

    HttpTestServer m_server;
    std::optional<FullListener> m_listener;
    std::string m_url;
};

} // namespace

class HttpGetTest final : public QObject
{
    Q_OBJECT

private slots:
    void requestIsExactlyTheFourHeaders_data();
    void requestIsExactlyTheFourHeaders();
    void hostWithoutPortOnPort80();
    void requestCarriesExactlyTheCallersHeaders_data();
    void requestCarriesExactlyTheCallersHeaders();
    void malformedHeaderFailsBeforeConnecting_data();
    void malformedHeaderFailsBeforeConnecting();
    void responses_data();
    void responses();
    void proxyVariablesAreIgnored();
    void refusedPortFails();
    void connectTimeoutFails();
    void httpsAgainstPlainServerFails();
    void malformedUrlFailsBeforeConnecting_data();
    void malformedUrlFailsBeforeConnecting();
    void largeBodyArrivesWholeAndInOrder();
    void progressSeesTotalWhenLengthIsKnown();
    void progressSeesUnknownTotalForChunkedBody();
    void progressFalseAborts();
    void sinkErrorFailsTheTransfer();
    void bodyCheckSeesTheAnnouncedSizeFirst_data();
    void bodyCheckSeesTheAnnouncedSizeFirst();
    void headTellsValidatorsAndRange_data();
    void headTellsValidatorsAndRange();
    void servedFileCountsRequests();
    void silentServerFailsOnStall();
    void slowServerStillSucceeds();
    void routeStallingMidBodyFails();
    void pythonServerFileArrivesByteForByte();
    void pythonServerMissingFileFails();
    void httpsWithUntrustedCertificateFails();
    void bodySizeLimit_data();
    void bodySizeLimit();
    void deadlineEndsTheTransfer_data();
    void deadlineEndsTheTransfer();
    void lowSpeedFloor_data();
    void lowSpeedFloor();
    void transfersOnWorkerThreads();
};

void HttpGetTest::requestIsExactlyTheFourHeaders_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("requestTarget");

    QTest::newRow("plain path") << "127.0.0.1"
                                << "/quenlo/KVersionList.txt"
                                << "/quenlo/KVersionList.txt";
    QTest::newRow("dot segments and escapes as written") << "127.0.0.1"
                                                         << "/quenlo/./a/../ExZelvora.exe?v=1%20x"
                                                         << "/quenlo/./a/../ExZelvora.exe?v=1%20x";
    QTest::newRow("fragment stays home") << "127.0.0.1"
                                         << "/quenlo/x.txt#part"
                                         << "/quenlo/x.txt";
    QTest::newRow("host name as written") << "localhost"
                                          << "/quenlo/KVersionList.txt"
                                          << "/quenlo/KVersionList.txt";
}

void HttpGetTest::requestIsExactlyTheFourHeaders()
{
    QFETCH(QString, host);
    QFETCH(QString, path);
    QFETCH(QString, requestTarget);

    HttpTestServer server;
    server.queueReply({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    const std::string url = "http://" + host.toStdString() + ":" + std::to_string(server.port()) + path.toStdString();
    const HttpOutcome outcome = fetchAsUpdate(url);
    QVERIFY2(!outcome.error, outcome.error.value_or("").c_str());

    const std::vector<std::string> requests = server.requests();
    QCOMPARE(requests.size(), std::size_t(1));
    const std::string expected = "GET " + requestTarget.toStdString() + " HTTP/1.1\r\nHost: " + host.toStdString() +
                                 ":" + std::to_string(server.port()) + "\r\n" + kUpdateHeadersOnTheWire;
    QCOMPARE(QByteArray::fromStdString(requests.front()), QByteArray::fromStdString(expected));
}

void HttpGetTest::hostWithoutPortOnPort80()
{
    std::optional<HttpTestServer> server;
    try {
        server.emplace(std::uint16_t(80));
    } catch (const std::system_error& error) {
        QSKIP(qPrintable(QStringLiteral("cannot listen on 127.0.0.1:80 here: %1").arg(error.what())));
    }
    server->queueReply({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    server->queueReply({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    QVERIFY(!fetchAsUpdate("http://127.0.0.1/quenlo/KVersionList.txt").error);
    QVERIFY(!fetchAsUpdate("http://127.0.0.1:80/quenlo/KVersionList.txt").error);

    const std::string expected =
        "GET /quenlo/KVersionList.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kUpdateHeadersOnTheWire;
    const std::vector<std::string> requests = server->requests();
    QCOMPARE(requests.size(), std::size_t(2));
    QCOMPARE(QByteArray::fromStdString(requests[0]), QByteArray::fromStdString(expected));
    QCOMPARE(QByteArray::fromStdString(requests[1]), QByteArray::fromStdString(expected));
}

void HttpGetTest::requestCarriesExactlyTheCallersHeaders_data()
{
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QByteArray>("afterHost");

    QTest::newRow("none, not even curl's Accept") << QStringList{} << QByteArray("\r\n");
    QTest::newRow("the update server's three") << QStringList{"Accept: text/html, */*", "Accept-Encoding: identity",
                                                              "User-Agent: Mozilla/3.0 (compatible; Indy Library)"}
                                               << QByteArray::fromStdString(kUpdateHeadersOnTheWire);
    QTest::newRow("the caller's Accept instead of curl's")
        << QStringList{"Accept: */*"} << QByteArray("Accept: */*\r\n\r\n");
    QTest::newRow("Accept-Encoding is not Accept")
        << QStringList{"Accept-Encoding: identity"} << QByteArray("Accept-Encoding: identity\r\n\r\n");
    QTest::newRow("in the order given") << QStringList{"User-Agent: x/1", "X-Trace: 7", "Accept: a/b"}
                                        << QByteArray("User-Agent: x/1\r\nX-Trace: 7\r\nAccept: a/b\r\n\r\n");
}

void HttpGetTest::requestCarriesExactlyTheCallersHeaders()
{
    QFETCH(QStringList, headers);
    QFETCH(QByteArray, afterHost);

    HttpTestServer server;
    server.serveBody("/quenlo/KVersionList.txt", "1.0.0.3");
    platform::HttpRequest request{server.url("/quenlo/KVersionList.txt"), {}, kTestTimeouts, {}};
    for (const QString& line : headers)
        request.headers.push_back(line.toStdString());
    const HttpOutcome outcome = fetch(request);
    QVERIFY2(!outcome.error, outcome.error.value_or("").c_str());

    const std::vector<std::string> requests = server.requests();
    QCOMPARE(requests.size(), std::size_t(1));
    const QByteArray expected =
        "GET /quenlo/KVersionList.txt HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n" +
        afterHost;
    QCOMPARE(QByteArray::fromStdString(requests.front()), expected);
}

void HttpGetTest::malformedHeaderFailsBeforeConnecting_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("no colon") << "X-Trace 7";
    QTest::newRow("no name") << ": 7";
    QTest::newRow("no value, which curl reads as dropping a header") << "Accept:";
    QTest::newRow("blank value") << "X-Trace:  ";
    QTest::newRow("blank in the name") << "X Trace: 7";
    QTest::newRow("second line smuggled in") << "X-Trace: 7\r\nX-Injected: 1";
    QTest::newRow("Host, which comes from the URL") << "host: elsewhere";
}

void HttpGetTest::malformedHeaderFailsBeforeConnecting()
{
    QFETCH(QString, line);
    HttpTestServer server;
    server.serveBody("/quenlo/KVersionList.txt", "1.0.0.3");
    const HttpOutcome outcome =
        fetch(platform::HttpRequest{server.url("/quenlo/KVersionList.txt"), {line.toStdString()}, kTestTimeouts, {}});
    QVERIFY(outcome.error);
    QVERIFY2(outcome.error->ends_with(line.toStdString()), outcome.error->c_str());
    QVERIFY(server.requests().empty());
}

void HttpGetTest::responses_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("staySilent");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QByteArray>("delivered");

    const QByteArray none;
    QTest::newRow("100 then 200") << QByteArray("HTTP/1.1 100 Continue\r\n\r\n"
                                                "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n1.0.0.3")
                                  << false << true << QByteArray("1.0.0.3");
    QTest::newRow("Content-Length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n1.0.0.3\r\n") << false
                                    << true << QByteArray("1.0.0.3\r\n");
    QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "5\r\n1.0.0\r\n4\r\n.3\r\n\r\n0\r\n\r\n")
                             << false << true << QByteArray("1.0.0.3\r\n");
    QTest::newRow("chunked with trailer") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                        "3\r\nabc\r\n0\r\nX-Check: 1\r\n\r\n")
                                          << false << true << QByteArray("abc");
    // Trailers that never end would be kept line by line, a few times their size in memory.
    QByteArray trailers;
    while (trailers.size() < 64 * 1024)
        trailers += "X-Pad: " + QByteArray(100, 'x') + "\r\n";
    QTest::newRow("a flood of trailers")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n") + trailers + "\r\n"
        << false << false << QByteArray("abc");
    QTest::newRow("close-delimited") << QByteArray("HTTP/1.1 200 OK\r\n\r\nuntil the end") << false << true
                                     << QByteArray("until the end");
    QTest::newRow("HTTP/1.0 close-delimited")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\nold server") << false << true << QByteArray("old server");
    QTest::newRow("201 is a success") << QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx") << false
                                      << true << QByteArray("x");
    QTest::newRow("204 has no body") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << true << none;
    QTest::newRow("gzip stored as received")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n") +
               QByteArray("\x1f\x8b\x08\x00", 4)
        << false << true << QByteArray("\x1f\x8b\x08\x00", 4);
    QTest::newRow("empty body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << false << true << none;

    QTest::newRow("301 with Location")
        << QByteArray("HTTP/1.1 301 Moved Permanently\r\nLocation: /elsewhere\r\nContent-Length: 5\r\n\r\nmoved")
        << false << false << none;
    QTest::newRow("302 with Location") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n")
                                       << false << false << none;
    QTest::newRow("307 with Location")
        << QByteArray("HTTP/1.1 307 Temporary Redirect\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n") << false << false
        << none;
    QTest::newRow("200 with Location")
        << QByteArray("HTTP/1.1 200 OK\r\nlocation: http://127.0.0.1/other\r\nContent-Length: 4\r\n\r\nbody") << false
        << false << none;
    QTest::newRow("304") << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\n") << false << false << none;
    QTest::newRow("401") << QByteArray("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                                       "Content-Length: 6\r\n\r\ndenied")
                         << false << false << none;
    QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found") << false << false
                         << none;
    QTest::newRow("500") << QByteArray("HTTP/1.1 500 Internal Server Error\r\n\r\nclose-delimited error") << false
                         << false << none;
    QTest::newRow("cut-short Content-Length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n1.0.0") << false << false << QByteArray("1.0.0");
    QTest::newRow("broken chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                     "zz\r\nhello\r\n0\r\n\r\n")
                                       << false << false << none;
    QTest::newRow("chunked body cut short") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                          "5\r\nhello\r\n9\r\npart")
                                            << false << false << QByteArray("hellopart");
    QTest::newRow("close before the status line") << none << false << false << none;
    QTest::newRow("close after the status line") << QByteArray("HTTP/1.1 200 OK\r\n") << false << false << none;
    QTest::newRow("close inside the headers")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n") << false << false << none;
    QTest::newRow("close inside the status line") << QByteArray("HTTP/1.1 20") << false << false << none;
    QTest::newRow("close after 100") << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << false << false << none;
    QTest::newRow("not HTTP at all") << QByteArray("1.0.0.3\r\n") << false << false << none;
    QTest::newRow("silent server") << none << true << false << none;
    QTest::newRow("silent in the middle of the body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n1.0.0") << true << false << QByteArray("1.0.0");
}

void HttpGetTest::responses()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, staySilent);
    QFETCH(bool, succeeds);
    QFETCH(QByteArray, delivered);

    HttpTestServer server;
    server.queueReply({reply.toStdString(), staySilent ? HttpReply::Then::StaySilent : HttpReply::Then::Close});
    platform::HttpTimeouts timeouts = kTestTimeouts;
    // The stall time-out is short only where the server goes quiet. Elsewhere it must never matter.
    timeouts.stall = staySilent ? 1000ms : 60000ms;
    const HttpOutcome outcome = fetch(server.url("/quenlo/KVersionList.txt"), timeouts);

    QCOMPARE(!outcome.error.has_value(), succeeds);
    QCOMPARE(QByteArray::fromStdString(outcome.delivered), delivered);
    QCOMPARE(server.requests().size(), std::size_t(1));
}

void HttpGetTest::proxyVariablesAreIgnored()
{
    HttpTestServer server;
    server.serveBody("/quenlo/KVersionList.txt", "1.0.0.3");
    HttpTestServer proxy;
    proxy.queueReply({"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied"});
    const QByteArray proxyUrl = QByteArray::fromStdString(proxy.url(""));
    const QList<const char*> names{"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names)
        qputenv(name, proxyUrl);
    const HttpOutcome outcome = fetch(server.url("/quenlo/KVersionList.txt"));
    for (const char* name : names)
        qunsetenv(name);

    QVERIFY(!outcome.error);
    QCOMPARE(QByteArray::fromStdString(outcome.delivered), QByteArray("1.0.0.3"));
    QVERIFY(proxy.requests().empty());
}

void HttpGetTest::refusedPortFails()
{
    const HttpOutcome outcome = fetch("http://127.0.0.1:" + std::to_string(testservers::refusedPort()) + "/quenlo/x");
    QVERIFY(outcome.error);
    QVERIFY(outcome.delivered.empty());
}

void HttpGetTest::connectTimeoutFails()
{
    const FullListener listener;
    platform::HttpTimeouts timeouts = kTestTimeouts;
    timeouts.connect = 500ms;
    const HttpOutcome outcome = fetch("http://127.0.0.1:" + std::to_string(listener.port()) + "/quenlo/x", timeouts);
    QVERIFY(outcome.error);
    QVERIFY2(QString::fromStdString(*outcome.error).contains(QStringLiteral("timeout"), Qt::CaseInsensitive),
             outcome.error->c_str());
}

void HttpGetTest::httpsAgainstPlainServerFails()
{
    HttpTestServer server;
    server.queueReply({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    std::string url = server.url("/quenlo/x");
    url.replace(0, 4, "https");
    // Our server waits for a request head that a TLS hello never completes, so the handshake fails
    // on the connect time-out, which is kept short here.
    platform::HttpTimeouts timeouts = kTestTimeouts;
    timeouts.connect = 1000ms;
    const HttpOutcome outcome = fetch(url, timeouts);
    QVERIFY(outcome.error);
    QVERIFY(outcome.delivered.empty());
}

void HttpGetTest::malformedUrlFailsBeforeConnecting_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("other scheme") << "ftp://127.0.0.1/quenlo/x";
    QTest::newRow("no host") << "http:///quenlo/x";
    QTest::newRow("port out of range") << "http://127.0.0.1:65536/quenlo/x";
    QTest::newRow("port not a number") << "http://127.0.0.1:8o/quenlo/x";
    QTest::newRow("credentials") << "http://user:secret@127.0.0.1/quenlo/x";
    QTest::newRow("blank in path") << "http://127.0.0.1/quenlo/a b";
    QTest::newRow("line break in path") << "http://127.0.0.1/quenlo/a\r\nX-Injected: 1";
}

void HttpGetTest::malformedUrlFailsBeforeConnecting()
{
    QFETCH(QString, url);
    const HttpOutcome outcome = fetch(url.toStdString());
    QVERIFY(outcome.error);
}

void HttpGetTest::largeBodyArrivesWholeAndInOrder()
{
    const std::string body = patterned(24 * 1024 * 1024 + 7);
    HttpTestServer server;
    server.serveBody("/quenlo/ExZelvora.exe", body);
    std::string received;
    std::size_t chunks = 0;
    platform::httpGet({server.url("/quenlo/ExZelvora.exe"), {}, kTestTimeouts, {}}, [&](std::string_view chunk) {
        received.append(chunk);
        ++chunks;
    });
    QVERIFY(chunks > 1);
    QCOMPARE(received.size(), body.size());
    QVERIFY(received == body);
}

void HttpGetTest::progressSeesTotalWhenLengthIsKnown()
{
    const std::string body = patterned(4 * 1024 * 1024);
    HttpTestServer server;
    server.serveBody("/quenlo/ExZelvora.exe", body);
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    const HttpOutcome outcome =
        fetch(server.url("/quenlo/ExZelvora.exe"), kTestTimeouts, [&](std::int64_t received, std::int64_t total) {
            calls.emplace_back(received, total);
            return true;
        });
    QVERIFY(!outcome.error);
    QVERIFY(!calls.empty());
    const auto size = static_cast<std::int64_t>(body.size());
    QCOMPARE(calls.back().first, size);
    QCOMPARE(calls.back().second, size);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        QVERIFY(calls[i].second == -1 || calls[i].second == size);
        QVERIFY(calls[i].first <= size);
        if (i > 0)
            QVERIFY(calls[i].first >= calls[i - 1].first);
    }
}

void HttpGetTest::progressSeesUnknownTotalForChunkedBody()
{
    HttpTestServer server;
    server.queueReply({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"});
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    const HttpOutcome outcome =
        fetch(server.url("/quenlo/x"), kTestTimeouts, [&](std::int64_t received, std::int64_t total) {
            calls.emplace_back(received, total);
            return true;
        });
    QVERIFY(!outcome.error);
    QVERIFY(!calls.empty());
    QCOMPARE(calls.back().first, std::int64_t(3));
    QCOMPARE(calls.back().second, std::int64_t(-1));
}

void HttpGetTest::progressFalseAborts()
{
    HttpTestServer server;
    server.queueReply({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst", HttpReply::Then::StaySilent});
    int calls = 0;
    const HttpOutcome outcome = fetch(server.url("/quenlo/x"), kTestTimeouts, [&](std::int64_t, std::int64_t) {
        ++calls;
        return false;
    });
    QVERIFY(outcome.error);
    QCOMPARE(calls, 1);
}

void HttpGetTest::sinkErrorFailsTheTransfer()
{
    HttpTestServer server;
    server.serveBody("/quenlo/x", patterned(1024 * 1024));
    std::optional<std::string> error;
    try {
        platform::httpGet({server.url("/quenlo/x"), {}, kTestTimeouts, {}},
                          [](std::string_view) { throw core::Error("disk full"); });
    } catch (const core::Error& thrown) {
        error = thrown.what();
    }
    QCOMPARE(QString::fromStdString(error.value_or("no error")), QStringLiteral("disk full"));
}

void HttpGetTest::bodyCheckSeesTheAnnouncedSizeFirst_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<qint64>("announced");
    QTest::newRow("Content-Length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << qint64(5);
    QTest::newRow("chunked") << QByteArray(
                                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
                             << qint64(-1);
}

// A body refused because of its announced size never reaches the sink, and a body that is let
// through arrives whole.
void HttpGetTest::bodyCheckSeesTheAnnouncedSizeFirst()
{
    QFETCH(QByteArray, reply);
    QFETCH(qint64, announced);
    for (const bool refuse : {false, true}) {
        HttpTestServer server;
        server.queueReply({reply.toStdString()});
        std::vector<std::int64_t> checked;
        std::string body;
        std::optional<std::string> error;
        try {
            platform::httpGet(
                {server.url("/quenlo/x"), {}, kTestTimeouts, {}}, [&](std::string_view chunk) { body += chunk; }, {},
                [&](const platform::HttpResponseHead& head) {
                    checked.push_back(head.announced);
                    if (refuse)
                        throw core::Error("does not fit");
                });
        } catch (const core::Error& thrown) {
            error = thrown.what();
        }
        QCOMPARE(checked, std::vector<std::int64_t>{announced});
        QCOMPARE(body, refuse ? std::string() : std::string("hello"));
        QCOMPARE(error, refuse ? std::optional<std::string>("does not fit") : std::nullopt);
    }
}

void HttpGetTest::headTellsValidatorsAndRange_data()
{
    QTest::addColumn<bool>("askForRange");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("refusal"); // empty when the body is accepted
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<qint64>("rangeStart");
    QTest::addColumn<qint64>("rangeTotal");
    QTest::newRow("validators") << false
                                << QByteArray("HTTP/1.1 200 OK\r\nETag:  \"v1\" \r\nLast-Modified: Sun, 03 Jan 2027 "
                                              "09:00:00 GMT\r\nContent-Length: 5\r\n\r\nhello")
                                << QByteArray() << QByteArray("\"v1\"") << QByteArray("Sun, 03 Jan 2027 09:00:00 GMT")
                                << qint64(-1) << qint64(-1);
    QTest::newRow("the rest, asked for")
        << true
        << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\nworld")
        << QByteArray() << QByteArray() << QByteArray() << qint64(5) << qint64(10);
    QTest::newRow("the rest of a whole of unknown size")
        << true
        << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/*\r\nContent-Length: 5\r\n\r\nworld")
        << QByteArray() << QByteArray() << QByteArray() << qint64(5) << qint64(-1);
    QTest::newRow("a part, not asked for")
        << false
        << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\nworld")
        << QByteArray("HTTP 206 without the range asked for") << QByteArray() << QByteArray() << qint64(-1)
        << qint64(-1);
    QTest::newRow("a part without its range")
        << true << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\n\r\nworld")
        << QByteArray("HTTP 206 without the range asked for") << QByteArray() << QByteArray() << qint64(-1)
        << qint64(-1);
    QTest::newRow("a range that is none")
        << true
        << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 9-5/10\r\nContent-Length: 5\r\n\r\nworld")
        << QByteArray("HTTP 206 without the range asked for") << QByteArray() << QByteArray() << qint64(-1)
        << qint64(-1);
}

// A resumed download needs the validators from a response's head, and where a part lies.
void HttpGetTest::headTellsValidatorsAndRange()
{
    QFETCH(bool, askForRange);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, refusal);
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(qint64, rangeStart);
    QFETCH(qint64, rangeTotal);
    HttpTestServer server;
    server.queueReply({reply.toStdString()});
    std::optional<platform::HttpResponseHead> told;
    std::string error;
    try {
        platform::httpGet(
            {server.url("/quenlo/x"),
             askForRange ? std::vector<std::string>{"Range: bytes=5-"} : std::vector<std::string>{},
             {},
             {}},
            [](std::string_view) {}, {}, [&](const platform::HttpResponseHead& head) { told = head; });
    } catch (const core::Error& thrown) {
        error = thrown.what();
    }
    QCOMPARE(QByteArray::fromStdString(error), refusal);
    QCOMPARE(told.has_value(), refusal.isEmpty());
    if (!told)
        return;
    QCOMPARE(QByteArray::fromStdString(told->etag), etag);
    QCOMPARE(QByteArray::fromStdString(told->lastModified), lastModified);
    QCOMPARE(told->rangeStart, rangeStart);
    QCOMPARE(told->rangeTotal, rangeTotal);
}

void HttpGetTest::servedFileCountsRequests()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::string content = patterned(70000);
    QFile file(folder.filePath(QStringLiteral("ExZelvora.exe")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content.data(), qint64(content.size())), qint64(content.size()));
    file.close();

    HttpTestServer server;
    server.serveFile("/quenlo/ExZelvora.exe", file.fileName().toStdString());
    for (int i = 0; i < 2; ++i) {
        const HttpOutcome outcome = fetch(server.url("/quenlo/ExZelvora.exe"));
        QVERIFY(!outcome.error);
        QVERIFY(outcome.delivered == content);
    }
    QVERIFY(fetch(server.url("/quenlo/missing.exe")).error);
    QCOMPARE(server.requestCount("/quenlo/ExZelvora.exe"), std::size_t(2));
    QCOMPARE(server.requestCount("/quenlo/missing.exe"), std::size_t(1));
}

void HttpGetTest::silentServerFailsOnStall()
{
    HttpTestServer server;
    server.serveBody("/quenlo/KVersionList.txt", "1.0.0.3");
    server.setSilent(true);
    platform::HttpTimeouts timeouts = kTestTimeouts;
    timeouts.stall = 1000ms;
    const HttpOutcome outcome = fetch(server.url("/quenlo/KVersionList.txt"), timeouts);
    QVERIFY(outcome.error);
    QVERIFY2(outcome.error->starts_with("No data received"), outcome.error->c_str());
    QCOMPARE(server.requestCount("/quenlo/KVersionList.txt"), std::size_t(1));

    server.setSilent(false);
    const HttpOutcome second = fetch(server.url("/quenlo/KVersionList.txt"));
    QVERIFY(!second.error);
    QCOMPARE(QByteArray::fromStdString(second.delivered), QByteArray("1.0.0.3"));
}

void HttpGetTest::slowServerStillSucceeds()
{
    HttpTestServer server;
    server.serveBody("/quenlo/KVersionList.txt", "1.0.0.3");
    server.setDelay(200ms);
    int progressCalls = 0;
    const HttpOutcome outcome =
        fetch(server.url("/quenlo/KVersionList.txt"), kTestTimeouts, [&](std::int64_t, std::int64_t) {
            ++progressCalls;
            return true;
        });
    QVERIFY(!outcome.error);
    QCOMPARE(QByteArray::fromStdString(outcome.delivered), QByteArray("1.0.0.3"));
    // The wait was spent in the loop, which offered the caller its turn more than once.
    QVERIFY(progressCalls > 1);
}

void HttpGetTest::routeStallingMidBodyFails()
{
    HttpTestServer server;
    server.serveBody("/quenlo/ExZelvora.exe", patterned(100000));
    server.setStallAfter(10);
    platform::HttpTimeouts timeouts = kTestTimeouts;
    timeouts.stall = 1000ms;
    const HttpOutcome outcome = fetch(server.url("/quenlo/ExZelvora.exe"), timeouts);
    QVERIFY(outcome.error);
    QVERIFY(outcome.delivered == patterned(100000).substr(0, 10));
}

void HttpGetTest::pythonServerFileArrivesByteForByte()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("quenlo")));
    const std::string content = patterned(300000);
    QFile file(folder.filePath(QStringLiteral("quenlo/ExZelvora.exe")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content.data(), qint64(content.size())), qint64(content.size()));
    file.close();

    const testservers::PythonHttpServer server(folder.path());
    const HttpOutcome outcome = fetch(server.url("/quenlo/ExZelvora.exe"));
    QVERIFY2(!outcome.error, outcome.error.value_or("").c_str());
    QVERIFY(outcome.delivered == content);
}

void HttpGetTest::pythonServerMissingFileFails()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const testservers::PythonHttpServer server(folder.path());
    const HttpOutcome outcome = fetch(server.url("/quenlo/KVersionList.txt"));
    QVERIFY(outcome.error);
    QCOMPARE(QString::fromStdString(*outcome.error), QStringLiteral("HTTP 404"));
    QVERIFY(outcome.delivered.empty());
}

void HttpGetTest::httpsWithUntrustedCertificateFails()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString certificate = folder.filePath(QStringLiteral("cert.pem"));
    const QString key = folder.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate, QStringLiteral("-days"),
                   QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);

    const QString served = folder.filePath(QStringLiteral("KVersionList.txt"));
    QFile file(served);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("1.0.0.3\r\n"), qint64(9));
    file.close();

    const testservers::PythonHttpServer server(folder.path(), certificate, key);
    const std::string url = server.url("/KVersionList.txt");

    // The curl tool, told to trust this certificate, gets the file, so the server itself works.
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("--cacert"), certificate, QString::fromStdString(url)});
    QVERIFY(curl.waitForFinished(60000));
    QCOMPARE(curl.exitCode(), 0);
    QCOMPARE(curl.readAllStandardOutput(), QByteArray("1.0.0.3\r\n"));

    const HttpOutcome outcome = fetch(url);
    QVERIFY(outcome.error);
    QVERIFY2(outcome.error->find("certificate") != std::string::npos, outcome.error->c_str());
    QVERIFY(outcome.delivered.empty());
}

void HttpGetTest::bodySizeLimit_data()
{
    http_rows::addBodySizeRows(http_rows::everyPeer);
}

void HttpGetTest::bodySizeLimit()
{
    QFETCH(http_rows::Peer, peer);
    QFETCH(bool, succeeds);
    QFETCH(bool, nothingDelivered);

    const PlayedPeer played(peer);
    platform::HttpLimits limits;
    limits.maxBodyBytes = http_rows::kBodyLimit;
    const HttpOutcome outcome = fetchWithLimits(played.url(), limits);

    const QByteArray body = QByteArray::fromStdString(sentBody(peer)); // the sink may see the start of this
    if (succeeds) {
        QVERIFY2(!outcome.error, outcome.error->c_str());
        QCOMPARE(QByteArray::fromStdString(outcome.delivered), body);
        return;
    }
    QCOMPARE(QString::fromStdString(outcome.error.value_or("no error")),
             QStringLiteral("Response body larger than 1048576 bytes"));
    QVERIFY(outcome.delivered.size() <= std::size_t(http_rows::kBodyLimit));
    if (nothingDelivered)
        QCOMPARE(outcome.delivered.size(), std::size_t(0));
    if (!body.isEmpty())
        QVERIFY(body.startsWith(QByteArray::fromStdString(outcome.delivered)));
}

void HttpGetTest::deadlineEndsTheTransfer_data()
{
    http_rows::addDeadlineRows(http_rows::everyPeer);
}

void HttpGetTest::deadlineEndsTheTransfer()
{
    QFETCH(http_rows::Peer, peer);
    const PlayedPeer played(peer);
    platform::HttpRequest request{played.url(), {}, kTestTimeouts, {}};
    request.timeouts.connect = 60000ms;
    request.limits.deadline = 1500ms;
    const HttpOutcome outcome = fetch(request);
    QCOMPARE(QString::fromStdString(outcome.error.value_or("no error")),
             QStringLiteral("Transfer took longer than 1500 ms"));
}

void HttpGetTest::lowSpeedFloor_data()
{
    http_rows::addLowSpeedRows(http_rows::everyPeer);
}

void HttpGetTest::lowSpeedFloor()
{
    QFETCH(http_rows::Peer, peer);
    QFETCH(bool, succeeds);
    const PlayedPeer played(peer);
    platform::HttpLimits limits;
    limits.lowSpeedBytesPerSecond = http_rows::kLowSpeedFloor;
    limits.lowSpeedWindow = http_rows::kLowSpeedWindow;
    const HttpOutcome outcome = fetchWithLimits(played.url(), limits);
    if (succeeds) {
        QVERIFY2(!outcome.error, outcome.error->c_str());
        QVERIFY(outcome.delivered == sentBody(peer));
    } else {
        QVERIFY2(outcome.error.value_or("").starts_with("Operation too slow"), outcome.error.value_or("").c_str());
    }
}

void HttpGetTest::transfersOnWorkerThreads()
{
    const std::string body = patterned(4 * 1024 * 1024);
    HttpTestServer first;
    HttpTestServer second;
    first.serveBody("/quenlo/ExZelvora.exe", body);
    second.serveBody("/quenlo/ExZelvora.exe", body);
    HttpOutcome firstOutcome;
    HttpOutcome secondOutcome;
    std::thread one([&] { firstOutcome = fetch(first.url("/quenlo/ExZelvora.exe")); });
    std::thread two([&] { secondOutcome = fetch(second.url("/quenlo/ExZelvora.exe")); });
    one.join();
    two.join();
    QVERIFY2(!firstOutcome.error, firstOutcome.error->c_str());
    QVERIFY2(!secondOutcome.error, secondOutcome.error->c_str());
    QVERIFY(firstOutcome.delivered == body);
    QVERIFY(secondOutcome.delivered == body);
}

QTEST_GUILESS_MAIN(HttpGetTest)
#include "HttpGetTest.moc"
