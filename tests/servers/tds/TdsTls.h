#pragma once

#include "TdsWire.h"

#include <openssl/ssl.h>

#include <string>

// The server's side of TLS as TDS 7.x carries it. The handshake travels inside pre-login packets,
// and everything after it as bare TLS records on the socket. The session works on memory buffers,
// so that the connection decides how the bytes travel.
namespace tds_test {

class TlsContext final
{
public:
    // Throws std::runtime_error with OpenSSL's reason.
    TlsContext(const std::string& certificateFile, const std::string& keyFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* get() const { return m_context; }

private:
    SSL_CTX* m_context;
};

class TlsSession final
{
public:
    explicit TlsSession(const TlsContext& context);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Takes bytes that the client sent.
    void feed(const std::uint8_t* data, std::size_t size);
    // True once the handshake is complete. Throws wire::ProtocolError when it fails.
    bool handshake();
    // Returns and removes the bytes waiting to go to the client.
    wire::Bytes takeOutput();
    // Decrypts plain text from what was fed. Returns the number of bytes, 0 when more must be fed
    // first, or -1 when the client closed or broke the session.
    long read(std::uint8_t* buffer, std::size_t size);
    void write(const wire::Bytes& plain);

private:
    SSL* m_ssl;
    BIO* m_in;
    BIO* m_out;
};

} // namespace tds_test
