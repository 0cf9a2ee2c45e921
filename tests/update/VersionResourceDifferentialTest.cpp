// Compares our version-resource reader with the Windows functions (GetFileVersionInfoSizeA,
// GetFileVersionInfoA, VerQueryValueA, called through version-info-query) on the fixtures and on
// damaged copies of them. It builds only for Windows, because the other side of each comparison is
// the system itself.
#include "platform/CodePage949.h"
#include "support/DamagedPe.h"
#include "support/TestFiles.h"
#include "update/VersionResource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>

#include <windows.h>

using namespace damaged_pe;

namespace {

// The blocks asked of every file. Damaged copies are compared on the first two only.
const QByteArrayList kBlocks = {"041203B5", "040904B0", "041203b5"};
constexpr int kDamagedBlocks = 2;
// How many randomly damaged copies are compared per fixture; each one takes Wine a while.
constexpr qsizetype kRounds = 500;

// Both sides' answers take the same form: "none" without version information, "=" and the text in
// code page 949 otherwise (just "=" when the entry is missing), and "crash" where the Windows
// functions faulted.
const QByteArray kNone("none");
const QByteArray kCrash("crash");

bool hasText(const QByteArray& answer)
{
    return answer.startsWith('=') && answer.size() > 1;
}

// The fixtures' folder is the build's, a host path that Wine finds on the current drive.
QString fixtureFolder()
{
    return QDir::toNativeSeparators(QFileInfo(QStringLiteral(PE_FIXTURE_DIR)).absoluteFilePath());
}

QString fixture(const char* name)
{
    return fixtureFolder() + QDir::separator() + QLatin1String(name);
}

QByteArray ourAnswer(const QString& path, const QByteArray& block)
{
    const auto value = update::readVersionString(path, block.toStdString(), "FileVersion");
    return value ? "=" + QByteArray::fromStdString(platform::toCp949(QString::fromStdString(*value))) : kNone;
}

// Runs the query program once over files, asking each for blocks. Returns the answers up to the
// file it faulted on, if it faulted.
QList<QByteArrayList> ask(const QStringList& files, const QByteArrayList& blocks)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/version-info-query.exe");
    QStringList arguments;
    for (const QByteArray& block : blocks)
        arguments << QString::fromLatin1(block);
    QProcess query;
    // Wine once failed to start it in the middle of a run on a busy machine (CI, with other tests
    // beside it), and never in the runs repeated afterwards, so a failed start is tried again
    // before giving up.
    for (int tries = 1;; ++tries) {
        query.start(program, arguments);
        if (query.waitForStarted(-1))
            break;
        if (tries == 3)
            qFatal("cannot start %s: %s", qPrintable(program), qUtf8Printable(query.errorString()));
        qWarning("cannot start %s, trying again: %s", qPrintable(program), qUtf8Printable(query.errorString()));
        QThread::msleep(500);
    }
    for (const QString& file : files)
        query.write(QByteArray::fromStdString(platform::toCp949(file)) + '\n');
    query.closeWriteChannel();
    query.waitForFinished(-1);

    QList<QByteArrayList> answers;
    for (QByteArray line : query.readAllStandardOutput().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        QByteArrayList answer;
        for (const QByteArray& field : line.split('\t'))
            answer << (field == "-" ? kNone : "=" + QByteArray::fromHex(field.mid(1)));
        answers << answer;
    }
    const bool finished = query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0;
    if (finished != (answers.size() == files.size()))
        qFatal("%s answered for %d of %d files", qPrintable(program), int(answers.size()), int(files.size()));
    return answers;
}

// Windows' answers for each file, in order. Where the query program faults, the file it was on is
// asked again one block at a time, so a fault on one block does not hide the others' answers; a
// block that faults alone is answered "crash". A new run goes on with the files after it.
QList<QByteArrayList> windowsAnswers(const QStringList& files)
{
    QList<QByteArrayList> answers;
    while (answers.size() < files.size()) {
        answers << ask(files.mid(answers.size()), kBlocks);
        if (answers.size() == files.size())
            break;
        QByteArrayList answer;
        for (const QByteArray& block : kBlocks) {
            const QList<QByteArrayList> alone = ask({files[answers.size()]}, {block});
            answer << (alone.isEmpty() ? kCrash : alone.first().first());
        }
        answers << answer;
    }
    return answers;
}

// Damaged copies on which Windows (as measured with Wine 8) answers differently from us, and why our
// answer stands. Names are those of damaged_pe::namedDamages; a null answer is the same as ours.
struct Recorded
{
    const char* damage;
    QByteArray korean;
    QByteArray english;
};

const QList<Recorded>& recordedDifferences()
{
    static const QList<Recorded> recorded = {
        // Wine faults: it reads past the mapped file, or writes past a buffer of the size it asked
        // for itself. Windows documents a zero return for any failure, which is our "none".
        {"data entry outside the section", kCrash, kCrash},
        {"data beyond the end", kCrash, kCrash},
        {"data in no section", kCrash, kCrash},
        {"data of 4 GiB", kCrash, kCrash},
        {"version block of 64 KiB", kCrash, kCrash},
        // Wine hands out the damaged block and only the query fails; we refuse the block. Either way
        // there is no text, which is all the launcher takes from it.
        {"data runs past its section", "=", "="},
        {"data shorter than its block", "=", "="},
        {"data of no bytes", "=", "="},
        {"version block of length 0", "=", "="},
        {"version key never ends", "=", "="},
        {"child of length 0", "=", "="},
        {"string table of length 0", "=", "="},
        {"string key never ends", "=", {}},
        // Wine searches the entries the counts claim even past the section's end, and finds a language
        // in what lies there. We refuse the directory; neither answer has a text.
        {"language level runs past the section", "=", "="},
        // Wine does not check that a child lies within its parent and reads the text regardless.
        // VerQueryValue is documented to fail on a resource that is not valid, and one that overruns
        // its parent is not; refusing also makes the launcher replace the damaged file.
        {"child longer than its parent", "=1.0.0.12", "=9.9.9.9"},
        {"string runs past its table", "=1.0.0.12", {}},
        // Wine reads past the entry's end to the next zero. The entry's length covers its value, so
        // the value ends there; the shorter text also makes the launcher fetch a fresh copy.
        {"value cut short", "=1.0.0.12", {}},
        // A binary value comes back as its bytes unconverted, so a UTF-16 text reads as its first
        // character alone. That is not the version the entry holds; we give no text.
        {"value marked binary", "=1", {}},
    };
    return recorded;
}

} // namespace

class VersionResourceDifferentialTest final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QHash<QString, QByteArrayList> m_windows; // by file
    QList<QPair<QString, QString>> m_named;   // damage name, file
    QList<QPair<QString, QString>> m_cut;     // row name, file
    QList<QPair<QString, QString>> m_rounds;  // row name, file

    QString copy(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir::toNativeSeparators(m_dir.filePath(name));
        writeFile(path, bytes);
        return path;
    }

    void addDamagedRows(const QList<QPair<QString, QString>>& copies)
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("block");
        for (const auto& [name, file] : copies) {
            for (int block = 0; block < kDamagedBlocks; ++block)
                QTest::addRow("%s, %s", qPrintable(name), kBlocks[block].constData()) << file << block;
        }
    }

    // Where we give no text, Windows may give some: the launcher then sees no version and fetches a
    // fresh main program, which is the safe side for a damaged one. Where we give a text, it must be
    // Windows' text, or a damaged main program would pass for the version it names.
    void compareDamaged()
    {
        QFETCH(QString, file);
        QFETCH(int, block);
        const QByteArray ours = ourAnswer(file, kBlocks[block]);
        const QByteArray windows = m_windows.value(file).value(block);
        QVERIFY2(ours == windows || !hasText(ours), QByteArray("ours: " + ours + ", Windows: " + windows).constData());
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(GetACP(), UINT(949));
        QVERIFY(m_dir.isValid());
        QStringList files;
        for (const char* name : {"both.exe", "both32.exe", "korean.exe", "english.exe", "languages.exe", "none.exe",
                                 "noversion.exe", "missing.exe"})
            files << fixture(name);
        files << fixtureFolder();

        const QByteArray good = readFile(fixture("both.exe"));
        const QList<Damage> damages = namedDamages(good);
        for (qsizetype i = 0; i < damages.size(); ++i)
            m_named << qMakePair(QString::fromLatin1(damages[i].name),
                                 copy(QStringLiteral("named%1.exe").arg(i), damages[i].bytes));
        for (const char* name : {"both.exe", "both32.exe"}) {
            const QByteArray whole = readFile(fixture(name));
            for (const qsizetype length : cutLengths(whole)) {
                m_cut << qMakePair(
                    QStringLiteral("%1 cut at %2").arg(QLatin1String(name)).arg(length),
                    copy(QStringLiteral("%1-cut%2.exe").arg(QLatin1String(name)).arg(length), whole.left(length)));
            }
        }
        for (const char* name : {"both.exe", "korean.exe", "both32.exe"}) {
            const QList<QByteArray> copies = randomDamages(readFile(fixture(name))).first(kRounds);
            for (qsizetype round = 0; round < copies.size(); ++round) {
                m_rounds << qMakePair(
                    QStringLiteral("%1 round %2").arg(QLatin1String(name)).arg(round),
                    copy(QStringLiteral("%1-round%2.exe").arg(QLatin1String(name)).arg(round), copies[round]));
            }
        }

        for (const auto* group : {&m_named, &m_cut, &m_rounds}) {
            for (const auto& entry : *group)
                files << entry.second;
        }
        const QList<QByteArrayList> answers = windowsAnswers(files);
        for (qsizetype i = 0; i < files.size(); ++i)
            m_windows.insert(files[i], answers[i]);
    }

    void fixtures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QByteArray>("answer");
        const auto add = [](const char* name, const QString& file, const QByteArray& korean,
                            const QByteArray& english) {
            for (const QByteArray& block : kBlocks) {
                QTest::addRow("%s, %s", name, block.constData())
                    << file << block << (block.toUpper() == kBlocks[1] ? english : korean);
            }
        };
        add("Korean and English", fixture("both.exe"), "=1.0.0.12", "=9.9.9.9");
        add("PE32, Korean and English", fixture("both32.exe"), "=1.0.0.12", "=9.9.9.9");
        add("Korean only", fixture("korean.exe"), "=1.0.0.12", "=");
        add("English only", fixture("english.exe"), "=", "=9.9.9.9");
        add("a resource in English and one in Korean", fixture("languages.exe"), "=1.0.0.12", "=");
        add("no resources", fixture("none.exe"), kNone, kNone);
        add("resources without a version", fixture("noversion.exe"), kNone, kNone);
        add("missing file", fixture("missing.exe"), kNone, kNone);
        add("a folder", fixtureFolder(), kNone, kNone);
    }

    void fixtures()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, block);
        QFETCH(QByteArray, answer);
        QCOMPARE(m_windows.value(file).value(kBlocks.indexOf(block)), answer);
        QCOMPARE(ourAnswer(file, block), answer);
    }

    void namedDamage_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("block");
        QTest::addColumn<QByteArray>("windows"); // null when it is the same as ours
        for (const auto& [name, file] : m_named) {
            const auto recorded = std::find_if(recordedDifferences().begin(), recordedDifferences().end(),
                                               [&name](const Recorded& r) { return name == QLatin1String(r.damage); });
            for (int block = 0; block < kDamagedBlocks; ++block) {
                const QByteArray windows = recorded == recordedDifferences().end() ? QByteArray()
                                           : block == 0                            ? recorded->korean
                                                                                   : recorded->english;
                QTest::addRow("%s, %s", qPrintable(name), kBlocks[block].constData()) << file << block << windows;
            }
        }
    }

    void namedDamage()
    {
        QFETCH(QString, file);
        QFETCH(int, block);
        QFETCH(QByteArray, windows);
        const QByteArray ours = ourAnswer(file, kBlocks[block]);
        if (windows.isNull()) {
            QCOMPARE(m_windows.value(file).value(block), ours);
        } else {
            QCOMPARE(m_windows.value(file).value(block), windows);
            QVERIFY2(ours != windows, QByteArray("the recorded difference is gone: " + ours).constData());
        }
    }

    // When a file is cut within the resource section's padding, after the version block, Wine still
    // reads the text, because it maps the missing bytes as zeros. A file cut short is a download
    // that did not finish, so we give it no version.
    void cut_data() { addDamagedRows(m_cut); }
    void cut() { compareDamaged(); }

    void randomDamage_data() { addDamagedRows(m_rounds); }
    void randomDamage() { compareDamaged(); }
};

QTEST_GUILESS_MAIN(VersionResourceDifferentialTest)
#include "VersionResourceDifferentialTest.moc"
