#include "TdsConnection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace tds_test {

using wire::Bytes;
using wire::ProtocolError;

Connection::Connection(const ServerOptions& options, const TlsContext* tls, ServerControl& control,
                       SqliteDatabase& database, int fd, int id)
    : m_options(options), m_tlsContext(tls), m_control(control), m_requests(control, database, options.serverName, id),
      m_fd(fd), m_id(id)
{
}

void Connection::run()
{
    std::uint8_t type = 0;
    Bytes payload;
    // Reads and discards everything, so the client keeps an open connection that does not answer.
    // This is decided once, before the first message.
    if (m_control.failure() == Failure::Silent) {
        while (readMessage(type, payload)) {
        }
        return;
    }
    while (readMessage(type, payload)) {
        switch (type) {
        case PacketPrelogin:
            // The first pre-login message negotiates; any later one is a wrapped piece of the TLS
            // handshake.
            if (m_preloginDone) {
                if (!continueHandshake(payload))
                    return;
                break;
            }
            m_clientEncryption = preloginEncryption(payload);
            send(preloginAnswer(m_options.encryption));
            m_preloginDone = true;
            break;
        case PacketLogin7:
            if (!login(payload))
                return;
            break;
        case PacketSqlBatch:
            // After a silent login batches are still recorded, only not answered.
            if (m_silent)
                m_requests.recordBatch(payload, m_tds72);
            else if (!answerQuery(m_requests.batch(payload, m_tds72)))
                return;
            break;
        case PacketRpc:
            if (!m_silent && !answerQuery(m_requests.rpc(payload, m_tds72)))
                return;
            break;
        case PacketAttention:
            m_requests.recordAttention();
            if (!m_silent)
                answerAttention();
            break;
        default:
            return;
        }
    }
}

// Fills the buffer completely or returns false when the peer closes or an error occurs. A size of
// 0 succeeds without touching the socket, as for a packet that is only a header.
bool Connection::readExact(std::uint8_t* buffer, std::size_t size)
{
    std::size_t done = 0;
    std::uint8_t record[16384];
    while (done < size) {
        if (m_tlsActive) {
            // Already decrypted data is used up before the socket is read, as one recv can bring
            // more than this call needs; waiting for more then could block for good. A result of 0
            // means more encrypted bytes are needed.
            const long plain = m_tls->read(buffer + done, size - done);
            if (plain < 0)
                return false;
            if (plain > 0) {
                done += static_cast<std::size_t>(plain);
                continue;
            }
        }
        const ssize_t n =
            m_tlsActive ? ::recv(m_fd, record, sizeof record, 0) : ::recv(m_fd, buffer + done, size - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // Encrypted bytes do not count as done; the next round reads what they decrypt to.
        if (m_tlsActive)
            m_tls->feed(record, static_cast<std::size_t>(n));
        else
            done += static_cast<std::size_t>(n);
    }
    return true;
}

bool Connection::readMessage(std::uint8_t& type, Bytes& payload)
{
    payload.clear();
    while (true) {
        std::uint8_t header[8];
        if (!readExact(header, sizeof header))
            return false;
        // The length is big-endian and includes the 8 header bytes: 0x01 0x2C is 300, so 292 bytes
        // of payload follow. Anything below 8 would make the subtraction below wrap around.
        const std::size_t length = static_cast<std::size_t>((header[2] << 8) | header[3]);
        if (length < 8)
            return false;
        type = header[0];
        const std::size_t old = payload.size();
        payload.resize(old + length - 8);
        if (!readExact(payload.data() + old, length - 8))
            return false;
        // The lowest status bit marks the message's last packet; until then payloads are appended.
        if (header[1] & 0x01)
            return true;
    }
}

// Handles one pre-login message of the client's TLS handshake. Returning false ends the
// connection.
bool Connection::continueHandshake(const Bytes& payload)
{
    if (!m_tls) {
        m_control.countEncryptionAttempt();
        // The attempt is counted before this check, so a test sees it even when the server has no
        // TLS to offer.
        if (!m_tlsContext)
            return false;
        m_tls = std::make_unique<TlsSession>(*m_tlsContext);
    }
    m_tls->feed(payload.data(), payload.size());
    const bool complete = m_tls->handshake();
    // The server's part of the handshake also goes back in pre-login packets, including the last
    // one. Only what follows the handshake is bare TLS.
    if (const Bytes out = m_tls->takeOutput(); !out.empty())
        send(out, PacketPrelogin);
    // Set only after the send above, because send() encrypts as soon as this is true.
    m_tlsActive = complete;
    return true;
}

bool Connection::login(const Bytes& payload)
{
    LoginRecord known;
    known.connection = m_id;
    known.clientEncryption = m_clientEncryption;
    // Read before the flag may be cleared below; afterwards a login that came over TLS would be
    // recorded as unencrypted.
    known.encrypted = m_tlsActive;
    // "Off" protects only the login. The answer and everything after it go in the clear.
    if (m_options.encryption == Encryption::Off)
        m_tlsActive = false;
    const LoginOutcome outcome = answerLogin(payload, std::move(known), m_control, m_options.serverName);
    m_tds72 = outcome.tds72;
    // Goes out before the verdict is looked at, so a refused client gets its answer too, and still
    // in the old packet size.
    send(outcome.answer);
    if (!outcome.accepted)
        return false;
    m_packetSize = outcome.packetSize;
    const Failure failure = m_control.failure();
    m_silent = failure == Failure::SilentAfterLogin;
    return failure != Failure::DropAfterLogin;
}

// Sends the reply to a batch or RPC. Under Failure::FloodRows, the last row of the first result
// set is repeated at that point until the client cancels. Returns false when there is no reply,
// which drops the connection.
bool Connection::answerQuery(const std::optional<TokenWriter>& reply)
{
    if (!reply)
        return false;
    const Bytes& message = reply->bytes();
    const auto& rows = reply->firstRows();
    // Replies without rows are sent normally even while flooding is switched on.
    if (!rows || m_control.failure() != Failure::FloodRows) {
        send(message);
        return true;
    }
    // The offsets cut the reply in two. With lastRow 120 and end 150, bytes 0 to 149 go out first
    // with the message left open, bytes 120 to 149 are repeated, and what starts at 150 follows
    // only if the client did not cancel.
    const auto lastRow = message.begin() + static_cast<std::ptrdiff_t>(rows->lastRow);
    const auto end = message.begin() + static_cast<std::ptrdiff_t>(rows->end);
    send(Bytes(message.begin(), end), PacketReply, false);
    if (flood(Bytes(lastRow, end)))
        answerAttention();
    else
        send(Bytes(end, message.end()));
    return true;
}

// Sends the row again and again until the client cancels (returns true) or the limit is reached.
bool Connection::flood(const Bytes& row)
{
    constexpr std::size_t kMaxBytes = 256 * 1024 * 1024;
    constexpr auto kMaxTime = std::chrono::seconds(60);
    Bytes rows = row;
    // Packs as many whole rows as fit one packet: with 4096-byte packets and a 30-byte row, 136
    // rows or 4080 bytes. A larger row is left for send() to split.
    while (rows.size() + row.size() <= m_packetSize - 8)
        rows.insert(rows.end(), row.begin(), row.end());
    const auto until = std::chrono::steady_clock::now() + kMaxTime;
    for (std::size_t sent = 0; sent < kMaxBytes && std::chrono::steady_clock::now() < until; sent += rows.size()) {
        send(rows, PacketReply, false);
        pollfd incoming{m_fd, POLLIN, 0};
        // A timeout of 0 only looks, so the flood does not pause while the client is quiet.
        if (::poll(&incoming, 1, 0) <= 0)
            continue;
        std::uint8_t type = 0;
        Bytes payload;
        if (!readMessage(type, payload))
            throw ProtocolError("peer went away during a flood");
        // Other messages that arrive during the flood are read and dropped.
        if (type == PacketAttention) {
            m_requests.recordAttention();
            return true;
        }
    }
    return false;
}

void Connection::answerAttention()
{
    TokenWriter w(m_tds72, m_options.serverName);
    w.done(TokenDone, DoneAttention, 0, 0);
    send(w.bytes());
}

void Connection::send(const Bytes& message, std::uint8_t type, bool endOfMessage)
{
    // Each packet spends 8 bytes on its header. With a packet size of 4096, a 5000-byte message
    // goes out as payloads of 4088 and 912 bytes, the second with length 920.
    const std::size_t chunk = m_packetSize - 8;
    Bytes out;
    out.reserve(message.size() + (message.size() / chunk + 1) * 8);
    std::size_t pos = 0;
    // The body runs at least once, so an empty message still sends one bare header.
    do {
        const std::size_t n = std::min(chunk, message.size() - pos);
        const bool last = pos + n == message.size();
        const std::size_t length = n + 8;
        out.push_back(type);
        // With endOfMessage false even the last packet lacks the end bit, and the client takes the
        // next send as part of the same message.
        out.push_back(last && endOfMessage ? 0x01 : 0x00);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length & 0xFF));
        out.push_back(0x00);
        out.push_back(static_cast<std::uint8_t>(50 + m_id % 200)); // spid
        out.push_back(m_packetId++);
        out.push_back(0x00);
        out.insert(out.end(), message.begin() + static_cast<std::ptrdiff_t>(pos),
                   message.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < message.size());
    // Headers are encrypted together with their payload, so the packets are complete before this
    // step.
    if (m_tlsActive) {
        m_tls->write(out);
        out = m_tls->takeOutput();
    }
    std::size_t sent = 0;
    while (sent < out.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
        // whole process. A call may take only part of the data, hence the loop.
        const ssize_t n = ::send(m_fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ProtocolError("peer went away while we were answering");
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace tds_test
