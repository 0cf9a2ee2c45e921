#include "servers/http/PythonHttpServer.h"

#include <QRegularExpression>

#include <stdexcept>

namespace testservers {

namespace {
// This only guards against a hung start; a healthy start takes a fraction of a second.
constexpr int kStartWaitMs = 30000;

// http.server's own command line has no TLS switch, so this wraps the same server in Python's ssl.
constexpr const char* kTlsServer = R"(import http.server, ssl, sys
folder, certificate, key = sys.argv[1:4]
handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=folder, **k)
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print('Serving HTTP on 127.0.0.1 port %d' % server.server_address[1], flush=True)
server.serve_forever()
)";
} // namespace

PythonHttpServer::PythonHttpServer(const QString& folder)
{
    // Port 0 lets the system pick a free port, and -u makes the banner that names it arrive at once.
    start({QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("0"),
           QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), folder});
}

PythonHttpServer::PythonHttpServer(const QString& folder, const QString& certificateFile, const QString& keyFile)
    : m_tls(true)
{
    start(
        {QStringLiteral("-u"), QStringLiteral("-c"), QString::fromUtf8(kTlsServer), folder, certificateFile, keyFile});
}

void PythonHttpServer::start(const QStringList& arguments)
{
    m_process.setProgram(QStringLiteral("python3"));
    m_process.setArguments(arguments);
    // Its request log goes to stderr. If nobody read it, it would fill the pipe and stall the
    // server.
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start();
    if (!m_process.waitForStarted(kStartWaitMs))
        throw std::runtime_error("python3 http.server did not start: " + m_process.errorString().toStdString());

    static const QRegularExpression banner(QStringLiteral("Serving HTTP on \\S+ port (\\d+)"));
    QByteArray output;
    while (m_port == 0) {
        if (!m_process.waitForReadyRead(kStartWaitMs)) {
            m_process.kill();
            m_process.waitForFinished();
            throw std::runtime_error("python3 http.server did not report its port: " + output.toStdString());
        }
        output += m_process.readAllStandardOutput();
        const QRegularExpressionMatch match = banner.match(QString::fromUtf8(output));
        if (match.hasMatch())
            m_port = static_cast<std::uint16_t>(match.captured(1).toUInt());
    }
}

PythonHttpServer::~PythonHttpServer()
{
    m_process.kill();
    m_process.waitForFinished();
}

std::string PythonHttpServer::url(std::string_view path) const
{
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port) + std::string(path);
}

} // namespace testservers
