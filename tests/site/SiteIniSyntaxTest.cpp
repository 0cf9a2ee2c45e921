/*
 * Checks the line-level reading of site.ini: cutting bytes into lines, sorting a line into a kind
 * with its name, key and value, spotting control characters, and finding where the root of a
 * Windows path ends. Qt Test runs a slot once for each row that its _data() function adds, and
 * QFETCH copies the row's columns into locals by name and type. The tests share no state and touch
 * no files, so their order doesn't matter. The rows are the same on every system; just the
 * expected result of isAbsoluteFolder() differs.
 */
#include "site/SiteIniSyntax.h"

#include <QTest>

#include <string>
#include <vector>

// Lets a test column hold the enum: line_data() stores it and line() fetches it by this type.
Q_DECLARE_METATYPE(site::SiteIniLine::Kind)

// The launcher and the installer, which edits site.ini, must read a file written by hand, in
// Notepad or by the installer, in the same way.
class SiteIniSyntaxTest : public QObject
{
    Q_OBJECT
private slots:
    void lines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<QByteArray>>("lines");
        // CR LF counts as one break, or an empty line would appear between a and b. The break that
        // ends the text starts no further line.
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QList<QByteArray>{"a", "b"};
        QTest::newRow("LF and CR") << QByteArray("a\nb\rc") << QList<QByteArray>{"a", "b", "c"};
        QTest::newRow("an empty line kept") << QByteArray("a\r\n\r\nb") << QList<QByteArray>{"a", "", "b"};
        QTest::newRow("Notepad's byte order mark")
            << QByteArray("\xEF\xBB\xBF[site]\r\n") << QList<QByteArray>{"[site]"};
        QTest::newRow("a mark further on is text")
            << QByteArray("a\n\xEF\xBB\xBF") << QList<QByteArray>{"a", "\xEF\xBB\xBF"};
        QTest::newRow("nothing") << QByteArray() << QList<QByteArray>{};
    }

    void lines()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<QByteArray>, lines);
        // The lines come back as string_views, so the bytes they may point into need a named
        // string that outlives the loop.
        const std::string bytes = text.toStdString();
        QList<QByteArray> read;
        for (const std::string_view line : site::siteIniLines(bytes))
            read.append(QByteArray(line.data(), qsizetype(line.size())));
        QCOMPARE(read, lines);
    }

    void line_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<site::SiteIniLine::Kind>("kind");
        QTest::addColumn<QByteArray>("name"); // the section's name, or the entry's key
        QTest::addColumn<QByteArray>("value");
        using Kind = site::SiteIniLine::Kind;
        QTest::newRow("blank") << QByteArray(" \t") << Kind::Blank << QByteArray() << QByteArray();
        QTest::newRow("comment") << QByteArray("  ; update_server=x") << Kind::Comment << QByteArray() << QByteArray();
        QTest::newRow("hash comment") << QByteArray("# x=y") << Kind::Comment << QByteArray() << QByteArray();
        QTest::newRow("section in capitals")
            << QByteArray(" [SITE] ") << Kind::Section << QByteArray("[site]") << QByteArray();
        // Blanks go from around both the key and the value, and the key is lowered, so DB_Server
        // and db_server are one key.
        QTest::newRow("entry with blanks around")
            << QByteArray("\tDB_Server = h,1433 \t") << Kind::Entry << QByteArray("db_server") << QByteArray("h,1433");
        // The first = divides key from value, so a password may itself hold one.
        QTest::newRow("value holding =") << QByteArray("db_password=a=b") << Kind::Entry << QByteArray("db_password")
                                         << QByteArray("a=b");
        QTest::newRow("empty value") << QByteArray("update_publisher=") << Kind::Entry << QByteArray("update_publisher")
                                     << QByteArray();
        QTest::newRow("no =") << QByteArray("update_server") << Kind::Malformed << QByteArray() << QByteArray();
    }

    void line()
    {
        QFETCH(QByteArray, line);
        QFETCH(site::SiteIniLine::Kind, kind);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        const site::SiteIniLine read = site::readSiteIniLine(line.toStdString());
        QCOMPARE(read.kind, kind);
        // A section is compared by its name, brackets included. The other kinds are compared by
        // key, which must stay empty for blank, comment and malformed lines.
        QCOMPARE(QByteArray::fromStdString(kind == site::SiteIniLine::Kind::Section ? read.name : read.key), name);
        QCOMPARE(QByteArray::fromStdString(read.value), value);
    }

    void controlCharacters_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("control");
        // Hangul in UTF-8 uses bytes such as 8B and 9D (in 식), so a check of single bytes for 80
        // to 9F would wrongly reject this name.
        QTest::newRow("Korean") << QByteArray("주식회사 젤보라") << false;
        QTest::newRow("a tab") << QByteArray("a\tb") << true;
        QTest::newRow("an escape") << QByteArray("a\x1b[2Jb") << true;
        QTest::newRow("DEL") << QByteArray("a\x7f") << true;
        // C2 85 encodes U+0085, inside the C1 range U+0080 to U+009F. C2 A9 in the next row is
        // U+00A9, beyond it.
        QTest::newRow("C1 in UTF-8") << QByteArray("a\xC2\x85") << true;
        QTest::newRow("Latin-1 letter in UTF-8") << QByteArray("\xC2\xA9 2027") << false;
    }

    void controlCharacters()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, control);
        QCOMPARE(site::hasControlCharacter(value.toStdString()), control);
    }

    void windowsRoots_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("rooted");
        QTest::addColumn<QByteArray>("below");
        QTest::newRow("drive") << QByteArray("C:\\ZELVORA\\") << true << QByteArray("ZELVORA\\");
        QTest::newRow("drive with /") << QByteArray("d:/erp") << true << QByteArray("erp");
        // The root of a share takes in the server, the share and the separator after it, which
        // leaves "erp".
        QTest::newRow("share") << QByteArray("\\\\server\\share\\erp") << true << QByteArray("erp");
        QTest::newRow("share alone") << QByteArray("\\\\server\\share") << true << QByteArray();
        // This path depends on the current drive, and C:ERP on the current folder of drive C, so
        // neither counts as rooted.
        QTest::newRow("current drive's folder") << QByteArray("\\ERP") << false << QByteArray();
        QTest::newRow("drive-relative") << QByteArray("C:ERP") << false << QByteArray();
        QTest::newRow("server without share") << QByteArray("\\\\server\\") << false << QByteArray();
        QTest::newRow("relative") << QByteArray("ERP\\") << false << QByteArray();
    }

    void windowsRoots()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, rooted);
        QFETCH(QByteArray, below);
        const std::string text = path.toStdString();
        const std::optional<std::string_view> found = site::belowWindowsRoot(text);
        QCOMPARE(found.has_value(), rooted);
        // A bare root gives an empty remainder, while a path without a root gives no value, which
        // must not be dereferenced.
        if (found)
            QCOMPARE(QByteArray(found->data(), qsizetype(found->size())), below);
#ifdef _WIN32
        QCOMPARE(site::isAbsoluteFolder(text), rooted);
#else
        // Elsewhere a Windows path names no absolute folder, even where belowWindowsRoot() finds a
        // root.
        QCOMPARE(site::isAbsoluteFolder(text), false);
#endif
    }
};

QTEST_GUILESS_MAIN(SiteIniSyntaxTest)
#include "SiteIniSyntaxTest.moc"
