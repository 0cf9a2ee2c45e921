// Compares how we read and write the settings file with the Windows profile functions
// (GetPrivateProfileStringA, WritePrivateProfileStringA) on the same bytes, under a Korean system
// (code page 949). It builds only for Windows, because the other side of each comparison is the
// system itself.
#include "core/Error.h"
#include "login/SettingsFile.h"
#include "platform/CodePage949.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

#include <windows.h>

using login::SettingsFile;

namespace {

// The default that a read returns for a missing file, section or key. Neither side ever stores it.
const QByteArray kDefault("<default>");
// GetPrivateProfileStringA's buffer starts full of this, so that bytes it counts but never sets
// show up.
constexpr char kUnset = '#';

const QByteArray kHong("\xC8\xAB\xB1\xE6\xB5\xBF"); // 홍길동 in code page 949
const QByteArray kHongUtf8("\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99");

std::string ansiPath(const QString& path)
{
    return platform::toCp949(QDir::toNativeSeparators(path));
}

QString text(const QByteArray& cp949)
{
    return platform::fromCp949(std::string_view(cp949.constData(), std::size_t(cp949.size())));
}

QByteArray cp949(const QString& text)
{
    return QByteArray::fromStdString(platform::toCp949(text));
}

QByteArray windowsRead(const QString& path, const QByteArray& section, const QByteArray& key)
{
    QByteArray buffer(2048, kUnset);
    const DWORD count = GetPrivateProfileStringA(section.constData(), key.constData(), kDefault.constData(),
                                                 buffer.data(), DWORD(buffer.size()), ansiPath(path).c_str());
    return buffer.left(qsizetype(count));
}

QByteArray ourRead(const QString& path, const QByteArray& section, const QByteArray& key)
{
    return cp949(SettingsFile(path).readString(text(section), text(key), QString::fromLatin1(kDefault)));
}

// The names that GetPrivateProfileStringA lists: the sections when section is null, and otherwise
// the section's keys.
QByteArrayList windowsNames(const QString& path, const char* section)
{
    QByteArray buffer(1 << 16, '\0');
    const DWORD count =
        GetPrivateProfileStringA(section, nullptr, "", buffer.data(), DWORD(buffer.size()), ansiPath(path).c_str());
    QByteArrayList names = buffer.left(qsizetype(count)).split('\0');
    names.removeAll(QByteArray());
    return names;
}

// Everything GetPrivateProfileStringA reads from the file, as one "section/key=value" line per key,
// in the order the function lists them.
QByteArray contentsOf(const QString& path)
{
    QByteArray contents;
    for (const QByteArray& section : windowsNames(path, nullptr)) {
        for (const QByteArray& key : windowsNames(path, section.constData()))
            contents += section + '/' + key + '=' + windowsRead(path, section, key) + '\n';
    }
    return contents;
}

struct Write
{
    QByteArray section;
    QByteArray key;
    QByteArray value;
};
using Writes = QList<Write>;

QByteArray hangulValue(int characters)
{
    return QByteArray("\xC8\xAB").repeated(characters);
}

} // namespace

Q_DECLARE_METATYPE(Writes)

class ProfileDifferentialTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Every row assumes the Korean ANSI code page the launcher runs under.
        QCOMPARE(GetACP(), UINT(949));
    }

    void read_data()
    {
        QTest::addColumn<QByteArray>("file"); // a null array means no file at all
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        // What Windows gives where it differs from us and we are right; null when it is the same as
        // value.
        QTest::addColumn<QByteArray>("windows");

        const auto same = [](const QByteArray& name, const QByteArray& file, const QByteArray& section,
                             const QByteArray& key, const QByteArray& value) {
            QTest::newRow(name.constData()) << file << section << key << value << QByteArray();
        };

        same("missing file", QByteArray(), "s", "k", kDefault);
        same("empty file", QByteArray(""), "s", "k", kDefault);
        same("missing section", "[t]\r\nk=v\r\n", "s", "k", kDefault);
        same("missing key", "[s]\r\nj=v\r\n", "s", "k", kDefault);
        same("names ignore case", "[SeC]\r\nKeY=v\r\n", "sEc", "kEy", "v");
        same("blanks around key", "[s]\r\n  k  =v\r\n", "s", "k", "v");
        same("blanks around value", "[s]\r\nk = v \r\n", "s", "k", "v");
        same("tabs around key, equals and value", "[s]\r\n\tk\t=\tv\t\r\n", "s", "k", "v");
        same("query names trimmed", "[s]\r\nk=v\r\n", " s ", " k ", "v");
        same("blank inside key", "[s]\r\na b = v\r\n", "s", "a b", "v");
        same("double quotes", "[s]\r\nk=\" v x \"\r\n", "s", "k", " v x ");
        same("single quotes", "[s]\r\nk=' v x '\r\n", "s", "k", " v x ");
        same("quotes after blanks", "[s]\r\nk =  \" v x \"  \r\n", "s", "k", " v x ");
        same("opening quote only", "[s]\r\nk=\"v\r\n", "s", "k", "\"v");
        same("closing quote only", "[s]\r\nk=v\"\r\n", "s", "k", "v\"");
        same("mixed quotes", "[s]\r\nk=\"v'\r\n", "s", "k", "\"v'");
        same("a quote alone", "[s]\r\nk=\"\r\n", "s", "k", "\"");
        same("empty quotes", "[s]\r\nk=\"\"\r\n", "s", "k", "");
        same("empty value is found", "[s]\r\nk=\r\n", "s", "k", "");
        same("blank value is found", "[s]\r\nk = \r\n", "s", "k", "");
        same("no equals sign", "[s]\r\nk\r\n", "s", "k", kDefault);
        same("second equals sign kept", "[s]\r\nk==v\r\n", "s", "k", "=v");
        same("no inline comments", "[s]\r\nk=v ;c\r\n", "s", "k", "v ;c");
        same("first key wins", "[s]\r\nk=first\r\nk=second\r\n", "s", "k", "first");
        same("only the first section searched", "[s]\r\na=1\r\n[t]\r\n[s]\r\nb=2\r\n", "s", "b", kDefault);
        same("an empty first section hides the second", "[s]\r\n[s]\r\nk=v\r\n", "s", "k", kDefault);
        same("semicolon key by name", "[s]\r\n;k=c\r\n", "s", ";k", "c");
        same("hash key by name", "[s]\r\n#k=c\r\n", "s", "#k", "c");
        same("blanks inside brackets", "[ s ]\r\nk=v\r\n", "s", "k", "v");
        same("indented section", "[s]\r\n [t]\r\nk=v\r\n", "t", "k", "v");
        same("junk after bracket", "[s] junk\r\nk=v\r\n", "s", "k", "v");
        same("unclosed bracket", "[s\r\nk=v\r\n", "s", "k", kDefault);
        same("key before any section", "k=v\r\n[s]\r\n", "s", "k", kDefault);
        same("empty key name", "[s]\r\n=v\r\n", "s", "", "v");
        same("CR LF", "[s]\r\nk=v\r\n", "s", "k", "v");
        same("LF only", "[s]\nk=v\n", "s", "k", "v");
        same("CR only", "[s]\rk=v\r", "s", "k", "v");
        same("no final newline", "[s]\r\nk=v", "s", "k", "v");

        same("3000 ASCII bytes cut to 2047", "[s]\r\nk=" + QByteArray(3000, 'A') + "\r\n", "s", "k",
             QByteArray(2047, 'A'));
        same("3000 CP949 bytes after one ASCII cut on a character", "[s]\r\nk=A" + hangulValue(1500) + "\r\n", "s", "k",
             "A" + hangulValue(1023));
        // Here 2047 bytes end inside a character. Wine counts 2047 bytes but stores only the 1023
        // whole characters, so its last byte is whatever the caller's buffer held. The main program
        // would read a stray byte there, so we give the whole characters and nothing else.
        QTest::newRow("3000 CP949 bytes cut inside a character")
            << "[s]\r\nk=" + hangulValue(1500) + "\r\n"
            << QByteArray("s") << QByteArray("k") << hangulValue(1023) << hangulValue(1023) + kUnset;

        same("CP949 value", "[s]\r\nk=" + kHong + "\r\n", "s", "k", kHong);
        same("CP949 section and key", "[" + kHong + "]\r\n" + kHong + "=1\r\n", kHong, kHong, "1");
        // Here 0x63, a "c", is the second byte of U+B620, so folding it would wrongly match "\x8C\x43".
        same("second byte of a character not folded", "[s]\r\n\x8C\x63=1\r\n", "s", "\x8C\x43", kDefault);
        same("full-width letters not folded", "[\xA3\xC1]\r\nk=v\r\n", "\xA3\xE1", "k", kDefault);
        same("ideographic space not trimmed", "[s]\r\nk=\xA1\xA1v\xA1\xA1\r\n", "s", "k", "\xA1\xA1v\xA1\xA1");
        same("lone lead byte at the end", "[s]\r\nk=\xC8\r\n", "s", "k", "?");
        same("UTF-8 BOM, value converted", "\xEF\xBB\xBF[s]\r\nk=" + kHongUtf8 + "\r\n", "s", "k", kHong);
        same("UTF-8 BOM, names converted", "\xEF\xBB\xBF[\xED\x99\x8D]\r\n\xEA\xB8\xB8=1\r\n", "\xC8\xAB", "\xB1\xE6",
             "1");
        same("UTF-8 BOM, best fit", "\xEF\xBB\xBF[s]\r\nk=\xC3\xA9\xE2\x82\xAC\r\n", "s", "k", "e\xA2\xE6");
        same("UTF-8 BOM, outside the code page", "\xEF\xBB\xBF[s]\r\nk=\xF0\x9F\x98\x80\r\n", "s", "k", "??");

        // Windows trims blanks, tabs, vertical tabs, form feeds and ^Z (an old end-of-file mark) around
        // names and values, and no other control character.
        const std::pair<QByteArray, QByteArray> blanks[] = {
            {"vertical tab", "\x0B"}, {"form feed", "\x0C"}, {"^Z", "\x1A"}};
        for (const auto& [name, blank] : blanks) {
            same(name + " after the value", "[s]\r\nk=v" + blank + "\r\n", "s", "k", "v");
            same(name + " before the value", "[s]\r\nk=" + blank + "v\r\n", "s", "k", "v");
            same(name + " around the key", "[s]\r\n" + blank + "k" + blank + "=v\r\n", "s", "k", "v");
            same(name + " around the section", "[" + blank + "s" + blank + "]\r\nk=v\r\n", "s", "k", "v");
        }
        same("file separator not trimmed", "[s]\r\nk=v\x1C\r\n", "s", "k", "v\x1C");
        // Windows reads names and values as C strings, so a zero byte ends them, after the trimming.
        same("zero byte ends a value", QByteArray("[s]\r\nk=v\0w\r\n", 10), "s", "k", "v");
        same("blank before a zero byte kept", QByteArray("[s]\r\nk=v \0w\r\n", 11), "s", "k", "v ");
        same("quotes around a zero byte", QByteArray("[s]\r\nk=\"v\0w\"\r\n", 12), "s", "k", "\"v");
        same("zero byte ends a key", QByteArray("[s]\r\nk\0x=v\r\n", 10), "s", "k", "v");
        same("zero byte ends a section name", QByteArray("[s\0x]\r\nk=v\r\n", 10), "s", "k", "v");
        same("UTF-16 file", QByteArray("\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0", 22), "s", "k", "v");
        same("UTF-16 file, value converted",
             QByteArray("\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0\x4D\xD6\x38\xAE\xD9\xB3\r\0\n\0", 26), "s", "k", kHong);
    }

    void read()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, windows);
        // Each row gets a fresh folder, because Wine caches the files it has read by name.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        if (!file.isNull())
            writeFile(path, file);

        QCOMPARE(windowsRead(path, section, key), windows.isNull() ? value : windows);
        QCOMPARE(ourRead(path, section, key), value);
    }

    void write_data()
    {
        QTest::addColumn<QByteArray>("before"); // a null array means no file at all
        QTest::addColumn<Writes>("writes");
        // What GetPrivateProfileStringA reads back afterwards from either copy (see contentsOf).
        QTest::addColumn<QByteArray>("contents");
        // What Windows' copy reads back where it differs; null when it is the same.
        QTest::addColumn<QByteArray>("windowsContents");

        const auto same = [](const char* name, const QByteArray& before, const Writes& writes,
                             const QByteArray& contents) {
            QTest::newRow(name) << before << writes << contents << QByteArray();
        };

        same("new file, two sections", QByteArray(), {{"s", "k", "v"}, {"t", "a", "1"}}, "s/k=v\nt/a=1\n");
        same("key in another case keeps its spelling", "[LOGIN]\r\nKey=old\r\n", {{"login", "KEY", "new"}},
             "LOGIN/Key=new\n");
        same("new key after the section's last key", "[s]\r\na=1\r\nb=2\r\n\r\n[t]\r\nc=3\r\n", {{"s", "k", "v"}},
             "s/a=1\ns/b=2\ns/k=v\nt/c=3\n");
        same("new key in an empty section", "[s]\r\n[t]\r\n", {{"s", "k", "v"}}, "s/k=v\n");
        same("leading blanks dropped", QByteArray(), {{"s", "k", "  v  "}}, "s/k=v\n");
        same("quotes written as given", QByteArray(), {{"s", "k", "\"q\""}}, "s/k=q\n");
        same("empty value", "[s]\r\nk=old\r\n", {{"s", "k", ""}}, "s/k=\n");
        same("CP949 value", QByteArray(), {{"LOGIN", "EMPNAME", kHong}}, "LOGIN/EMPNAME=" + kHong + "\n");
        same("CP949 section and key", QByteArray(), {{kHong, kHong, "1"}}, kHong + "/" + kHong + "=1\n");
        same("other lines around the key", "; comment\r\n[other]\r\nx = 1 \r\n\r\n[s]\r\nk = old\r\n",
             {{"s", "k", "new"}}, "other/x=1\ns/k=new\n");
        same("line without equals sign", "[s]\r\njunk\r\nk=1\r\n", {{"s", "k", "2"}}, "s/k=2\n");
        same("blank query names", "[ s ]\r\nk = 1\r\n", {{" s ", " k ", "2"}}, "s/k=2\n");
        same("LF file", "[s]\na=1\n", {{"s", "k", "v"}}, "s/a=1\ns/k=v\n");
        same("no final newline, replaced key", "[s]\r\nk=1", {{"s", "k", "2"}}, "s/k=2\n");
        same("no final newline, new key", "[s]\r\na=1", {{"s", "k", "v"}}, "s/a=1\ns/k=v\n");
        same("no final newline, new section", "[s]\r\na=1", {{"t", "k", "v"}}, "s/a=1\nt/k=v\n");
        same("only the first section of a name", "[s]\r\na=1\r\n[s]\r\nk=old\r\n", {{"s", "k", "v"}},
             "s/a=1\ns/k=v\ns/a=1\ns/k=v\n");
        same("UTF-8 file", "\xEF\xBB\xBF[s]\r\n", {{"s", "k", kHong}}, "s/k=" + kHong + "\n");
        same("UTF-16 file", QByteArray("\xFF\xFE[\0s\0]\0\r\0\n\0", 12), {{"s", "k", kHong}}, "s/k=" + kHong + "\n");
        same("leading vertical tab and ^Z dropped", QByteArray(), {{"s", "k", "\x0B\x1Av"}}, "s/k=v\n");
        same("3000-byte value", QByteArray(), {{"s", "k", QByteArray(3000, 'A')}},
             "s/k=" + QByteArray(2047, 'A') + "\n");
        // Windows writes the line break as it comes, which ends the value and makes a key of the rest.
        // We write blanks in its place, so that a value never adds keys to the file.
        QTest::newRow("line break in a value")
            << QByteArray() << Writes{{"LOGIN", "EMPNAME", "A\r\nSNO=9"}} << QByteArray("LOGIN/EMPNAME=A  SNO=9\n")
            << QByteArray("LOGIN/EMPNAME=A\nLOGIN/SNO=9\n");
    }

    void write()
    {
        QFETCH(QByteArray, before);
        QFETCH(Writes, writes);
        QFETCH(QByteArray, contents);
        QFETCH(QByteArray, windowsContents);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString windowsCopy = dir.filePath(QStringLiteral("windows.dll"));
        const QString ourCopy = dir.filePath(QStringLiteral("ours.dll"));
        if (!before.isNull()) {
            writeFile(windowsCopy, before);
            writeFile(ourCopy, before);
        }

        for (const Write& write : writes) {
            QVERIFY(WritePrivateProfileStringA(write.section.constData(), write.key.constData(),
                                               write.value.constData(), ansiPath(windowsCopy).c_str()));
            SettingsFile(ourCopy).writeString(text(write.section), text(write.key), text(write.value));
        }

        QCOMPARE(contentsOf(ourCopy), contents);
        QCOMPARE(contentsOf(windowsCopy), windowsContents.isNull() ? contents : windowsContents);
        // Our reader must also read our copy as Windows does.
        for (const Write& write : writes)
            QCOMPARE(ourRead(ourCopy, write.section, write.key), windowsRead(ourCopy, write.section, write.key));
    }

    void writeWithoutFolderFails()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("missing/delsl.dll"));
        QVERIFY(!WritePrivateProfileStringA("s", "k", "v", ansiPath(path).c_str()));
        QVERIFY_THROWS_EXCEPTION(
            core::Error, SettingsFile(path).writeString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v")));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    }
};

QTEST_GUILESS_MAIN(ProfileDifferentialTest)
#include "ProfileDifferentialTest.moc"
