#pragma once

#include "ServerControl.h"
#include "TdsServer.h"
#include "TdsWire.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Pre-login and LOGIN7: what the client announces, what the server answers, and who may log in.
namespace tds_test {

// The packet size until a login agrees on another one.
constexpr std::size_t DefaultPacketSize = 4096;

// The client's ENCRYPTION byte, or 0xFF when its pre-login has none.
std::uint8_t preloginEncryption(const wire::Bytes& payload);
// Answers with version 11.0.2100, the encryption the server offers, no instance and no MARS.
wire::Bytes preloginAnswer(Encryption offer);

struct LoginOutcome
{
    wire::Bytes answer;
    bool accepted = false;
    bool tds72 = true;
    std::size_t packetSize = DefaultPacketSize; // Applies once the answer has been sent.
};

// Reads the LOGIN7 message into the record of what the connection already knows about the
// client, records it, and answers. A user whom the test keeps out gets error 18456; anyone else
// gets the database, the collation, LOGINACK and the packet size.
LoginOutcome answerLogin(const wire::Bytes& payload, LoginRecord record, ServerControl& control,
                         std::string_view serverName);

} // namespace tds_test
