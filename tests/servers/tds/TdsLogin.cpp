#include "TdsLogin.h"

#include "TdsTokens.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tds_test {

using wire::Bytes;
using wire::ProtocolError;
using wire::Reader;
using wire::Writer;

std::uint8_t preloginEncryption(const Bytes& payload)
{
    std::uint8_t encryption = 0xFF;
    Reader r(payload.data(), payload.size());
    while (!r.atEnd()) {
        const std::uint8_t option = r.u8();
        if (option == 0xFF)
            break;
        // Each header is five bytes: the option, then offset and length, both big-endian. An
        // offset past the payload leaves the result as it was, 0xFF unless an earlier header set
        // it.
        const std::uint8_t* p = r.take(4);
        const std::size_t offset = static_cast<std::size_t>((p[0] << 8) | p[1]);
        const std::size_t length = static_cast<std::size_t>((p[2] << 8) | p[3]);
        if (option == 0x01 && length >= 1 && offset < payload.size())
            encryption = payload[offset];
    }
    return encryption;
}

Bytes preloginAnswer(Encryption offer)
{
    // VERSION 11.0.2100, ENCRYPTION, INSTOPT and MARS, each as an option header followed by its
    // data.
    const Bytes version = {11, 0, 0x08, 0x34, 0, 0};
    const std::vector<std::pair<std::uint8_t, Bytes>> options = {
        {0x00, version},
        {0x01, {static_cast<std::uint8_t>(offer)}},
        {0x02, {0x00}},
        {0x04, {0x00}},
    };
    Writer w;
    // Offsets count from the start of the message. Four headers of 5 bytes and the terminator put
    // the first data at 21; the 6 version bytes then put the encryption byte at 27.
    std::uint16_t offset = static_cast<std::uint16_t>(options.size() * 5 + 1);
    for (const auto& [option, data] : options) {
        w.u8(option);
        w.u16be(offset);
        w.u16be(static_cast<std::uint16_t>(data.size()));
        offset = static_cast<std::uint16_t>(offset + data.size());
    }
    w.u8(0xFF);
    for (const auto& option : options)
        w.append(option.second);
    return w.bytes();
}

LoginOutcome answerLogin(const Bytes& payload, LoginRecord rec, ServerControl& control, std::string_view serverName)
{
    Reader r(payload.data(), payload.size());
    r.u32(); // length
    rec.tdsVersion = r.u32();
    rec.packetSize = r.u32();
    r.skip(4 + 4 + 4); // client version, pid, connection id
    r.skip(2);         // option flags 1, 2
    r.u8();            // type flags
    rec.optionFlags3 = r.u8();
    r.skip(4 + 4); // time zone, LCID
    // The table holds pairs of offset and character count, so the calls below must keep the wire
    // order. The count is in UTF-16 units: offset 94 with 3 characters covers bytes 94 to 99.
    auto field = [&payload, &r](bool scrambled = false) {
        const std::size_t offset = r.u16();
        const std::size_t chars = r.u16();
        if (offset + chars * 2 > payload.size())
            throw ProtocolError("LOGIN7 field outside the message");
        Bytes units(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                    payload.begin() + static_cast<std::ptrdiff_t>(offset + chars * 2));
        if (scrambled) {
            // The client swapped each byte's nibbles and XORed it with 0xA5.
            for (auto& b : units) {
                // For 'a' (0x61) the client sends 0xB3: the XOR gives 0x16 and the swap gives 0x61
                // back.
                const std::uint8_t x = b ^ 0xA5;
                b = static_cast<std::uint8_t>(((x << 4) | (x >> 4)) & 0xFF);
            }
        }
        return wire::utf16leToUtf8(units.data(), units.size());
    };
    rec.hostName = field();
    rec.user = field();
    rec.password = field(true);
    rec.applicationName = field();
    rec.serverName = field();
    r.skip(4); // extension
    rec.libraryName = field();
    rec.language = field();
    rec.database = field();

    LoginOutcome outcome;
    outcome.tds72 = rec.tdsVersion >= 0x72000000u;
    // Asked only once the fields are read, because the control gets the whole record.
    outcome.accepted = control.admit(rec);

    TokenWriter w(outcome.tds72, serverName);
    if (!outcome.accepted) {
        ServerError e;
        e.number = 18456;
        e.state = 1;
        e.severity = 14;
        e.message = "Login failed for user '" + rec.user + "'.";
        w.error(e);
        w.done(TokenDone, DoneError, 0, 0);
        outcome.answer = w.bytes();
        return outcome;
    }

    const std::string database = rec.database.empty() ? "master" : rec.database;
    w.envChange(1, database, "master");
    ServerError changed;
    changed.number = 5701;
    changed.state = 2;
    changed.severity = 0;
    changed.message = "Changed database context to '" + database + "'.";
    w.info(changed);
    w.collationChange();
    // The client gets its own version back, capped at 0x74000004.
    w.loginAck(std::min<std::uint32_t>(rec.tdsVersion, 0x74000004u));

    std::size_t packetSize = rec.packetSize == 0 ? DefaultPacketSize : rec.packetSize;
    // A request of 0 becomes 4096, 100 becomes 512 and 65536 becomes 32767.
    packetSize = std::clamp<std::size_t>(packetSize, 512, 32767);
    w.envChange(4, std::to_string(packetSize), std::to_string(DefaultPacketSize));
    w.done(TokenDone, DoneFinal, 0, 0);
    outcome.answer = w.bytes();
    outcome.packetSize = packetSize;
    return outcome;
}

} // namespace tds_test
