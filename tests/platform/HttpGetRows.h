#pragma once

// Rows that HttpGetTest runs against its own servers and HttpGetWindowsTest runs against the
// servers of tests/wine/run-qtest. A row names the peer it needs, and each test takes the rows
// whose peer its servers can play.

#include <QTest>

#include <chrono>
#include <cstdint>

namespace http_rows {

// How a peer answers the GET.
enum class Framing {
    Sized,          // "200 OK" with Content-Length, then the body
    SizeOnly,       // "200 OK" with Content-Length, then silence
    CloseDelimited, // "200 OK", then a body that ends with the connection
    Chunked,        // "200 OK", then the body in two chunks
    Endless,        // "200 OK", then a close-delimited body that never ends
    NeverAccepted,  // a listener whose accept queue is full, so the connect never completes
};

struct Peer
{
    Framing framing = Framing::Sized;
    std::int64_t bytes = 0;            // the body's size, or the size announced
    std::chrono::milliseconds drip{0}; // one byte of the answer, head included, per drip; 0 for full speed

    bool operator==(const Peer&) const = default;
};

// A peer that is too slow for any transfer to finish but never goes quiet, at 5 bytes a second.
// tests/wine/test-servers.py answers /drip this way.
inline constexpr Peer kDripping{Framing::Sized, 1000, std::chrono::milliseconds(200)};

// For a test whose servers play every peer.
inline bool everyPeer(const Peer&)
{
    return true;
}

inline constexpr std::int64_t kBodyLimit = 1048576;

// Rows for bodySizeLimit. A body of up to kBodyLimit bytes arrives whole, a larger one fails, and
// the sink never sees more than the limit.
inline void addBodySizeRows(bool (*plays)(const Peer&))
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<bool>("nothingDelivered");
    const struct
    {
        const char* name;
        Peer peer;
        bool succeeds;
        bool nothingDelivered;
    } rows[] = {
        {"Content-Length of exactly the limit", {Framing::Sized, kBodyLimit}, true, false},
        {"Content-Length one over, refused before the body", {Framing::Sized, kBodyLimit + 1}, false, true},
        {"Content-Length far over, body never sent", {Framing::SizeOnly, 5000000000}, false, true},
        {"close-delimited, exactly the limit", {Framing::CloseDelimited, kBodyLimit}, true, false},
        {"close-delimited, one over", {Framing::CloseDelimited, kBodyLimit + 1}, false, false},
        {"chunked, over", {Framing::Chunked, kBodyLimit + 1}, false, false},
        {"endless", {Framing::Endless}, false, false},
    };
    for (const auto& row : rows)
        if (plays(row.peer))
            QTest::newRow(row.name) << row.peer << row.succeeds << row.nothingDelivered;
}

// Rows for deadlineEndsTheTransfer. Bytes keep coming, each well within the stall time-out, so
// only the deadline can end these transfers.
inline void addDeadlineRows(bool (*plays)(const Peer&))
{
    QTest::addColumn<Peer>("peer");
    const struct
    {
        const char* name;
        Peer peer;
    } rows[] = {
        {"head dripping a byte every 200 ms", kDripping},
        {"body dripping a byte every 20 ms", {Framing::CloseDelimited, 1000, std::chrono::milliseconds(20)}},
        {"connect that never completes", {Framing::NeverAccepted}},
    };
    for (const auto& row : rows)
        if (plays(row.peer))
            QTest::newRow(row.name) << row.peer;
}

// The floor for lowSpeedFloor, in bytes a second. curl samples the speed once a second, and its
// first sample is the average since the start, which is 0 while the head is still on its way. A
// one-second window would therefore sometimes end a transfer that had only just begun.
inline constexpr std::int64_t kLowSpeedFloor = 100;
inline constexpr std::chrono::seconds kLowSpeedWindow{2};

inline void addLowSpeedRows(bool (*plays)(const Peer&))
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<bool>("succeeds");
    const struct
    {
        const char* name;
        Peer peer;
        bool succeeds;
    } rows[] = {
        {"5 bytes a second, under the floor", kDripping, false},
        {"a few hundred bytes a second, over the floor", {Framing::Sized, 1000, std::chrono::milliseconds(2)}, true},
        {"full speed", {Framing::Sized, 4 * 1024 * 1024}, true},
    };
    for (const auto& row : rows)
        if (plays(row.peer))
            QTest::newRow(row.name) << row.peer << row.succeeds;
}

} // namespace http_rows
