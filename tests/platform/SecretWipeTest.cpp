/*
 * Fills text, wide text and a fixed array, lets a SecretWipe guard go out of scope over each, and
 * then reads the buffer back to see that only zeros are left. The rows of wipesText_data pick
 * lengths kept inside the string or on the heap, and strings that shrank before the guard came.
 */
#include "platform/SecretWipe.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

using platform::SecretWipe;

namespace {

template <typename Buffer> bool allZero(const Buffer& buffer)
{
    // An empty buffer passes too, so the tests of resizable buffers check the size as well.
    return std::all_of(buffer.begin(), buffer.end(), [](auto unit) { return unit == 0; });
}

} // namespace

// The buffers stay alive after their guard, so what the tests read is the buffer itself and never
// freed memory.
class SecretWipeTest : public QObject
{
    Q_OBJECT
private slots:
    void wipesText_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("keptLength");
        QTest::newRow("short, inside the string") << 8 << 8;
        QTest::newRow("long, on the heap") << 300 << 300;
        QTest::newRow("shrunk, old bytes beyond its size") << 300 << 3;
        QTest::newRow("emptied") << 300 << 0;
    }
    void wipesText()
    {
        QFETCH(int, length);
        QFETCH(int, keptLength);
        std::string text(std::size_t(length), 'p');
        // Shrinking keeps the capacity. With 300 and 3, the old 'p' bytes still lie behind the
        // third character.
        text.resize(std::size_t(keptLength));
        const std::size_t capacity = text.capacity();
        const char* const data = text.data();
        {
            const SecretWipe wipe(text);
        }
        QVERIFY(text.data() == data); // the buffer did not move
        // The guard leaves the string grown to its capacity, which lets allZero see the bytes past
        // keptLength.
        QCOMPARE(text.size(), capacity);
        QVERIFY(capacity >= std::size_t(keptLength));
        QVERIFY(allZero(text));
    }

    void wipesWideTextThatShrank()
    {
        std::vector<char16_t> wide(64, u'키');
        wide.resize(2);
        {
            const SecretWipe wipe(wide);
        }
        // All 64 units are back in view, including the 62 that the resize had dropped.
        QCOMPARE(wide.size(), std::size_t(64));
        QVERIFY(allZero(wide));
    }

    void wipesArray()
    {
        std::array<unsigned char, 64> key{};
        key.fill(0xA5);
        {
            const SecretWipe wipe(key);
        }
        QVERIFY(allZero(key));
    }

    void wipesWhenAnExceptionLeaves()
    {
        std::string password = "secret password, long enough for the heap";
        try {
            const SecretWipe wipe(password);
            throw std::runtime_error("refused");
        } catch (const std::runtime_error&) {
        }
        QVERIFY(!password.empty());
        QVERIFY(allZero(password));
    }
};

QTEST_GUILESS_MAIN(SecretWipeTest)
#include "SecretWipeTest.moc"
