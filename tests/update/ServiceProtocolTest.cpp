/*
 * Checks the byte format of the service's messages from both sides. Messages built as C++ values
 * go through encode() and come back out of a MessageReader, whole, in pieces or cut to the size
 * limit. Frames built by hand with frame() and number() go straight to the reader, so they can
 * hold what encode() would not be asked to write. The reader has three answers that these tests
 * keep apart: a message, nothing yet because bytes are still to come, and a ProtocolError.
 */
#include "update/ServiceProtocol.h"

#include <QTest>

#include <string>

using namespace update::service;

// Lets a Message travel through QTest's data table, which stores its cells as QVariant. The macro
// has to stand outside any namespace and before the first use of the type in addColumn or QFETCH.
Q_DECLARE_METATYPE(Message)

namespace {

// Puts the length before the payload in two bytes, low byte first: 300 bytes are 0x012c and give
// 2c 01. The length covers the payload only, not these two bytes. A payload above 65535 bytes
// would not fit.
std::string frame(std::string_view payload)
{
    std::string bytes;
    bytes += char(payload.size() & 0xff);
    bytes += char(payload.size() >> 8);
    return bytes + std::string(payload);
}

// Writes the lowest bytes of value first, so number(0x1234, 2) gives 34 12. A negative number is
// passed as its two's complement in std::uint64_t. At most 8 bytes may be asked for, because a
// shift by 64 bits is undefined.
std::string number(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xff);
    return out;
}

} // namespace

// The messages on the update service's pipe, as both ends read and write them.
class ServiceProtocolTest : public QObject
{
    Q_OBJECT
private slots:
    void messageReadsAsSent_data()
    {
        QTest::addColumn<Message>("message");
        QTest::newRow("update request") << Message(UpdateRequest{});
        QTest::newRow("versions, an update")
            << Message(VersionsChecked{"1.0.0.11", "1.0.0.12", "", false, true, {}, {}});
        // The Korean text takes several bytes per character, so the string's length has to be
        // counted in bytes.
        QTest::newRow("versions, the list failed")
            << Message(VersionsChecked{"1.0.0.12", "", "Timed out after 10 s: 업데이트 서버", false, false, {}, {}});
        QTest::newRow("versions, a signature missing") << Message(VersionsChecked{"1", "1", "", true, true, {}, {}});
        const auto published = [](qint64 seconds) { return update::PublicationTime::fromSecondsSinceEpoch(seconds); };
        QTest::newRow("versions, published again") << Message(
            VersionsChecked{"1.0.0.12", "1.0.0.12", "", false, true, published(1796000000), published(1797000000)});
        // The first time is absent and the second is the epoch. Zero therefore cannot serve as the
        // mark for "no time" in the encoding.
        QTest::newRow("versions, the listed one published")
            << Message(VersionsChecked{"1", "1.0.0.12", "", false, true, std::nullopt, published(0)});
        QTest::newRow("progress, total unknown") << Message(Progress{4096, -1});
        // 4 GiB is 4294967296, one more than 32 bits hold, so a counter that narrowed on the way
        // would come back as 0.
        QTest::newRow("progress, 4 GiB of 5") << Message(Progress{std::int64_t(4) << 30, std::int64_t(5) << 30});
        QTest::newRow("done") << Message(Done{});
        QTest::newRow("done, by a delta after a kept program failed") << Message(
            Done{Delivery{{false, "kept for another release", true, ""}, std::chrono::milliseconds(4321), ""}});
        QTest::newRow("done, a kept program") << Message(Done{Delivery{{true, "", false, ""}, {}, ""}});
        QTest::newRow("failed") << Message(Failed{"ExZelvora.exe 의 서명이 맞지 않습니다", {}});
        QTest::newRow("failed, no reason") << Message(Failed{});
        QTest::newRow("failed, held past the patience") << Message(Failed{
            "Cannot replace ExZelvora.exe",
            Delivery{{false, "", false, "no such delta"}, std::chrono::milliseconds(60000), "scan.exe (pid 1234)"}});
    }

    // A message reads back as it was sent, both when two messages arrive in one read and when a
    // pipe hands it over byte by byte.
    void messageReadsAsSent()
    {
        QFETCH(Message, message);
        const std::string bytes = encode(message);
        MessageReader whole;
        whole.append(bytes + bytes);
        QVERIFY(whole.next() == message);
        QVERIFY(whole.next() == message);
        // Both messages are used up and no stray byte is left over that would be taken for the
        // start of a third.
        QVERIFY(!whole.next());

        MessageReader pieces;
        // Stops one byte before the end. Every shorter prefix, even half of the length field, has
        // to give nothing and must be kept for the next append.
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
            pieces.append(bytes.substr(i, 1));
            QVERIFY(!pieces.next());
        }
        pieces.append(bytes.substr(bytes.size() - 1));
        QVERIFY(pieces.next() == message);
    }

    // A reason longer than a frame is cut at the end of a character, never inside one.
    void longReasonIsCutToAFrame()
    {
        // One round adds 10 bytes: three characters of three bytes each and a blank. A cut at an
        // arbitrary byte can therefore fall inside a character.
        std::string reason;
        while (reason.size() < 3 * kMaxMessageBytes)
            reason += "서버가 ";
        const std::string bytes = encode(Failed{reason, {}});
        // The 2 is the length field, which kMaxMessageBytes does not count.
        QCOMPARE(bytes.size() <= 2 + kMaxMessageBytes, true);
        MessageReader reader;
        reader.append(bytes);
        const std::optional<Message> read = reader.next();
        QVERIFY(read && std::holds_alternative<Failed>(*read));
        const std::string& cut = std::get<Failed>(*read).reason;
        // A cut text is shorter than the limit by the kind, a flag byte and two length bytes, and
        // by up to two bytes of a character that no longer fits. The 16 leaves room for these, yet
        // fails if much more is thrown away.
        QVERIFY(cut.size() > kMaxMessageBytes - 16 && reason.starts_with(cut));
        // Decoding replaces a broken character with U+FFFD, so text cut inside one would come back
        // different.
        QCOMPARE(QString::fromUtf8(cut.data(), qsizetype(cut.size())).toUtf8().toStdString(), cut);
    }

    // A delivery's long texts share one frame with the reason, so each of them is cut but none is
    // dropped.
    void longDeliveryIsCutToAFrame()
    {
        std::string text;
        while (text.size() < 3 * kMaxMessageBytes)
            text += "서버가 ";
        const std::string bytes = encode(Failed{text, Delivery{{false, text, false, text}, {}, text}});
        QCOMPARE(bytes.size() <= 2 + kMaxMessageBytes, true);
        MessageReader reader;
        reader.append(bytes);
        const std::optional<Message> read = reader.next();
        QVERIFY(read && std::holds_alternative<Failed>(*read));
        const Failed& failed = std::get<Failed>(*read);
        // Has to come before the loop, which reads through the optional.
        QVERIFY(failed.delivery);
        // The four texts started out the same, so each has to be a beginning of it. The bound of
        // 128 bytes only asks that something useful is left of each, not that they get equal
        // shares.
        for (const std::string& cut : {failed.reason, failed.delivery->route.keptFailure,
                                       failed.delivery->route.deltaFailure, failed.delivery->holders})
            QVERIFY(cut.size() > 128 && text.starts_with(cut));
    }

    void malformedFrameEndsTheConnection_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const auto bytes = [](const std::string& s) { return QByteArray::fromStdString(s); };
        QTest::newRow("empty frame") << bytes(frame(""));
        // Only the length field is sent. The reader has to refuse it at once, because waiting for
        // the announced payload would look like an ordinary incomplete message.
        QTest::newRow("longer than a frame") << bytes(number(kMaxMessageBytes + 1, 2));
        QTest::newRow("the longest length") << bytes(number(0xffff, 2));
        QTest::newRow("unknown kind") << bytes(frame("\x09"));
        // The string is built by count, since a literal "\0" would end at its first character and
        // give the empty frame again.
        QTest::newRow("kind zero") << bytes(frame(std::string(1, '\0')));
        QTest::newRow("request with more") << bytes(frame("\x01x"));
        QTest::newRow("progress cut short") << bytes(frame("\x03" + number(1, 8)));
        QTest::newRow("progress with more") << bytes(frame("\x03" + number(1, 8) + number(2, 8) + "x"));
        // Minus 5 is below the total of 9, so only the check of the sign can refuse it.
        QTest::newRow("negative progress") << bytes(frame("\x03" + number(std::uint64_t(-5), 8) + number(9, 8)));
        QTest::newRow("more than the total") << bytes(frame("\x03" + number(10, 8) + number(9, 8)));
        // A total of -1 means that it is unknown. No other negative total has a meaning.
        QTest::newRow("a total below -1") << bytes(frame("\x03" + number(0, 8) + number(std::uint64_t(-2), 8)));
        QTest::newRow("a string longer than its frame")
            << bytes(frame("\x05" + std::string(1, '\0') + number(50, 2) + "short"));
        // Three empty strings follow, as this kind expects, so the flag is the only thing wrong.
        QTest::newRow("unknown flags") << bytes(frame("\x02\x10" + number(0, 2) + number(0, 2) + number(0, 2)));
        QTest::newRow("unknown flags of an end") << bytes(frame("\x04\x02"));
        QTest::newRow("unknown flags of a delivery") << bytes(frame("\x04\x01\x04" + number(0, 8) + number(0, 6)));
        QTest::newRow("a negative wait") << bytes(frame("\x04\x01\x00" + number(std::uint64_t(-1), 8) + number(0, 6)));
        QTest::newRow("a delivery cut short") << bytes(frame("\x05\x01\x00" + number(0, 8) + number(0, 2)));
        // 253402300800 is the first second of the year 10000, one past what a year of four digits
        // can write.
        QTest::newRow("a publication past the year 9999")
            << bytes(frame("\x02\x04" + number(253402300800, 8) + number(0, 2) + number(0, 2) + number(0, 2)));
        QTest::newRow("a negative publication")
            << bytes(frame("\x02\x08" + number(std::uint64_t(-1), 8) + number(0, 2) + number(0, 2) + number(0, 2)));
        // The flag announces a time of 8 bytes, but only 4 follow.
        QTest::newRow("a publication cut short") << bytes(frame("\x02\x04" + number(0, 4)));
        QTest::newRow("versions cut short") << bytes(frame("\x02\x01" + number(0, 2)));
    }

    void malformedFrameEndsTheConnection()
    {
        QFETCH(QByteArray, bytes);
        MessageReader reader;
        reader.append(bytes.toStdString());
        // The frame is judged in next(), and append() has to take the bytes without complaint. An
        // empty result would be wrong here, since a caller would go on waiting for more.
        QVERIFY_THROWS_EXCEPTION(ProtocolError, reader.next());
    }
};

QTEST_GUILESS_MAIN(ServiceProtocolTest)
#include "ServiceProtocolTest.moc"
