#pragma once

#include "ServerControl.h"
#include "TdsServer.h"
#include "TdsWire.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Pre-login and LOGIN7: what the client announces, what the server answers, and who gets in.
namespace tds_test {

// Until a login settles another.
constexpr std::size_t DefaultPacketSize = 4096;

// The client's ENCRYPTION byte, 0xFF when its pre-login has none.
std::uint8_t preloginEncryption(const wire::Bytes& payload);
// Version 11.0.2100, the encryption the server offers, no instance, no MARS.
wire::Bytes preloginAnswer(Encryption offer);

struct LoginOutcome
{
    wire::Bytes answer;
    bool accepted = false;
    bool tds72 = true;
    std::size_t packetSize = DefaultPacketSize; // once the answer is sent
};

// Reads the LOGIN7 message into what the connection already knows of the client, records it
// and answers: error 18456 for whom the test keeps out, else the database, the collation,
// LOGINACK and the packet size.
LoginOutcome answerLogin(const wire::Bytes& payload, LoginRecord record, ServerControl& control,
                         std::string_view serverName);

} // namespace tds_test
