/*
 * Turns messages into length-prefixed frames and rebuilds them from a stream of bytes. encode
 * writes the kind byte and then the fields, counting the room left so that long strings are cut
 * and the frame stays within its limit. On the receiving side append collects bytes, and next
 * takes one whole frame off the front and walks it with a Payload cursor, which throws
 * ProtocolError at the first value that does not fit. Both sides must handle the same fields in
 * the same order, since nothing in a frame labels them.
 */
#include "update/ServiceProtocol.h"

#include <algorithm>
#include <type_traits>

namespace update::service {

namespace {

// These numbers travel as the first payload byte, so both ends of the pipe must agree on them.
// Renumbering one would make the other end take it for a different message.
enum Type : unsigned char {
    kUpdateRequest = 1,
    kVersionsChecked = 2,
    kProgress = 3,
    kDone = 4,
    kFailed = 5,
};

constexpr std::size_t kLengthBytes = 2;
// The flags of VersionsChecked.
constexpr unsigned char kUpdateNeeded = 1;
constexpr unsigned char kSignatureMissing = 2;
constexpr unsigned char kLocalPublished = 4;
constexpr unsigned char kRemotePublished = 8;
// The flags of Done and Failed, and of their delivery.
constexpr unsigned char kDelivered = 1;
// kDelivered and kFromKept can share the value 1 because they go in separate bytes: the first says
// whether a delivery follows, the next how it came.
constexpr unsigned char kFromKept = 1;
constexpr unsigned char kByDelta = 2;
// A delivery's reasons and holders share the frame with the end's reason, so each gets at most
// this many bytes.
constexpr std::size_t kDeliveryTextShare = 192;
// No publication lies beyond the year 9999, the last one that PublicationTime::text() can write.
constexpr std::int64_t kLatestPublication = 253402300799;

// Writes the low byte first, so 1000 in 2 bytes becomes e8 03. Higher bytes beyond the given count
// are dropped.
void putNumber(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xff);
}

// Cuts text to at most room bytes, never inside a UTF-8 character.
std::string_view fitted(std::string_view text, std::size_t room)
{
    if (text.size() <= room)
        return text;
    // text[end] is the first byte cut off. While it is a continuation byte, the cut would split a
    // character, so it moves back: for 61 c3 a9 with room 2, end goes from 2 to 1 and only 61 is
    // kept.
    std::size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Reads one message from front to back, checking the bytes left before it takes a value. It only
// views the bytes, so they must outlive it.
class Payload final
{
public:
    explicit Payload(std::string_view bytes) : m_bytes(bytes) {}

    std::uint64_t number(int bytes)
    {
        need(std::size_t(bytes));
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= std::uint64_t(static_cast<unsigned char>(m_bytes[m_at + std::size_t(i)])) << (8 * i);
        m_at += std::size_t(bytes);
        return value;
    }

    std::string text()
    {
        const auto length = std::size_t(number(2));
        need(length);
        std::string value(m_bytes.substr(m_at, length));
        m_at += length;
        return value;
    }

    unsigned char flags(unsigned char known)
    {
        const auto value = static_cast<unsigned char>(number(1));
        if (value & ~known)
            throw ProtocolError("unknown flags");
        return value;
    }

    PublicationTime publication()
    {
        const auto seconds = std::int64_t(number(8));
        if (seconds < 0 || seconds > kLatestPublication)
            throw ProtocolError("publication out of range");
        return PublicationTime::fromSecondsSinceEpoch(seconds);
    }

    Delivery delivery()
    {
        const unsigned char how = flags(kFromKept | kByDelta);
        Delivery delivery;
        delivery.route.fromKept = how & kFromKept;
        delivery.route.byDelta = how & kByDelta;
        const auto waited = std::int64_t(number(8));
        if (waited < 0)
            throw ProtocolError("wait out of range");
        delivery.waited = std::chrono::milliseconds(waited);
        delivery.route.keptFailure = text();
        delivery.route.deltaFailure = text();
        delivery.holders = text();
        return delivery;
    }

    void requireEnd() const
    {
        if (m_at != m_bytes.size())
            throw ProtocolError("message longer than its kind");
    }

private:
    void need(std::size_t bytes) const
    {
        // m_at is at most the size, because next refuses empty payloads and reads advance only
        // after this check, so the subtraction cannot wrap.
        if (bytes > m_bytes.size() - m_at)
            throw ProtocolError("message shorter than its kind");
    }

    std::string_view m_bytes;
    std::size_t m_at = 1; // reading starts after the type byte
};

} // namespace

std::string encode(const Message& message)
{
    std::string payload;
    // The room left in the frame for strings, each with its length.
    std::size_t room = kMaxMessageBytes - 1;
    const auto putText = [&](std::string_view text, std::size_t share) {
        // The share includes the 2 length bytes, so a share of 128 leaves 126 for text. Room must
        // still be at least 2 here, or the subtraction wraps. The tightest case, Failed with a
        // delivery, keeps to that: 1023 - 10 - 3 * 192 = 437, which leaves up to 435 bytes for the
        // reason.
        const std::string_view fit = fitted(text, std::min(share, room) - kLengthBytes);
        putNumber(payload, fit.size(), 2);
        payload += fit;
        room -= kLengthBytes + fit.size();
    };
    const auto putFixed = [&](std::uint64_t value, int bytes) {
        putNumber(payload, value, bytes);
        room -= std::size_t(bytes);
    };
    const auto putDelivery = [&](const std::optional<Delivery>& delivery) {
        putFixed(delivery ? kDelivered : 0, 1);
        if (!delivery)
            return;
        putFixed((delivery->route.fromKept ? kFromKept : 0) | (delivery->route.byDelta ? kByDelta : 0), 1);
        // A negative wait goes out as 0, because delivery() refuses one below zero.
        putFixed(std::uint64_t(std::max<std::int64_t>(0, delivery->waited.count())), 8);
        putText(delivery->route.keptFailure, kDeliveryTextShare);
        putText(delivery->route.deltaFailure, kDeliveryTextShare);
        putText(delivery->holders, kDeliveryTextShare);
    };
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, UpdateRequest>) {
                payload += char(kUpdateRequest);
            } else if constexpr (std::is_same_v<T, VersionsChecked>) {
                payload += char(kVersionsChecked);
                // The flags go before the times, since they tell the reader which of the two times
                // follow.
                putFixed((m.updateNeeded ? kUpdateNeeded : 0) | (m.signatureMissing ? kSignatureMissing : 0) |
                             (m.localPublished ? kLocalPublished : 0) | (m.remotePublished ? kRemotePublished : 0),
                         1);
                for (const auto& published : {m.localPublished, m.remotePublished})
                    if (published)
                        putFixed(std::uint64_t(published->secondsSinceEpoch()), 8);
                // Versions are short, and the reason takes what is left.
                putText(m.localVersion.bytes(), 128);
                putText(m.remoteVersion.bytes(), 128);
                putText(m.listFailure, room);
            } else if constexpr (std::is_same_v<T, Progress>) {
                payload += char(kProgress);
                // An unknown total of -1 goes out as eight ff bytes and is read back as -1. Room
                // is not counted here, as no string follows.
                putNumber(payload, std::uint64_t(m.received), 8);
                putNumber(payload, std::uint64_t(m.total), 8);
            } else if constexpr (std::is_same_v<T, Done>) {
                payload += char(kDone);
                putDelivery(m.delivery);
            } else {
                payload += char(kFailed);
                putDelivery(m.delivery);
                putText(m.reason, room);
            }
        },
        message);
    // The length covers the kind byte but not itself, so an UpdateRequest is the three bytes 01 00
    // 01.
    std::string frame;
    putNumber(frame, payload.size(), 2);
    return frame + payload;
}

bool isEnd(const Message& message)
{
    return std::holds_alternative<Done>(message) || std::holds_alternative<Failed>(message);
}

void MessageReader::append(std::string_view bytes)
{
    m_pending += bytes;
}

std::optional<Message> MessageReader::next()
{
    if (m_pending.size() < kLengthBytes)
        return std::nullopt;
    const std::size_t length =
        static_cast<unsigned char>(m_pending[0]) | std::size_t(static_cast<unsigned char>(m_pending[1])) << 8;
    // Checked before the rest has come, so a bad length is refused at once instead of being waited
    // for.
    if (length == 0 || length > kMaxMessageBytes)
        throw ProtocolError("message of " + std::to_string(length) + " bytes");
    if (m_pending.size() < kLengthBytes + length)
        return std::nullopt;
    // Payload views this copy, so it stays valid when the frame leaves m_pending. The frame is
    // removed before it is decoded, so one that fails to decode is not met again.
    const std::string bytes = m_pending.substr(kLengthBytes, length);
    m_pending.erase(0, kLengthBytes + length);

    Payload payload(bytes);
    Message message;
    switch (static_cast<unsigned char>(bytes[0])) {
    case kUpdateRequest:
        message = UpdateRequest{};
        break;
    case kVersionsChecked: {
        const unsigned char flags =
            payload.flags(kUpdateNeeded | kSignatureMissing | kLocalPublished | kRemotePublished);
        VersionsChecked checked;
        checked.updateNeeded = flags & kUpdateNeeded;
        checked.signatureMissing = flags & kSignatureMissing;
        if (flags & kLocalPublished)
            checked.localPublished = payload.publication();
        if (flags & kRemotePublished)
            checked.remotePublished = payload.publication();
        checked.localVersion = Version(payload.text());
        checked.remoteVersion = Version(payload.text());
        checked.listFailure = payload.text();
        message = checked;
        break;
    }
    case kProgress: {
        const auto received = std::int64_t(payload.number(8));
        const auto total = std::int64_t(payload.number(8));
        // Received may exceed the total only while the total is unknown: 5 of -1 passes, 5 of 3
        // does not.
        if (received < 0 || total < -1 || (total >= 0 && received > total))
            throw ProtocolError("progress out of range");
        message = Progress{received, total};
        break;
    }
    case kDone: {
        Done done;
        if (payload.flags(kDelivered))
            done.delivery = payload.delivery();
        message = done;
        break;
    }
    case kFailed: {
        Failed failed;
        if (payload.flags(kDelivered))
            failed.delivery = payload.delivery();
        failed.reason = payload.text();
        message = failed;
        break;
    }
    default:
        throw ProtocolError("unknown message kind " + std::to_string(static_cast<unsigned char>(bytes[0])));
    }
    payload.requireEnd();
    return message;
}

} // namespace update::service
