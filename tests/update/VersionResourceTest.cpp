#include "update/VersionResource.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(PE_FIXTURE_DIR "/") + QLatin1String(name);
}

std::filesystem::path toPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

quint32 get32(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint16 get16(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

QByteArray with32(QByteArray bytes, qsizetype at, quint32 value)
{
    qToLittleEndian<quint32>(value, bytes.data() + at);
    return bytes;
}

QByteArray with16(QByteArray bytes, qsizetype at, quint16 value)
{
    qToLittleEndian<quint16>(value, bytes.data() + at);
    return bytes;
}

qsizetype align4(qsizetype offset)
{
    return (offset + 3) & ~qsizetype{3};
}

// Where things sit in a good fixture, found the plain way: these files come from our own build, so
// this needs none of the reader's caution. Offsets are file offsets.
struct Layout
{
    qsizetype optional = 0;
    qsizetype sectionCount = 0;
    qsizetype optionalSize = 0;
    qsizetype directoryCount = 0;
    qsizetype resourceDirectory = 0;
    qsizetype resourceSection = 0; // its section header
    qsizetype resourceRaw = 0;
    qsizetype resourceRawSize = 0;
    quint32 resourceVa = 0;
    qsizetype root = 0;
    qsizetype typeEntry = 0;
    qsizetype nameDirectory = 0;
    qsizetype languageDirectory = 0;
    qsizetype dataEntry = 0;
    qsizetype version = 0;
    qsizetype stringFileInfo = 0;
    qsizetype englishTable = 0; // both.exe puts it first
    qsizetype koreanTable = 0;
    qsizetype koreanProductName = 0;
    qsizetype koreanFileVersion = 0;

    explicit Layout(const QByteArray& pe)
    {
        const qsizetype signature = get32(pe, 0x3c);
        sectionCount = signature + 6;
        optionalSize = signature + 20;
        optional = signature + 24;
        const qsizetype directories = optional + (get16(pe, optional) == 0x20b ? 112 : 96);
        directoryCount = directories - 4;
        resourceDirectory = directories + 2 * 8;
        const qsizetype table = optional + get16(pe, optionalSize);
        for (qsizetype i = 0; i < get16(pe, sectionCount); ++i) {
            const qsizetype header = table + i * 40;
            if (pe.mid(header, 8).startsWith(".rsrc"))
                resourceSection = header;
        }
        resourceVa = get32(pe, resourceSection + 12);
        resourceRawSize = get32(pe, resourceSection + 16);
        resourceRaw = get32(pe, resourceSection + 20);
        root = resourceRaw + (get32(pe, resourceDirectory) - resourceVa);
        typeEntry = root + 16 + get16(pe, root + 12) * 8;
        nameDirectory = root + (get32(pe, typeEntry + 4) & 0x7fffffff);
        languageDirectory = root + (get32(pe, nameDirectory + 16 + 4) & 0x7fffffff);
        dataEntry = root + get32(pe, languageDirectory + 16 + 4);
        version = resourceRaw + (get32(pe, dataEntry) - resourceVa);
        stringFileInfo = childOf(pe, version);
        englishTable = childOf(pe, stringFileInfo);
        koreanTable = version + align4(englishTable + get16(pe, englishTable) - version);
        koreanProductName = childOf(pe, koreanTable);
        koreanFileVersion = version + align4(koreanProductName + get16(pe, koreanProductName) - version);
    }

    // First child of the version node at `node`: after the key, its padding and the value.
    qsizetype childOf(const QByteArray& pe, qsizetype node) const
    {
        qsizetype key = node + 6;
        while (get16(pe, key) != 0)
            key += 2;
        const qsizetype value = version + align4(key + 2 - version);
        const qsizetype valueBytes = get16(pe, node + 2) * (get16(pe, node + 4) == 1 ? 2 : 1);
        return version + align4(value + valueBytes - version);
    }
};

QByteArray goodFixture()
{
    return readAll(fixture("both.exe"));
}

} // namespace

class VersionResourceTest final : public QObject
{
    Q_OBJECT

private:
    void check(const std::optional<std::string>& result, bool found, const QByteArray& value)
    {
        QCOMPARE(result.has_value(), found);
        if (found)
            QCOMPARE(QByteArray::fromStdString(*result), value);
    }

    void addColumns()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("value");
    }

private slots:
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

        QTest::newRow("block in lower case") << both << "041203b5"
                                             << "FileVersion" << true << QByteArray("1.0.0.12");
        QTest::newRow("name in upper case") << both << "041203B5"
                                            << "FILEVERSION" << true << QByteArray("1.0.0.12");
        QTest::newRow("name in lower case") << both << "041203B5"
                                            << "fileversion" << true << QByteArray("1.0.0.12");
        QTest::newRow("both in mixed case") << both << "041203b5"
                                            << "fIlEvErSiOn" << true << QByteArray("1.0.0.12");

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

        QTest::newRow("Hangul value") << korean << "041203B5"
                                      << "CompanyName" << true << QByteArray("\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99");
        QTest::newRow("value outside the BMP") << korean << "041203B5"
                                               << "Comments" << true << QByteArray("\xF0\x9F\x98\x80!");
        QTest::newRow("empty value") << korean << "041203B5"
                                     << "PrivateBuild" << true << QByteArray();

        QTest::newRow("no resources") << fixture("none.exe") << "041203B5"
                                      << "FileVersion" << false << QByteArray();
        QTest::newRow("resources without a version") << fixture("noversion.exe") << "041203B5"
                                                     << "FileVersion" << false << QByteArray();
        QTest::newRow("missing file") << fixture("missing.exe") << "041203B5"
                                      << "FileVersion" << false << QByteArray();
        QTest::newRow("a folder") << QStringLiteral(PE_FIXTURE_DIR) << "041203B5"
                                  << "FileVersion" << false << QByteArray();
    }

    void lookup()
    {
        QFETCH(QString, file);
        QFETCH(QString, block);
        QFETCH(QString, name);
        QFETCH(bool, found);
        QFETCH(QByteArray, value);
        check(update::readVersionString(toPath(file), block.toStdString(), name.toStdString()), found, value);
    }

    // Each row is a whole file, written to a fresh folder and read back.
    void damaged_data()
    {
        addColumns();
        const QByteArray good = goodFixture();
        const Layout at(good);
        const QByteArray none;

        QTest::newRow("empty file") << QByteArray() << false << none;
        QTest::newRow("text file") << QByteArray("FileVersion=1.0.0.12\r\n") << false << none;
        QTest::newRow("MZ only") << QByteArray("MZ") << false << none;
        QTest::newRow("headers only") << good.left(at.resourceRaw) << false << none;
        QTest::newRow("new header beyond the end") << with32(good, 0x3c, 0xfffffff0) << false << none;
        QTest::newRow("new header at the very end") << with32(good, 0x3c, quint32(good.size() - 4)) << false << none;
        QTest::newRow("not PE signature") << with16(good, at.optional - 24, 0x454e) << false << none;
        QTest::newRow("unknown optional header") << with16(good, at.optional, 0x107) << false << none;
        QTest::newRow("optional header too small") << with16(good, at.optionalSize, 64) << false << none;
        QTest::newRow("optional header runs past the end") << with16(good, at.optionalSize, 0xffff) << false << none;
        QTest::newRow("two data directories") << with32(good, at.directoryCount, 2) << false << none;
        QTest::newRow("no resource directory") << with32(good, at.resourceDirectory, 0) << false << none;
        QTest::newRow("resources outside every section")
            << with32(good, at.resourceDirectory, 0x00700000) << false << none;
        QTest::newRow("resources at the top of memory")
            << with32(good, at.resourceDirectory, 0xffffffff) << false << none;
        QTest::newRow("no sections") << with16(good, at.sectionCount, 0) << false << none;
        QTest::newRow("65535 sections") << with16(good, at.sectionCount, 0xffff) << false << none;
        QTest::newRow("section data beyond the end")
            << with32(good, at.resourceSection + 20, 0xffffff00) << false << none;
        QTest::newRow("section data of 4 GiB") << with32(good, at.resourceSection + 16, 0xffffffff) << false << none;
        QTest::newRow("section at the top of memory")
            << with32(good, at.resourceSection + 12, 0xfffff000) << false << none;

        QTest::newRow("root points to itself") << with32(good, at.typeEntry + 4, 0x80000000) << false << none;
        QTest::newRow("name level points to itself")
            << with32(good, at.nameDirectory + 16 + 4, 0x80000000u | quint32(at.nameDirectory - at.root)) << false
            << none;
        QTest::newRow("language level points to itself")
            << with32(good, at.languageDirectory + 16 + 4, 0x80000000u | quint32(at.languageDirectory - at.root))
            << false << none;
        QTest::newRow("language level points to the root")
            << with32(good, at.languageDirectory + 16 + 4, 0x80000000) << false << none;
        QTest::newRow("type entry is data")
            << with32(good, at.typeEntry + 4, get32(good, at.typeEntry + 4) & 0x7fffffff) << false << none;
        QTest::newRow("subdirectory outside the section")
            << with32(good, at.typeEntry + 4, 0xfffffff0) << false << none;
        QTest::newRow("data entry outside the section")
            << with32(good, at.languageDirectory + 16 + 4, 0x7ffffff0) << false << none;
        QTest::newRow("65535 type entries") << with16(good, at.root + 14, 0xffff) << false << none;
        QTest::newRow("65535 named entries first") << with16(good, at.root + 12, 0xffff) << false << none;
        QTest::newRow("no version type") << with32(good, at.typeEntry, 6) << false << none;
        QTest::newRow("empty name level") << with16(good, at.nameDirectory + 14, 0) << false << none;
        QTest::newRow("empty language level") << with16(good, at.languageDirectory + 14, 0) << false << none;
        QTest::newRow("data beyond the end") << with32(good, at.dataEntry, 0xfffffff0) << false << none;
        QTest::newRow("data in no section") << with32(good, at.dataEntry, 0x00700000) << false << none;
        QTest::newRow("data of 4 GiB") << with32(good, at.dataEntry + 4, 0xffffffff) << false << none;
        QTest::newRow("data runs past its section")
            << with32(good, at.dataEntry, quint32(at.resourceVa + at.resourceRawSize - 16)) << false << none;
        QTest::newRow("data shorter than its block") << with32(good, at.dataEntry + 4, 64) << false << none;
        QTest::newRow("data of no bytes") << with32(good, at.dataEntry + 4, 0) << false << none;

        QTest::newRow("version block of length 0") << with16(good, at.version, 0) << false << none;
        QTest::newRow("version block of 64 KiB") << with16(good, at.version, 0xffff) << false << none;
        QTest::newRow("version key never ends") << with16(good, at.version, 6 + 2 * 4) << false << none;
        QTest::newRow("child of length 0") << with16(good, at.stringFileInfo, 0) << false << none;
        QTest::newRow("child longer than its parent") << with16(good, at.stringFileInfo, 0xfff0) << false << none;
        QTest::newRow("string table of length 0") << with16(good, at.englishTable, 0) << false << none;
        QTest::newRow("string key never ends") << with16(good, at.koreanProductName, 8) << false << none;
        QTest::newRow("string runs past its table")
            << with16(good, at.koreanFileVersion, get16(good, at.koreanFileVersion) + 4) << false << none;

        // Damage the lookup does not pass through, or that the system ignores as well.
        QTest::newRow("junk after the sections") << good + QByteArray(4096, '\xcc') << true << QByteArray("1.0.0.12");
        QTest::newRow("resource size field not trusted")
            << with32(good, at.resourceDirectory + 4, 0xffffffff) << true << QByteArray("1.0.0.12");
        QTest::newRow("value without its zero")
            << with16(good, at.koreanFileVersion, get16(good, at.koreanFileVersion) - 2) << true
            << QByteArray("1.0.0.12");
        QTest::newRow("value cut short") << with16(good, at.koreanFileVersion, get16(good, at.koreanFileVersion) - 6)
                                         << true << QByteArray("1.0.0.");
    }

    void damaged()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, found);
        QFETCH(QByteArray, value);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeAll(path, bytes);
        check(update::readVersionString(toPath(path), "041203B5", "FileVersion"), found, value);
    }

    // Cut every 16 bytes through the whole file and at every byte of the resource section, for both
    // formats. A file is as good as its last byte.
    void truncated_data()
    {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<int>("length");
        for (const char* name : {"both.exe", "both32.exe"}) {
            const QByteArray good = readAll(fixture(name));
            const Layout at(good);
            for (qsizetype length = 0; length < good.size(); ++length) {
                const bool inResources = length >= at.resourceRaw && length < at.resourceRaw + at.resourceRawSize;
                if (length % 16 == 0 || inResources)
                    QTest::addRow("%s cut at %d", name, int(length)) << QString::fromLatin1(name) << int(length);
            }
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
        QVERIFY(!update::readVersionString(toPath(path), "041203B5", "FileVersion"));
    }

    // Large files, made sparse so the test stays cheap; the reader must only seek.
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
            std::filesystem::resize_file(toPath(path), 256u << 20);
        } else {
            const quint32 moved = 200u << 20;
            const QByteArray section = good.mid(at.resourceRaw, at.resourceRawSize);
            writeAll(path, with32(good, at.resourceSection + 20, moved));
            std::filesystem::resize_file(toPath(path), moved);
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write(section), section.size());
        }
        check(update::readVersionString(toPath(path), "041203B5", "FileVersion"), true, QByteArray("1.0.0.12"));
    }

    // Deterministic byte flips, half of them in the version block and a quarter in the resource
    // directory, where the reader has most to check; now and then the copy is also cut short. Whatever
    // comes back must be sound UTF-8, and the rounds must reach every kind of outcome.
    void randomDamage()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("ExZelvora.exe"));
        for (const char* name : {"both.exe", "korean.exe", "both32.exe"}) {
            int outcomes[3] = {};
            const QByteArray good = readAll(fixture(name));
            const Layout at(good);
            std::mt19937 random(20240412);
            for (int round = 0; round < 1500; ++round) {
                QByteArray bytes = good;
                const int flips = 1 + int(random() % 4);
                for (int i = 0; i < flips; ++i) {
                    qsizetype position = 0;
                    switch (random() % 4) {
                    case 0:
                    case 1:
                        position = at.version + qsizetype(random() % get16(good, at.version));
                        break;
                    case 2:
                        position = at.root + qsizetype(random() % (at.version - at.root));
                        break;
                    default:
                        position = qsizetype(random() % good.size());
                    }
                    bytes[position] = char(random() % 3 == 0 ? 0xff : random() & 0xff);
                }
                if (random() % 8 == 0)
                    bytes.truncate(qsizetype(random() % good.size()));
                writeAll(path, bytes);
                const std::optional<std::string> result =
                    update::readVersionString(toPath(path), round % 2 ? "041203b5" : "040904B0", "FileVersion");
                ++outcomes[!result ? 0 : result->empty() ? 1 : 2];
                if (result) {
                    const QByteArray utf8 = QByteArray::fromStdString(*result);
                    QCOMPARE(QString::fromUtf8(utf8).toUtf8(), utf8);
                    QVERIFY(utf8.size() < 0x30000);
                }
            }
            qInfo("%s: %d unreadable, %d empty, %d with a value", name, outcomes[0], outcomes[1], outcomes[2]);
            QVERIFY(outcomes[0] > 0 && outcomes[1] > 0 && outcomes[2] > 0);
        }
    }
};

QTEST_GUILESS_MAIN(VersionResourceTest)
#include "VersionResourceTest.moc"
