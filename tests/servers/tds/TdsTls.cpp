/*
 * Runs the server end of a TLS 1.2 session in memory, without touching a socket. A context holds
 * the certificate and key; each session made from it reads ciphertext from one memory buffer and
 * leaves its own in another. A caller feeds received bytes and repeats the handshake until it
 * completes, then reads and writes plain text, taking the output after each step so that it can
 * reach the client.
 */
#include "TdsTls.h"

#include <openssl/err.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace tds_test {

namespace {

// Takes the oldest queued OpenSSL error and empties the thread's queue. SSL_get_error consults
// that queue too, so a leftover entry could make a later wait for input look like a failure.
std::string lastError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "no reason given";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace

TlsContext::TlsContext(const std::string& certificateFile, const std::string& keyFile)
    : m_context(SSL_CTX_new(TLS_server_method()))
{
    if (!m_context)
        throw std::runtime_error("TLS: " + lastError());
    // SQL Server speaks at most TLS 1.2 inside pre-login packets; 1.3 comes only with TDS 8,
    // whose handshake comes before the pre-login. Session tickets would only add records after
    // the handshake.
    if (SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(m_context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(m_context, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(m_context) != 1) {
        const std::string why = lastError();
        SSL_CTX_free(m_context);
        throw std::runtime_error("TLS with " + certificateFile + " and " + keyFile + ": " + why);
    }
    SSL_CTX_set_options(m_context, SSL_OP_NO_TICKET);
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(m_context);
}

TlsSession::TlsSession(const TlsContext& context)
    : m_ssl(SSL_new(context.get())), m_in(BIO_new(BIO_s_mem())), m_out(BIO_new(BIO_s_mem()))
{
    if (!m_ssl || !m_in || !m_out) {
        // Any of the three may be null here, which these free functions accept. The BIOs are freed
        // separately because the session does not own them yet.
        SSL_free(m_ssl);
        BIO_free(m_in);
        BIO_free(m_out);
        throw std::runtime_error("TLS: " + lastError());
    }
    SSL_set_bio(m_ssl, m_in, m_out); // The session owns both BIOs from here on.
    SSL_set_accept_state(m_ssl);
}

TlsSession::~TlsSession()
{
    SSL_free(m_ssl);
}

void TlsSession::feed(const std::uint8_t* data, std::size_t size)
{
    if (size > INT_MAX || BIO_write(m_in, data, static_cast<int>(size)) != static_cast<int>(size))
        throw wire::ProtocolError("TLS: cannot buffer the client's bytes");
}

bool TlsSession::handshake()
{
    // An incomplete flight drains the input buffer and gives WANT_READ, so the next call resumes
    // after another feed. Even a true result can leave the server's last handshake records in
    // m_out.
    const int rc = SSL_do_handshake(m_ssl);
    if (rc == 1)
        return true;
    if (SSL_get_error(m_ssl, rc) == SSL_ERROR_WANT_READ)
        return false;
    throw wire::ProtocolError("TLS handshake failed: " + lastError());
}

wire::Bytes TlsSession::takeOutput()
{
    wire::Bytes out(BIO_ctrl_pending(m_out));
    if (!out.empty() && BIO_read(m_out, out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size()))
        throw wire::ProtocolError("TLS: cannot take the bytes for the client");
    return out;
}

long TlsSession::read(std::uint8_t* buffer, std::size_t size)
{
    const int rc = SSL_read(m_ssl, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (rc > 0)
        return rc;
    if (SSL_get_error(m_ssl, rc) == SSL_ERROR_WANT_READ)
        return 0;
    // A clean close and a broken record both end here as -1.
    ERR_clear_error();
    return -1;
}

void TlsSession::write(const wire::Bytes& plain)
{
    if (plain.size() > INT_MAX ||
        SSL_write(m_ssl, plain.data(), static_cast<int>(plain.size())) != static_cast<int>(plain.size()))
        throw wire::ProtocolError("TLS: cannot encrypt the answer: " + lastError());
}

} // namespace tds_test
