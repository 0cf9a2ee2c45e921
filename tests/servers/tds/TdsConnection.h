#pragma once

#include "ServerControl.h"
#include "SqliteDatabase.h"
#include "TdsLogin.h"
#include "TdsRequests.h"
#include "TdsServer.h"
#include "TdsTls.h"
#include "TdsTokens.h"
#include "TdsWire.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace tds_test {

// Serves one client on its socket. It reads and writes TDS packets, uses TLS once the handshake
// has begun, and hands each message to the step it belongs to.
class Connection final
{
public:
    // tls is null when the server has no certificate.
    Connection(const ServerOptions& options, const TlsContext* tls, ServerControl& control, SqliteDatabase& database,
               int fd, int id);

    // Serves until the client leaves or the test's failure ends the connection.
    void run();

private:
    static constexpr std::uint8_t PacketSqlBatch = 0x01;
    static constexpr std::uint8_t PacketRpc = 0x03;
    static constexpr std::uint8_t PacketReply = 0x04;
    static constexpr std::uint8_t PacketAttention = 0x06;
    static constexpr std::uint8_t PacketLogin7 = 0x10;
    static constexpr std::uint8_t PacketPrelogin = 0x12;

    bool readExact(std::uint8_t* buffer, std::size_t size);
    bool readMessage(std::uint8_t& type, wire::Bytes& payload);
    bool continueHandshake(const wire::Bytes& payload);
    bool login(const wire::Bytes& payload);
    bool answerQuery(const std::optional<TokenWriter>& reply);
    bool flood(const wire::Bytes& row);
    void answerAttention();
    void send(const wire::Bytes& message, std::uint8_t type = PacketReply, bool endOfMessage = true);

    const ServerOptions& m_options;
    const TlsContext* m_tlsContext;
    ServerControl& m_control;
    RequestHandler m_requests;
    int m_fd;
    int m_id;
    std::size_t m_packetSize = DefaultPacketSize;
    std::uint8_t m_packetId = 1;
    bool m_tds72 = true;
    bool m_preloginDone = false;
    std::unique_ptr<TlsSession> m_tls; // Set once the client has begun a handshake.
    bool m_tlsActive = false;          // The handshake is complete and the socket carries TLS records.
    bool m_silent = false;             // Logged in under SilentAfterLogin, so nothing is answered any more.
    std::uint8_t m_clientEncryption = 0xFF;
};

} // namespace tds_test
