/*
 * Checks that a version string can be read out of a Windows executable, or out of a Linux program
 * that carries one, and that a file is accepted as a Windows executable only when it is whole. Qt
 * Test runs the private slots. Where a slot has a twin ending in _data, the twin fills a table
 * first and the slot then runs once per row. Most slots write a patched or cut copy of a fixture
 * to a temporary folder and call the reader on that path, so the reader always works on a real
 * file. Patches go to offsets taken from the intact fixture.
 */
#include "update/VersionResource.h"
#include "support/DamagedPe.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <string>

using namespace damaged_pe;

namespace {

// Only builds the path and does not look at the disk, so a row may name a file that does not
// exist, such as missing.exe.
QString fixture(const char* name)
{
    return QStringLiteral(PE_FIXTURE_DIR "/") + QLatin1String(name);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // Ends the whole run. An empty array returned here would pass for a damaged file, and rows
    // that expect no version would succeed without testing anything.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Truncate matters where one path is written repeatedly: a shorter copy would otherwise keep
    // the tail of the longer one before it. The file closes on return, so a reader opened
    // afterwards sees the bytes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray goodFixture()
{
    return readAll(fixture("both.exe"));
}

#ifndef _WIN32
// Reads a little-endian field of the given size. It goes byte by byte because GCC's bounds warning
// mistakes the array that constData() hands out for an empty QByteArray for the one it indexes.
quint64 fieldOf(const QByteArray& bytes, qsizetype at, int size)
{
    // Starts at the highest byte and shifts down: the bytes 34 12 give 0x12, then 0x1234. The cast
    // to quint8 keeps a byte of 0x80 or more from being sign-extended and setting the bits above
    // it.
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | quint8(bytes.at(at + i));
    return value;
}

// Where things lie in the 64-bit Linux fixture that carries a version, found in the plain way.
// Offsets are file offsets.
struct ElfLayout
{
    // Size of a section header in a 64-bit ELF file. The 32-bit format uses smaller headers, so
    // this layout must not be used on such a file.
    static constexpr qsizetype kEntrySize = 64;

    // The ELF header gives the offset of the section table (0x28), the number of entries (0x3c)
    // and the index of the section that holds the names (0x3e). The table offset must be set
    // before entry() is called. Nothing is checked against the file size, so the input must be an
    // intact fixture.
    explicit ElfLayout(const QByteArray& elf)
    {
        table = qsizetype(fieldOf(elf, 0x28, 8));
        count = int(fieldOf(elf, 0x3c, 2));
        names = int(fieldOf(elf, 0x3e, 2));
        const qsizetype namesData = qsizetype(fieldOf(elf, entry(names) + 0x18, 8));
        for (int i = 0; i < count; ++i) {
            // The first four bytes of a section header are the offset of its name within the names
            // section. The length 12 takes in the terminating zero after 11 characters, so a
            // longer name that merely begins the same does not match.
            if (elf.mid(namesData + qsizetype(fieldOf(elf, entry(i), 4))).startsWith(QByteArray(".winversion", 12)))
                version = entry(i);
        }
        // Zero can mean "not found" because the ELF header itself lies at offset 0, so no section
        // header can.
        if (version == 0)
            qFatal("the Linux fixture has no version section");
        versionSize = qsizetype(fieldOf(elf, version + 0x20, 8));
    }

    // File offset of a header. With the table at 0x1000, entry 2 lies at 0x1080.
    qsizetype entry(int i) const { return table + i * kEntrySize; }

    qsizetype table = 0;
    int count = 0;
    int names = 0;
    qsizetype version = 0; // the version section's header
    qsizetype versionSize = 0;
};

// The array is taken by value, so the caller's copy stays intact and one fixture can serve many
// rows. All eight bytes from the offset on must lie inside the array.
QByteArray with64(QByteArray bytes, qsizetype at, quint64 value)
{
    qToLittleEndian<quint64>(value, bytes.data() + at);
    return bytes;
}

QByteArray withByte(QByteArray bytes, qsizetype at, char value)
{
    bytes[at] = value;
    return bytes;
}
#endif

} // namespace

class VersionResourceTest final : public QObject
{
    Q_OBJECT

private:
    // A failing QCOMPARE returns from this method only, not from the test that called it. Callers
    // therefore make this their last statement. The value is ignored when no version is expected.
    // It is not a slot, so Qt Test does not run it as a test.
    void check(const std::optional<std::string>& result, bool found, const QByteArray& value)
    {
        QCOMPARE(result.has_value(), found);
        if (found)
            QCOMPARE(QByteArray::fromStdString(*result), value);
    }

    // The names and types here must match what damaged() fetches, and each row must stream its
    // values in this order.
    void addColumns()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("value");
    }

private slots:
    // "found" tells whether the file has a version at all, "value" what the lookup gives. True
    // with an empty value means that the version was read but the string asked for is not in it.
    void lookup_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("value");

        const QString korean = fixture("korean.exe");
        const QString english = fixture("english.exe");
        const QString both = fixture("both.exe");
        const QString both32 = fixture("both32.exe");

        QTest::newRow("Korean table") << korean << "041203B5"
                                      << "FileVersion" << true << QByteArray("1.0.0.12");
        QTest::newRow("Korean table, English asked") << korean << "040904B0"
                                                     << "FileVersion" << true << QByteArray();
        QTest::newRow("English only, Korean asked") << english << "041203B5"
                                                    << "FileVersion" << true << QByteArray();
        QTest::newRow("English only, English asked") << english << "040904B0"
                                                     << "FileVersion" << true << QByteArray("9.9.9.9");
        QTest::newRow("both tables, Korean") << both << "041203B5"
                                             << "FileVersion" << true << QByteArray("1.0.0.12");
        QTest::newRow("both tables, English") << both << "040904B0"
                                              << "FileVersion" << true << QByteArray("9.9.9.9");
        QTest::newRow("PE32, Korean") << both32 << "041203B5"
                                      << "FileVersion" << true << QByteArray("1.0.0.12");
        QTest::newRow("PE32, English") << both32 << "040904B0"
                                       << "FileVersion" << true << QByteArray("9.9.9.9");
        // With two languages in the file, one is taken and the other is not searched as a
        // fallback: the English table yields an empty value although the file has a version.
        QTest::newRow("two languages, Korean taken") << fixture("languages.exe") << "041203B5"
                                                     << "FileVersion" << true << QByteArray("1.0.0.12");
        QTest::newRow("two languages, English not taken") << fixture("languages.exe") << "040904B0"
                                                          << "FileVersion" << true << QByteArray();

        // Block and entry names match whatever their case.
        QTest::newRow("block in lower case") << both << "041203b5"
                                             << "FileVersion" << true << QByteArray("1.0.0.12");
        QTest::newRow("name in upper case") << both << "041203B5"
                                            << "FILEVERSION" << true << QByteArray("1.0.0.12");
        QTest::newRow("name in lower case") << both << "041203B5"
                                            << "fileversion" << true << QByteArray("1.0.0.12");
        QTest::newRow("both in mixed case") << both << "041203b5"
                                            << "fIlEvErSiOn" << true << QByteArray("1.0.0.12");

        // Names must match over their whole length. A shorter, longer or missing name gives an
        // empty value and not the nearest entry.
        QTest::newRow("entry missing") << both << "041203B5"
                                       << "ProductVersion" << true << QByteArray();
        QTest::newRow("prefix of a name") << both << "041203B5"
                                          << "FileVer" << true << QByteArray();
        QTest::newRow("name longer than the entry") << both << "041203B5"
                                                    << "FileVersions" << true << QByteArray();
        QTest::newRow("prefix of a block") << both << "041203"
                                           << "FileVersion" << true << QByteArray();
        QTest::newRow("language without code page") << both << "0412"
                                                    << "FileVersion" << true << QByteArray();
        QTest::newRow("version info key is no block") << both << "VarFileInfo"
                                                      << "Translation" << true << QByteArray();
        QTest::newRow("empty names") << both << ""
                                     << "" << true << QByteArray();

        // Values come back as UTF-8. These nine bytes are three Hangul syllables of three bytes
        // each.
        QTest::newRow("Hangul value") << korean << "041203B5"
                                      << "CompanyName" << true << QByteArray("\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99");
        // The first character, U+1F600, is a surrogate pair in UTF-16, D83D DE00, and must come
        // out as the one four-byte sequence F0 9F 98 80. Converting each half by itself would give
        // invalid UTF-8.
        QTest::newRow("value outside the BMP") << korean << "041203B5"
                                               << "Comments" << true << QByteArray("\xF0\x9F\x98\x80!");
        // An entry that is present but empty gives the same result as a missing one, so callers
        // cannot tell the two apart.
        QTest::newRow("empty value") << korean << "041203B5"
                                     << "PrivateBuild" << true << QByteArray();

        // From here on there is no version to read, and the result holds no string at all, as
        // opposed to an empty one.
        QTest::newRow("no resources") << fixture("none.exe") << "041203B5"
                                      << "FileVersion" << false << QByteArray();
        QTest::newRow("resources without a version") << fixture("noversion.exe") << "041203B5"
                                                     << "FileVersion" << false << QByteArray();
        QTest::newRow("missing file") << fixture("missing.exe") << "041203B5"
                                      << "FileVersion" << false << QByteArray();
        QTest::newRow("a folder") << QStringLiteral(PE_FIXTURE_DIR) << "041203B5"
                                  << "FileVersion" << false << QByteArray();
#ifndef _WIN32
        QTest::newRow("Linux program, Korean") << fixture("korean.elf") << "041203B5"
                                               << "FileVersion" << true << QByteArray("1.0.0.12");
        QTest::newRow("32-bit Linux program, English") << fixture("both32.elf") << "040904B0"
                                                       << "FileVersion" << true << QByteArray("9.9.9.9");
        QTest::newRow("Linux program without a version") << fixture("bare.elf") << "041203B5"
                                                         << "FileVersion" << false << QByteArray();
#endif
    }

    void lookup()
    {
        QFETCH(QString, file);
        QFETCH(QString, block);
        QFETCH(QString, name);
        QFETCH(bool, found);
        QFETCH(QByteArray, value);
        check(update::readVersionString(file, block.toStdString(), name.toStdString()), found, value);
    }

    // Each row is a whole file, written to a fresh folder and read back.
    void damaged_data()
    {
        addColumns();
        for (const Damage& damage : namedDamages(goodFixture()))
            QTest::newRow(damage.name) << damage.bytes << damage.found << damage.value;
#ifndef _WIN32
        // A Linux program whose version section cannot be found, or does not hold a whole
        // executable, has no version. A Windows executable is not looked for anywhere else in it.
        const QByteArray elf = readAll(fixture("korean.elf"));
        // Offsets are measured once on the intact program and stay valid in the rows below, which
        // patch fields in place without moving anything.
        const ElfLayout elfAt(elf);
        const QByteArray none;
        // The untouched program must give its version. Without this row, the failures below could
        // come from the fixture and not from the damage.
        QTest::newRow("Linux program, as built") << elf << true << QByteArray("1.0.0.12");
        // Byte 5 of an ELF file is the byte order, where 2 means big-endian. Byte 4, patched in
        // the next row, is the class: 1 is 32-bit, 2 is 64-bit, and 3 is undefined.
        QTest::newRow("Linux program, big-endian") << withByte(elf, 5, 2) << false << none;
        QTest::newRow("Linux program, unknown class") << withByte(elf, 4, 3) << false << none;
        QTest::newRow("Linux program, section table beyond the end")
            << with64(elf, 0x28, 0xfffffffffff0ull) << false << none;
        // 65,535 headers of 64 bytes would need a table of nearly 4 MiB.
        QTest::newRow("Linux program, section table past the end") << with16(elf, 0x3c, 0xffff) << false << none;
        // In ELF, a count of zero with a table present means that the real count is kept in the
        // first section header. Such a file is expected to have no version.
        QTest::newRow("Linux program, extended numbering") << with16(elf, 0x3c, 0) << false << none;
        QTest::newRow("Linux program, other section header size") << with16(elf, 0x3a, 0x38) << false << none;
        // Valid indexes run from 0 to count - 1, so the count itself is the first one past the
        // table.
        QTest::newRow("Linux program, names index past the table")
            << with16(elf, 0x3e, quint16(elfAt.count)) << false << none;
        QTest::newRow("Linux program, names beyond the end")
            << with64(elf, elfAt.entry(elfAt.names) + 0x20, 0xfffffffffull) << false << none;
        QTest::newRow("Linux program, name past the names") << with32(elf, elfAt.version, 0xfffffff0) << false << none;
        // Type 8 marks a section that takes up no room in the file, so its offset and size do not
        // describe stored bytes.
        QTest::newRow("Linux program, version section without bytes")
            << with32(elf, elfAt.version + 4, 8) << false << none;
        QTest::newRow("Linux program, version section beyond the end")
            << with64(elf, elfAt.version + 0x20, 0xfffffffffull) << false << none;
        // One byte short is the smallest possible shortfall, which catches an off-by-one in the
        // size check.
        QTest::newRow("Linux program, version section shorter than its executable")
            << with64(elf, elfAt.version + 0x20, quint64(elfAt.versionSize - 1)) << false << none;
        // Offset 0 makes the section begin with the ELF header, so what it holds does not start
        // like a Windows executable.
        QTest::newRow("Linux program, version section at the start")
            << with64(elf, elfAt.version + 0x18, 0) << false << none;
        QTest::newRow("Linux program, Windows executable after the program")
            << readAll(fixture("bare.elf")) + goodFixture() << false << none;
        // The step is odd and shares no factor with 64, so the cuts drift through the headers and
        // do not always fall on a field boundary. The loop starts with an empty file and stops
        // short of the full length.
        for (qsizetype length = 0; length < elf.size(); length += 61)
            QTest::addRow("Linux program cut at %d", int(length)) << elf.left(length) << false << none;
#endif
    }

    void damaged()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, found);
        QFETCH(QByteArray, value);
        // A fresh folder for each row, removed with its contents when the test returns, so no row
        // sees the file of another.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeAll(path, bytes);
        check(update::readVersionString(path, "041203B5", "FileVersion"), found, value);
    }

    // Any sound image may replace the main program, with or without resources, and nothing else may.
    void executable_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("executable");
        const QByteArray good = goodFixture();
        const Layout at(good);
        QTest::newRow("PE32+ with a version") << good << true;
        QTest::newRow("PE32 with a version") << readAll(fixture("both32.exe")) << true;
        QTest::newRow("no resources") << readAll(fixture("none.exe")) << true;
        QTest::newRow("resources without a version") << readAll(fixture("noversion.exe")) << true;
        // Clearing the directory entry leaves an image without resources, which is still a valid
        // program. This test asks about the image, not about its version.
        QTest::newRow("no resource directory") << with32(good, at.resourceDirectory, 0) << true;
        // The resource directory has index 2, so a count of two leaves only indexes 0 and 1 and
        // the image has no resources.
        QTest::newRow("two data directories") << with32(good, at.directoryCount, 2) << true;
        QTest::newRow("junk after the sections") << good + QByteArray(4096, '\xcc') << true;

        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("HTML page") << QByteArray("<html><head><title>502 Bad Gateway</title></head><body>"
                                                 "<h1>502 Bad Gateway</h1></body></html>\r\n")
                                   << false;
        // A server that gzips what it sends would hand over the headers of an executable,
        // compressed.
        QTest::newRow("gzip-encoded") << QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xf3\x8d\x9a\xc0\xc0"
                                                    "\xcc\xc0\xc0\xc0\x02\xc4\xff\xff\x33\x90\x0c\x02\x5c\x19\x18"
                                                    "\x00\x63\x9c\xfd\x14\x44\x00\x00\x00",
                                                    39)
                                      << false;
        QTest::newRow("MZ only") << QByteArray("MZ") << false;
        // The PE signature takes 4 bytes and the file header 20, so the signature starts 24 bytes
        // before the optional header. This cut falls right in front of it.
        QTest::newRow("MZ header without PE") << good.left(at.optional - 24) << false;
        // Stored little-endian, 0x454e is the letters NE, the signature of the older 16-bit
        // format.
        QTest::newRow("not PE signature") << with16(good, at.optional - 24, 0x454e) << false;
        // The field at 0x3c points to the PE header. Adding 24 to 0xfffffff0 in 32 bits wraps
        // round to 8, so a bounds check done in 32 bits would accept this offset.
        QTest::newRow("new header beyond the end") << with32(good, 0x3c, 0xfffffff0) << false;
        // PE32 has 0x10b here and PE32+ has 0x20b. Any other number leaves the layout of the
        // header unknown.
        QTest::newRow("unknown optional header") << with16(good, at.optional, 0x107) << false;
        QTest::newRow("optional header shorter than its fields") << with16(good, at.optionalSize, 64) << false;
        QTest::newRow("no sections") << with16(good, at.sectionCount, 0) << false;
        QTest::newRow("section table past the end") << with16(good, at.sectionCount, 0xffff) << false;
        // Offset 20 in a section header is the file position of the section's data.
        QTest::newRow("section data beyond the end") << with32(good, at.resourceSection + 20, 0xffffff00) << false;
        // The headers are complete, but the section table refers to data that the cut removed, as
        // in a download that broke off.
        QTest::newRow("headers only") << good.left(at.resourceRaw) << false;
#ifndef _WIN32
        // A Linux program that carries a Windows executable as its version is still not a Windows
        // executable.
        QTest::newRow("Linux program with a version") << readAll(fixture("korean.elf")) << false;
#endif
    }

    void executable()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, executable);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeAll(path, bytes);
        QCOMPARE(update::isWindowsExecutable(path), executable);
    }

    // These rows carry a path and not bytes, because neither a missing file nor a folder can be
    // made by writing contents.
    void executableNeedsAFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing file") << fixture("missing.exe");
        QTest::newRow("a folder") << QStringLiteral(PE_FIXTURE_DIR);
    }

    void executableNeedsAFile()
    {
        QFETCH(QString, path);
        QVERIFY(!update::isWindowsExecutable(path));
    }

    // Files cut all through, and at every byte of the resource section, for both formats. A file
    // cut anywhere has no version and is not an executable.
    void truncated_data()
    {
        // A row keeps just the fixture's name and the length. Storing the cut bytes would hold a
        // separate copy of the file for each of the many rows.
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<int>("length");
        for (const char* name : {"both.exe", "both32.exe"}) {
            for (const qsizetype length : cutLengths(readAll(fixture(name))))
                QTest::addRow("%s cut at %d", name, int(length)) << QString::fromLatin1(name) << int(length);
        }
    }

    void truncated()
    {
        QFETCH(QString, fixtureName);
        QFETCH(int, length);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeAll(path, readAll(fixture(qPrintable(fixtureName))).left(length));
        // Both questions are put to the same cut file, so the version reader and the executable
        // check must agree that it is not whole.
        QVERIFY(!update::readVersionString(path, "041203B5", "FileVersion"));
        QVERIFY(!update::isWindowsExecutable(path));
    }

    // Large files are made sparse so that the test stays cheap; the reader must only seek.
    void largeFile_data()
    {
        QTest::addColumn<bool>("resourcesAtTheEnd");
        QTest::newRow("256 MiB after the resources") << false;
        QTest::newRow("resources 200 MiB in") << true;
    }

    void largeFile()
    {
        QFETCH(bool, resourcesAtTheEnd);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("ExZelvora.exe"));
        QByteArray good = goodFixture();
        const Layout at(good);
        if (!resourcesAtTheEnd) {
            writeAll(path, good);
            // The file grows to 268,435,456 bytes behind the image. The resources stay where they
            // were, so the version must still be found.
            QVERIFY(QFile::resize(path, 256ll << 20));
        } else {
            // 200 MiB is 209,715,200, which fits the 32-bit file position in a section header.
            const quint32 moved = 200u << 20;
            const QByteArray section = good.mid(at.resourceRaw, at.resourceRawSize);
            // Only the file position changes. The section keeps its virtual address, so the
            // addresses inside the resources still lead to the right bytes.
            writeAll(path, with32(good, at.resourceSection + 20, moved));
            // Growing the file to exactly this size first makes the append below land at the
            // position the header now names. The file object is closed at the end of this block,
            // so the section is written out before the version is read.
            QVERIFY(QFile::resize(path, moved));
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write(section), section.size());
        }
        check(update::readVersionString(path, "041203B5", "FileVersion"), true, QByteArray("1.0.0.12"));
    }

    // Whatever comes back from a damaged copy must be sound UTF-8, and the copies must reach every kind
    // of outcome.
    void randomDamage()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("ExZelvora.exe"));
        for (const char* name : {"both.exe", "korean.exe", "both32.exe"}) {
            // Counted afresh for each fixture, so one fixture cannot make up for another that
            // never reaches some outcome.
            int outcomes[3] = {};
            const QList<QByteArray> copies = randomDamages(readAll(fixture(name)));
            for (qsizetype round = 0; round < copies.size(); ++round) {
                writeAll(path, copies[round]);
                // Even rounds ask for the English table and odd ones for the Korean table in lower
                // case, so damage is met on both lookups.
                const std::optional<std::string> result =
                    update::readVersionString(path, round % 2 ? "041203b5" : "040904B0", "FileVersion");
                // Index 0 counts copies without a readable version, 1 those with an empty string
                // and 2 those with a value.
                ++outcomes[!result ? 0 : result->empty() ? 1 : 2];
                if (result) {
                    const QByteArray utf8 = QByteArray::fromStdString(*result);
                    // Decoding replaces invalid bytes with U+FFFD, so only sound UTF-8 survives
                    // the round trip unchanged. A lone FF would come back as EF BF BD.
                    QCOMPARE(QString::fromUtf8(utf8).toUtf8(), utf8);
                    // The bound is 3 times 65,536. One UTF-16 unit becomes at most three bytes of
                    // UTF-8, so a value of up to 65,535 units stays below it.
                    QVERIFY(utf8.size() < 0x30000);
                }
            }
            // Printed before the check, so the counts are in the log when the check fails.
            qInfo("%s: %d unreadable, %d empty, %d with a value", name, outcomes[0], outcomes[1], outcomes[2]);
            // If damage always ended the same way, the checks in the loop would prove little.
            QVERIFY(outcomes[0] > 0 && outcomes[1] > 0 && outcomes[2] > 0);
        }
    }
};

// Runs without a GUI, so no display is needed. The moc file must be included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(VersionResourceTest)
#include "VersionResourceTest.moc"
