#include "platform/CodePage949.h"

#include <QTest>

#include <initializer_list>

namespace {

// Makes a text of exactly these UTF-16 units, lone surrogates included.
QString units(std::initializer_list<char16_t> list)
{
    QString text;
    // Appending unit by unit checks no pairing, so {0xD83D, u'A'} stays a high surrogate followed
    // by a letter, which the surrogate rows depend on.
    for (const char16_t unit : list)
        text += QChar(unit);
    return text;
}

} // namespace

// The rows hold what Windows' conversions for code page 949 give.
class CodePage949Test : public QObject
{
    Q_OBJECT
private slots:
    void encode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ASCII") << QStringLiteral("SERVER01") << QByteArray("SERVER01");
        QTest::newRow("Hangul") << QStringLiteral("홍길동") << QByteArray("\xC8\xAB\xB1\xE6\xB5\xBF");
        // The trail byte 63 is also the ASCII letter c, so a byte can only be told apart by
        // whether a lead byte precedes it. It is written as an escape because a plain c after \x8C
        // would be read as one more hex digit.
        QTest::newRow("extended Hangul, not in EUC-KR") << units({0xB620}) << QByteArray("\x8C\x63");
        QTest::newRow("euro sign") << QStringLiteral("€") << QByteArray("\xA2\xE6");
        QTest::newRow("sharp s") << QStringLiteral("ß") << QByteArray("\xA9\xAC");
        QTest::newRow("one half") << QStringLiteral("½") << QByteArray("\xA8\xF6");
        QTest::newRow("Cyrillic") << QStringLiteral("Жё") << QByteArray("\xAC\xA8\xAC\xD7");
        QTest::newRow("Greek") << QStringLiteral("Ωω") << QByteArray("\xA5\xD8\xA5\xF8");
        QTest::newRow("hiragana and katakana") << QStringLiteral("あア") << QByteArray("\xAA\xA2\xAB\xA2");
        QTest::newRow("Hanja") << QStringLiteral("日本漢") << QByteArray("\xEC\xED\xDC\xE2\xF9\xD3");
        QTest::newRow("fullwidth forms") << QStringLiteral("！Ａ～") << QByteArray("\xA3\xA1\xA3\xC1\xA2\xA6");
        // Five accented letters become five plain ones, so the bytes no longer tell é from e and
        // decoding cannot restore the text.
        QTest::newRow("best fit, Latin-1 letters") << QStringLiteral("éÉñüÿ") << QByteArray("eEnuy");
        QTest::newRow("no best fit beyond Latin-1") << QStringLiteral("ā") << QByteArray("?");
        QTest::newRow("best fit, copyright sign") << QStringLiteral("©") << QByteArray("\xA8\xCF");
        QTest::newRow("best fit, cent sign") << QStringLiteral("¢") << QByteArray("\xA1\xCB");
        QTest::newRow("best fit, broken bar") << QStringLiteral("¦") << QByteArray("|");
        QTest::newRow("best fit, micro sign") << QStringLiteral("µ") << QByteArray("\xA5\xEC");
        // The won sign ends up as the single byte 5C, which is the ASCII backslash.
        QTest::newRow("best fit, won sign") << QStringLiteral("₩") << QByteArray("\\");
        // This row and the next two start from three different characters and expect the same
        // bytes A4 A1, so best fit cannot be undone.
        QTest::newRow("best fit, leading consonant") << units({0x1100}) << QByteArray("\xA4\xA1");
        QTest::newRow("best fit, final consonant") << units({0x11A8}) << QByteArray("\xA4\xA1");
        QTest::newRow("best fit, halfwidth Hangul") << units({0xFFA1}) << QByteArray("\xA4\xA1");
        QTest::newRow("best fit, circled capital") << QStringLiteral("Ⓐ") << QByteArray("\xA8\xCD");
        QTest::newRow("best fit, parenthesized ideograph") << QStringLiteral("㈠") << QByteArray("\xEC\xE9");
        QTest::newRow("best fit, compatibility ideograph") << units({0xFA0C}) << QByteArray("\xE8\xB4");
        QTest::newRow("katakana marks") << QStringLiteral("ー・") << QByteArray("??");
        // There is no best fit to an ordinary space here, so the result is a question mark.
        QTest::newRow("no-break space") << units({0x00A0}) << QByteArray("?");
        QTest::newRow("replacement character") << units({0xFFFD}) << QByteArray("?");
        QTest::newRow("U+0080") << units({0x0080}) << QByteArray("\x80");
        QTest::newRow("U+F8F7") << units({0xF8F7}) << QByteArray("\xFF");
        // The user-defined characters fill two rows, C9 and FE, with trails A1 to FE, which is 94
        // each. Row C9 thus runs from E000 to E05D and row FE from E05E to E0BB, 188 in all, and
        // E0BC has no bytes.
        QTest::newRow("first user-defined") << units({0xE000}) << QByteArray("\xC9\xA1");
        QTest::newRow("end of user-defined row C9") << units({0xE05D}) << QByteArray("\xC9\xFE");
        QTest::newRow("start of user-defined row FE") << units({0xE05E}) << QByteArray("\xFE\xA1");
        QTest::newRow("last user-defined") << units({0xE0BB}) << QByteArray("\xFE\xFE");
        QTest::newRow("after the user-defined") << units({0xE0BC}) << QByteArray("?");
        // The emoji is one character but two UTF-16 units, D83D and DE00, and each unit gives its
        // own question mark.
        QTest::newRow("outside the BMP, one ? per unit") << QStringLiteral("😀") << QByteArray("??");
        // The unpaired surrogate is replaced alone; the letter after it must not be swallowed as
        // its other half.
        QTest::newRow("lone high surrogate") << units({0xD83D, u'A'}) << QByteArray("?A");
        QTest::newRow("lone low surrogate") << units({u'A', 0xDE00}) << QByteArray("A?");
        // The pair is not composed first: a single é would give e, while e with a separate accent
        // gives e and a question mark.
        QTest::newRow("combining accent") << units({u'e', 0x0301}) << QByteArray("e?");
        QTest::newRow("mixed") << QStringLiteral("A홍😀é") << QByteArray("A\xC8\xAB??e");
    }

    void encode()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const std::string encoded = platform::toCp949(text);
        // Passing the size compares the whole result, where a bare pointer would stop at the first
        // zero byte.
        QCOMPARE(QByteArray(encoded.data(), qsizetype(encoded.size())), bytes);
    }

    void exact_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("exact");
        // In rows where exact is false the bytes stay empty and are never compared.
        QTest::addColumn<QByteArray>("bytes");
        // Empty text is a success with no bytes, which differs from having no result.
        QTest::newRow("empty") << QString() << true << QByteArray();
        QTest::newRow("ASCII") << QStringLiteral("PW1") << true << QByteArray("PW1");
        // Typed question marks are exact, so a failed conversion cannot be recognised by looking
        // for one in the output.
        QTest::newRow("question marks typed as such") << QStringLiteral("P??") << true << QByteArray("P??");
        QTest::newRow("Hangul") << QStringLiteral("홍길동") << true << QByteArray("\xC8\xAB\xB1\xE6\xB5\xBF");
        QTest::newRow("extended Hangul") << units({0xB620}) << true << QByteArray("\x8C\x63");
        QTest::newRow("euro sign") << QStringLiteral("€") << true << QByteArray("\xA2\xE6");
        QTest::newRow("Hanja") << QStringLiteral("日本") << true << QByteArray("\xEC\xED\xDC\xE2");
        QTest::newRow("U+0080") << units({0x0080}) << true << QByteArray("\x80");
        QTest::newRow("user-defined") << units({0xE000}) << true << QByteArray("\xC9\xA1");
        // One letter without an exact form refuses the whole text; CAF is not returned on its own.
        QTest::newRow("best fit, Latin-1 letter") << QStringLiteral("CAFÉ") << false << QByteArray();
        QTest::newRow("best fit, won sign") << QStringLiteral("₩1") << false << QByteArray();
        QTest::newRow("best fit, final consonant") << units({0x11A8}) << false << QByteArray();
        QTest::newRow("no form at all") << QStringLiteral("ā") << false << QByteArray();
        QTest::newRow("outside the BMP") << QStringLiteral("P😀") << false << QByteArray();
        QTest::newRow("lone surrogate") << units({u'A', 0xDE00}) << false << QByteArray();
        QTest::newRow("replacement character") << units({0xFFFD}) << false << QByteArray();
        QTest::newRow("combining accent") << units({u'E', 0x0301}) << false << QByteArray();
    }

    void exact()
    {
        QFETCH(QString, text);
        QFETCH(bool, exact);
        QFETCH(QByteArray, bytes);
        const std::optional<std::string> encoded = platform::toCp949Exact(text);
        QCOMPARE(encoded.has_value(), exact);
        // Rows without a result end here, since an empty optional must not be dereferenced.
        if (encoded)
            QCOMPARE(QByteArray(encoded->data(), qsizetype(encoded->size())), bytes);
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("Hangul") << QByteArray("\xC8\xAB\xB1\xE6\xB5\xBF") << QStringLiteral("홍길동");
        QTest::newRow("extended Hangul") << QByteArray("\x8C\x63") << units({0xB620});
        QTest::newRow("extended Hangul, capital-letter trail") << QByteArray("\x81\x41") << units({0xAC02});
        QTest::newRow("extended Hangul, lead A0") << QByteArray("\xA0\x5A") << units({0xC7DC});
        QTest::newRow("last extended Hangul") << QByteArray("\xC6\x52") << units({0xD7A3});
        // Rows with a bad pair end in 5A, a Z, to show where decoding resumes. Here C6 and 53
        // together become one question mark and Z survives; if only the lead were dropped, the
        // text would be ?SZ.
        QTest::newRow("after the extended Hangul") << QByteArray("\xC6\x53\x5A") << QStringLiteral("?Z");
        QTest::newRow("symbols") << QByteArray("\xA1\xA1\xA2\xE6\xA3\xC1") << QStringLiteral("\u3000€Ａ");
        QTest::newRow("unassigned symbol") << QByteArray("\xA2\xE8\x5A") << QStringLiteral("?Z");
        QTest::newRow("byte 80") << QByteArray("A\x80Z") << units({u'A', 0x0080, u'Z'});
        QTest::newRow("byte FF") << QByteArray("A\xFFZ") << units({u'A', 0xF8F7, u'Z'});
        QTest::newRow("lead byte alone") << QByteArray("\xC8") << QStringLiteral("?");
        QTest::newRow("lead byte at the end") << QByteArray("a\xC8") << QStringLiteral("a?");
        // The length is given because the constructor would otherwise stop at the zero byte.
        // Unlike the control character in the next row, NUL is not consumed with the lead: it
        // stays in the text after the question mark.
        QTest::newRow("lead byte before NUL") << QByteArray("\xC8\x00\x5A", 3) << units({u'?', 0x0000, u'Z'});
        QTest::newRow("lead byte and control") << QByteArray("\xC8\x09\x5A") << QStringLiteral("?Z");
        QTest::newRow("lead byte and space") << QByteArray("\x81\x20\x5A") << QStringLiteral("?Z");
        QTest::newRow("lead byte and @") << QByteArray("\xA1\x40\x5A") << QStringLiteral("?Z");
        // Letter trails end with the extended Hangul at C6 52, so the A after lead C8 is consumed
        // as part of the bad pair.
        QTest::newRow("lead byte and letter, past the extended rows")
            << QByteArray("\xC8\x41\x5A") << QStringLiteral("?Z");
        QTest::newRow("lead byte and 80") << QByteArray("\xC8\x80\x5A") << QStringLiteral("?Z");
        QTest::newRow("lead byte and FF") << QByteArray("\x81\xFF\x5A") << QStringLiteral("?Z");
        QTest::newRow("first user-defined") << QByteArray("\xC9\xA1") << units({0xE000});
        QTest::newRow("end of user-defined row C9") << QByteArray("\xC9\xFE") << units({0xE05D});
        QTest::newRow("start of user-defined row FE") << QByteArray("\xFE\xA1") << units({0xE05E});
        QTest::newRow("last user-defined") << QByteArray("\xFE\xFE") << units({0xE0BB});
        // Trail A0 lies just below A1, the first one a user-defined row accepts.
        QTest::newRow("user-defined lead, trail A0") << QByteArray("\xC9\xA0\x5A") << QStringLiteral("?Z");
        QTest::newRow("user-defined lead, letter trail") << QByteArray("\xFE\x41\x5A") << QStringLiteral("?Z");
    }

    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // The view carries its size, so the row with a zero byte reaches the decoder whole.
        QCOMPARE(platform::fromCp949(std::string_view(bytes.constData(), std::size_t(bytes.size()))), text);
    }
};

QTEST_GUILESS_MAIN(CodePage949Test)
#include "CodePage949Test.moc"
