#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <string_view>

namespace testservers {

// Python's own http.server serving a folder on 127.0.0.1, so that the plain road is also tested
// against an HTTP server we did not write. The constructor starts it on a port that the system
// picks and throws std::runtime_error when it does not come up; the destructor stops it.
class PythonHttpServer final
{
public:
    explicit PythonHttpServer(const QString& folder);
    // The same server over TLS (https://), with this PEM certificate chain and key.
    PythonHttpServer(const QString& folder, const QString& certificateFile, const QString& keyFile);
    ~PythonHttpServer();
    PythonHttpServer(const PythonHttpServer&) = delete;
    PythonHttpServer& operator=(const PythonHttpServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string url(std::string_view path) const; // "http[s]://127.0.0.1:<port>" + path

private:
    void start(const QStringList& arguments);

    bool m_tls = false;
    QProcess m_process;
    std::uint16_t m_port = 0;
};

} // namespace testservers
