/*
 * Feeds whole file contents as byte strings to profileRead and profileWrite and compares the
 * answers byte for byte, without touching a disk. The tests come in pairs: a slot ending in _data
 * fills a table, and Qt Test then runs the slot of the same name without that ending once per row.
 * Columns are fetched by name, so a column's name and type must agree in both slots. The rows
 * share no state and can be run singly or in any order. Text travels through the tables as
 * QByteArray and becomes std::string just for the call.
 */
#include "login/ProfileText.h"

#include <QTest>

using login::profileRead;
using login::profileWrite;

namespace {

// Copies by length, not up to a terminator, so a result with zero bytes in it, such as a UTF-16
// file, is compared to its end.
QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}
// The length goes along because constData() alone would end the text at the first zero byte, and
// several rows depend on what follows that byte.
std::string str(const QByteArray& b)
{
    return std::string(b.constData(), std::size_t(b.size()));
}

} // namespace

// Each row expects what GetPrivateProfileStringA or WritePrivateProfileStringA does on Windows.
class ProfileTextTest : public QObject
{
    Q_OBJECT
private slots:
    // A row with found set to false expects an empty optional. Its last column is then a filler
    // that read() does not look at.
    void read_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        // A column of its own, because a key with an empty value and a key that is absent would
        // otherwise both show as an empty string.
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("value");

        QTest::newRow("empty file") << QByteArray() << QByteArray("s") << QByteArray("k") << false << QByteArray();
        QTest::newRow("missing section") << QByteArray("[t]\r\nk=v\r\n") << QByteArray("s") << QByteArray("k") << false
                                         << QByteArray();
        QTest::newRow("missing key") << QByteArray("[s]\r\nj=v\r\n") << QByteArray("s") << QByteArray("k") << false
                                     << QByteArray();
        QTest::newRow("names ignore case")
            << QByteArray("[SeC]\r\nKeY=v\r\n") << QByteArray("sEc") << QByteArray("kEy") << true << QByteArray("v");
        QTest::newRow("blanks around key and value")
            << QByteArray("[s]\r\n  k  =v\r\n") << QByteArray("s") << QByteArray("k") << true << QByteArray("v");
        QTest::newRow("blanks after equals")
            << QByteArray("[s]\r\nk = v \r\n") << QByteArray("s") << QByteArray("k") << true << QByteArray("v");
        // Tabs count as blanks, on both sides of the key as well as of the value.
        QTest::newRow("tabs") << QByteArray("[s]\r\n\tk\t=\tv\t\r\n") << QByteArray("s") << QByteArray("k") << true
                              << QByteArray("v");
        QTest::newRow("query names trimmed")
            << QByteArray("[s]\r\nk=v\r\n") << QByteArray(" s ") << QByteArray(" k ") << true << QByteArray("v");
        QTest::newRow("blank inside key")
            << QByteArray("[s]\r\na b = v\r\n") << QByteArray("s") << QByteArray("a b") << true << QByteArray("v");
        // Blanks outside the quotes are trimmed and one matching pair is taken off, so blanks
        // inside the quotes survive.
        QTest::newRow("double quotes") << QByteArray("[s]\r\nk=\" v x \"\r\n") << QByteArray("s") << QByteArray("k")
                                       << true << QByteArray(" v x ");
        QTest::newRow("single quotes") << QByteArray("[s]\r\nk=' v x '\r\n") << QByteArray("s") << QByteArray("k")
                                       << true << QByteArray(" v x ");
        // A quote is taken off only together with one of the same kind at the other end. Here and
        // in the next two rows there is no such pair, so the value keeps its quotes.
        QTest::newRow("opening quote only")
            << QByteArray("[s]\r\nk=\"v\r\n") << QByteArray("s") << QByteArray("k") << true << QByteArray("\"v");
        QTest::newRow("closing quote only")
            << QByteArray("[s]\r\nk=v\"\r\n") << QByteArray("s") << QByteArray("k") << true << QByteArray("v\"");
        QTest::newRow("mixed quotes") << QByteArray("[s]\r\nk=\"v'\r\n") << QByteArray("s") << QByteArray("k") << true
                                      << QByteArray("\"v'");
        QTest::newRow("empty value is found")
            << QByteArray("[s]\r\nk=\r\n") << QByteArray("s") << QByteArray("k") << true << QByteArray();
        // Unlike the k= of the row above, a line without an equals sign does not count as a key.
        QTest::newRow("no equals sign") << QByteArray("[s]\r\nk\r\n") << QByteArray("s") << QByteArray("k") << false
                                        << QByteArray();
        QTest::newRow("no inline comments")
            << QByteArray("[s]\r\nk=v ;c\r\n") << QByteArray("s") << QByteArray("k") << true << QByteArray("v ;c");
        QTest::newRow("first key wins") << QByteArray("[s]\r\nk=first\r\nk=second\r\n") << QByteArray("s")
                                        << QByteArray("k") << true << QByteArray("first");
        // The key b does exist, but in the second [s]. The search ends where [t] begins, so it is
        // not found.
        QTest::newRow("only first section searched") << QByteArray("[s]\r\na=1\r\n[t]\r\n[s]\r\nb=2\r\n")
                                                     << QByteArray("s") << QByteArray("b") << false << QByteArray();
        // A leading semicolon does not hide the line. It is part of the key's name, and a query
        // that spells it out gets the value. The next row shows the same for a hash.
        QTest::newRow("semicolon key by name")
            << QByteArray("[s]\r\n;k=c\r\n") << QByteArray("s") << QByteArray(";k") << true << QByteArray("c");
        QTest::newRow("hash key by name")
            << QByteArray("[s]\r\n#k=c\r\n") << QByteArray("s") << QByteArray("#k") << true << QByteArray("c");
        QTest::newRow("blanks inside brackets")
            << QByteArray("[ s ]\r\nk=v\r\n") << QByteArray("s") << QByteArray("k") << true << QByteArray("v");
        QTest::newRow("junk after bracket")
            << QByteArray("[s] junk\r\nk=v\r\n") << QByteArray("s") << QByteArray("k") << true << QByteArray("v");
        // Without its closing bracket the line starts no section, so k=v cannot be found under s.
        QTest::newRow("unclosed bracket")
            << QByteArray("[s\r\nk=v\r\n") << QByteArray("s") << QByteArray("k") << false << QByteArray();
        QTest::newRow("LF only") << QByteArray("[s]\nk=v\n") << QByteArray("s") << QByteArray("k") << true
                                 << QByteArray("v");
        // A carriage return alone ends a line as well, so [s] and k=v are two lines here.
        QTest::newRow("CR only") << QByteArray("[s]\rk=v\r") << QByteArray("s") << QByteArray("k") << true
                                 << QByteArray("v");
        QTest::newRow("no final newline")
            << QByteArray("[s]\r\nk=v") << QByteArray("s") << QByteArray("k") << true << QByteArray("v");
        QTest::newRow("key before any section")
            << QByteArray("k=v\r\n[s]\r\n") << QByteArray("s") << QByteArray("k") << false << QByteArray();
        // Three Korean letters in CP949, two bytes each. The UTF-8 and UTF-16 rows below hold the
        // same three letters in their own encodings.
        const QByteArray hong("\xC8\xAB\xB1\xE6\xB5\xBF");
        QTest::newRow("CP949 value") << QByteArray("[s]\r\nk=" + hong + "\r\n") << QByteArray("s") << QByteArray("k")
                                     << true << hong;
        QTest::newRow("CP949 section and key")
            << QByteArray("[" + hong + "]\r\n" + hong + "=1\r\n") << hong << hong << true << QByteArray("1");
        // Here 0x63, a "c", is the second byte of U+B620, so folding it would wrongly match "\x8C\x43".
        QTest::newRow("second byte not folded") << QByteArray("[s]\r\n\x8C\x63=1\r\n") << QByteArray("s")
                                                << QByteArray("\x8C\x43") << false << QByteArray();
        // The byte order mark tells that the file is UTF-8, and the value is converted on the way
        // out: nine bytes in the file come back as the six bytes of hong.
        QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF[s]\r\nk=\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99\r\n")
                                        << QByteArray("s") << QByteArray("k") << true << hong;
        // In UTF-8, 0x81 is the last byte of the Korean letter, so the "A" after it is a letter of its
        // own and is folded.
        QTest::newRow("UTF-8 names fold after Korean")
            << QByteArray("\xEF\xBB\xBF[s]\r\n\xEA\xB0\x81\x41=1\r\n") << QByteArray("S") << QByteArray("\xB0\xA2\x61")
            << true << QByteArray("1");
        // The length is spelled out because QByteArray would otherwise stop at the first zero
        // byte. The byte order mark takes 2 bytes and the 12 code units take 2 each, which makes
        // 26.
        QTest::newRow("UTF-16 with BOM") << QByteArray(
                                                "\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0\x4D\xD6\x38\xAE\xD9\xB3\r\0\n\0", 26)
                                         << QByteArray("s") << QByteArray("k") << true << hong;
        // These three control bytes are trimmed like blanks, from the section name, the key and
        // the value alike.
        QTest::newRow("vertical tab, form feed and ^Z trimmed")
            << QByteArray("[\x0Bs\x0C]\r\n\x1Ak\x0B=\x0Cv\x1A\r\n") << QByteArray("s") << QByteArray("k") << true
            << QByteArray("v");
        // Marks the edge of the trimmed set: 0x1C is a control byte too, yet it stays in the
        // value.
        QTest::newRow("file separator not trimmed")
            << QByteArray("[s]\r\nk=v\x1C\r\n") << QByteArray("s") << QByteArray("k") << true << QByteArray("v\x1C");
        // The length given in this row and the four after it ends just before the final \r\n, so
        // the last line of each has no line end. Count again when changing one of these literals.
        QTest::newRow("zero byte ends a value")
            << QByteArray("[s]\r\nk=v\0w\r\n", 10) << QByteArray("s") << QByteArray("k") << true << QByteArray("v");
        // Trimming comes before the cut at the zero byte. The value still ends in w when it is
        // trimmed, so the blank is not at its end and is kept.
        QTest::newRow("blank before a zero byte kept")
            << QByteArray("[s]\r\nk=v \0w\r\n", 11) << QByteArray("s") << QByteArray("k") << true << QByteArray("v ");
        // The cut comes before the quotes are looked at. It leaves an opening quote without a
        // partner, and that one stays.
        QTest::newRow("quotes around a zero byte") << QByteArray("[s]\r\nk=\"v\0w\"\r\n", 12) << QByteArray("s")
                                                   << QByteArray("k") << true << QByteArray("\"v");
        // The name in the file is k, a zero byte and x. It is compared as k alone, while the value
        // after the equals sign is still reached.
        QTest::newRow("zero byte ends a key")
            << QByteArray("[s]\r\nk\0x=v\r\n", 10) << QByteArray("s") << QByteArray("k") << true << QByteArray("v");
        QTest::newRow("zero byte ends a section name")
            << QByteArray("[s\0x]\r\nk=v\r\n", 10) << QByteArray("s") << QByteArray("k") << true << QByteArray("v");
    }

    void read()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(bool, found);
        QFETCH(QByteArray, value);
        const auto result = profileRead(str(file), str(section), str(key));
        QCOMPARE(result.has_value(), found);
        // QCOMPARE leaves the slot on a mismatch, so found and has_value() agree here and an empty
        // optional is not dereferenced.
        if (found)
            QCOMPARE(bytes(*result), value);
    }

    // The after column holds the complete file, not just the changed line, so a row also fails
    // when profileWrite disturbs something it should have left alone.
    void write_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("new file") << QByteArray() << QByteArray("s") << QByteArray("k") << QByteArray("v")
                                  << QByteArray("[s]\r\nk=v\r\n");
        QTest::newRow("second section, no blank line")
            << QByteArray("[s]\r\nk=v\r\n") << QByteArray("t") << QByteArray("a") << QByteArray("1")
            << QByteArray("[s]\r\nk=v\r\n[t]\r\na=1\r\n");
        QTest::newRow("replace keeps the file's key spelling")
            << QByteArray("[LOGIN]\r\nKey=old\r\n") << QByteArray("login") << QByteArray("KEY") << QByteArray("new")
            << QByteArray("[LOGIN]\r\nKey=new\r\n");
        // The new key goes below b=2 and above the empty line, so the gap before [t] stays where
        // it was.
        QTest::newRow("new key after the section's last key")
            << QByteArray("[s]\r\na=1\r\nb=2\r\n\r\n[t]\r\nc=3\r\n") << QByteArray("s") << QByteArray("k")
            << QByteArray("v") << QByteArray("[s]\r\na=1\r\nb=2\r\nk=v\r\n\r\n[t]\r\nc=3\r\n");
        QTest::newRow("new key in an empty section")
            << QByteArray("[s]\r\n[t]\r\n") << QByteArray("s") << QByteArray("k") << QByteArray("v")
            << QByteArray("[s]\r\nk=v\r\n[t]\r\n");
        // Only the leading blanks go when writing. The two at the end reach the file, although a
        // later read would trim them and return v.
        QTest::newRow("leading blanks dropped") << QByteArray() << QByteArray("s") << QByteArray("k")
                                                << QByteArray("  v  ") << QByteArray("[s]\r\nk=v  \r\n");
        // Writing and reading are not mirror images here: the quotes are stored, but profileRead
        // would take them off and return q.
        QTest::newRow("quotes written as given") << QByteArray() << QByteArray("s") << QByteArray("k")
                                                 << QByteArray("\"q\"") << QByteArray("[s]\r\nk=\"q\"\r\n");
        // The replaced line is rebuilt without the blanks around its equals sign, while x = 1 in
        // the other section keeps its own, even the one at its end.
        QTest::newRow("other lines kept exactly")
            << QByteArray("; comment\r\n[other]\r\nx = 1 \r\njunk\r\n\r\n[s]\r\nk = old\r\n") << QByteArray("s")
            << QByteArray("k") << QByteArray("new")
            << QByteArray("; comment\r\n[other]\r\nx = 1 \r\njunk\r\n\r\n[s]\r\nk=new\r\n");
        // An added line takes over the line ending the file already uses. A new file gets \r\n, as
        // the first row shows.
        QTest::newRow("LF file stays LF") << QByteArray("[s]\na=1\n") << QByteArray("s") << QByteArray("k")
                                          << QByteArray("v") << QByteArray("[s]\na=1\nk=v\n");
        // The last line is ended first, or the new header would be glued onto a=1. The next row
        // needs the same for a new key.
        QTest::newRow("no final newline, new section") << QByteArray("[s]\r\na=1") << QByteArray("t") << QByteArray("k")
                                                       << QByteArray("v") << QByteArray("[s]\r\na=1\r\n[t]\r\nk=v\r\n");
        QTest::newRow("no final newline, new key") << QByteArray("[s]\r\na=1") << QByteArray("s") << QByteArray("k")
                                                   << QByteArray("v") << QByteArray("[s]\r\na=1\r\nk=v\r\n");
        // Replacing the last line adds nothing after it, so the file still has no final newline.
        QTest::newRow("no final newline, replaced key")
            << QByteArray("[s]\r\nk=1") << QByteArray("s") << QByteArray("k") << QByteArray("2")
            << QByteArray("[s]\r\nk=2");
        // The k in the second [s] is left alone and a new one goes into the first. A read searches
        // the first section only, so it finds the new value.
        QTest::newRow("only the first section of a name")
            << QByteArray("[s]\r\na=1\r\n[s]\r\nk=old\r\n") << QByteArray("s") << QByteArray("k") << QByteArray("v")
            << QByteArray("[s]\r\na=1\r\nk=v\r\n[s]\r\nk=old\r\n");
        const QByteArray hong("\xC8\xAB\xB1\xE6\xB5\xBF");
        QTest::newRow("CP949 value unchanged") << QByteArray() << QByteArray("LOGIN") << QByteArray("EMPNAME") << hong
                                               << QByteArray("[LOGIN]\r\nEMPNAME=" + hong + "\r\n");
        // The value arrives as six CP949 bytes and is stored as nine UTF-8 bytes, because the byte
        // order mark settles the encoding. The mark itself must stay in front.
        QTest::newRow("UTF-8 file gets UTF-8")
            << QByteArray("\xEF\xBB\xBF[s]\r\n") << QByteArray("s") << QByteArray("k") << hong
            << QByteArray("\xEF\xBB\xBF[s]\r\nk=\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99\r\n");
        // The new line adds seven code units, for k, the equals sign, three letters and the line
        // end. That is 14 bytes, from 12 to 26.
        QTest::newRow("UTF-16 file gets UTF-16")
            << QByteArray("\xFF\xFE[\0s\0]\0\r\0\n\0", 12) << QByteArray("s") << QByteArray("k") << hong
            << QByteArray("\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0\x4D\xD6\x38\xAE\xD9\xB3\r\0\n\0", 26);
        QTest::newRow("leading vertical tab and ^Z dropped") << QByteArray() << QByteArray("s") << QByteArray("k")
                                                             << QByteArray("\x0B\x1Av") << QByteArray("[s]\r\nk=v\r\n");
        // The line is matched by the part of its key before the zero byte and rebuilt from there,
        // so the zero byte and the x are gone afterwards.
        QTest::newRow("key ending at a zero byte replaced")
            << QByteArray("[s]\r\nk\0x=old\r\n", 14) << QByteArray("s") << QByteArray("k") << QByteArray("new")
            << QByteArray("[s]\r\nk=new\r\n");
    }

    // The value goes in exactly as the row gives it. Dropping blanks and converting to the file's
    // encoding are left to profileWrite, which returns the new file as a whole.
    void write()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, after);
        QCOMPARE(bytes(profileWrite(str(before), str(section), str(key), str(value))), after);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ProfileTextTest)
#include "ProfileTextTest.moc"
