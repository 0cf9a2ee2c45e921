#include "servers/http/PythonHttpServer.h"

#include <QRegularExpression>

#include <stdexcept>

namespace testservers {

namespace {
// Only a guard against a hung start; a healthy start takes a fraction of a second.
constexpr int kStartWaitMs = 30000;
} // namespace

PythonHttpServer::PythonHttpServer(const QString& folder)
{
    m_process.setProgram(QStringLiteral("python3"));
    // Port 0 lets the system pick a free port; -u makes the banner that names it arrive at once.
    m_process.setArguments({QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                            QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                            QStringLiteral("--directory"), folder});
    // Its request log goes to stderr; unread, it would fill the pipe and stall the server.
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
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

} // namespace testservers
