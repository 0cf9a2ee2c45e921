#include "fuzz/FuzzInput.h"
#include "update/ServiceProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace update::service;

// Takes whatever a caller, or a program posing as the service, might send. Messages must come out
// whole or the connection must end with a ProtocolError, and each message that comes out must
// read the same when encoded and read again. The first byte sets the size of the pieces the rest
// is split into, as a pipe may hand them over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = data[0] % 16 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    MessageReader reader;
    try {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            reader.append(bytes.substr(at, piece));
            while (const std::optional<Message> message = reader.next()) {
                const std::string again = encode(*message);
                fuzz::require(again.size() <= 2 + kMaxMessageBytes, "an encoded message is larger than a frame");
                MessageReader second;
                second.append(again);
                fuzz::require(second.next() == message, "a message reads differently once sent again");
            }
        }
    } catch (const ProtocolError&) {
    }
    return 0;
}
