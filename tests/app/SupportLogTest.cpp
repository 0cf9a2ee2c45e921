#include "app/SupportLog.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using app::SupportLog;

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class SupportLogTest final : public QObject
{
    Q_OBJECT
private slots:
    void linesAreAppendedInUtf8();
    void rotatesAtTheCapKeepingOneOlderFile();
    void folderInTheWayOfRotationKeepsTheCap();
    void longLinesAreCut_data();
    void longLinesAreCut();
    void onlyARegularFileIsWritten_data();
    void onlyARegularFileIsWritten();
    void unwritableFolderIsNoFailure_data();
    void unwritableFolderIsNoFailure();
};

void SupportLogTest::linesAreAppendedInUtf8()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder is created when the first line is written.
    const SupportLog log(dir.filePath(QStringLiteral("state/zelvora-launcher")));
    log.write(QStringLiteral("start"), {{"version", "1.0.0.2"}});
    log.write(QStringLiteral("login"), {{"outcome", "accepted"}, {"name", "홍길동"}});

    QCOMPARE(log.filePath(), dir.filePath(QStringLiteral("state/zelvora-launcher/launcher.log")));
    const QList<QByteArray> lines = contentOf(log.filePath()).split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].endsWith(" start version=1.0.0.2"), lines[0]);
    QVERIFY2(lines[1].endsWith(" login outcome=accepted name=\xed\x99\x8d\xea\xb8\xb8\xeb\x8f\x99"), lines[1]);
    QCOMPARE(lines[2], QByteArray());
    const QString stamp = QString::fromUtf8(lines[0].left(25));
    QVERIFY2(QDateTime::fromString(stamp, Qt::ISODate).isValid(), lines[0]);
}

void SupportLogTest::rotatesAtTheCapKeepingOneOlderFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Each line is 25 + 1 + 5 + 1 + 6 + 1 = 39 bytes, so three fit under 120 and a fourth does
    // not.
    const SupportLog log(dir.path(), 120);
    const auto write = [&log](int n) {
        log.write(QStringLiteral("event"), {{"n", QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0'))}});
    };
    for (int n = 1; n <= 3; ++n)
        write(n);
    QCOMPARE(contentOf(log.filePath()).size(), 117);
    QVERIFY(!QFile::exists(log.filePath() + QStringLiteral(".1")));

    write(4);
    QCOMPARE(contentOf(log.filePath() + QStringLiteral(".1")).count('\n'), 3);
    QVERIFY(contentOf(log.filePath()).endsWith(" event n=0004\n"));
    QCOMPARE(contentOf(log.filePath()).count('\n'), 1);

    for (int n = 5; n <= 7; ++n)
        write(n);
    // The older file is replaced; a third file is never made.
    const QByteArray older = contentOf(log.filePath() + QStringLiteral(".1"));
    QCOMPARE(older.count('\n'), 3);
    QVERIFY(older.contains(" event n=0004\n"));
    QVERIFY(older.endsWith(" event n=0006\n"));
    QVERIFY(contentOf(log.filePath()).endsWith(" event n=0007\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("launcher.log"), QStringLiteral("launcher.log.1")}));
}

void SupportLogTest::folderInTheWayOfRotationKeepsTheCap()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SupportLog log(dir.path(), 120);
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("launcher.log.1")));
    for (int n = 1; n <= 10; ++n) {
        log.write(QStringLiteral("event"), {{"n", QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0'))}});
        QVERIFY2(QFileInfo(log.filePath()).size() <= 120, qPrintable(QString::number(n)));
    }
    QVERIFY(contentOf(log.filePath()).endsWith(" event n=0010\n"));
    QVERIFY(QFileInfo(log.filePath() + QStringLiteral(".1")).isDir());
}

void SupportLogTest::longLinesAreCut_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("repeated");
    QTest::newRow("a server's endless text") << QString(10 * 1024 * 1024, u'x') << "x";
    // Each character is three bytes in UTF-8, and the cut must fall between two of them.
    QTest::newRow("Korean") << QString(2000, u'홍') << "홍";
    // Each character is four bytes and two UTF-16 units, and the cut must never split one.
    QTest::newRow("beyond the BMP") << QString::fromUcs4(std::u32string(2000, U'\U0001F600').c_str())
                                    << QString::fromUcs4(U"\U0001F600");
}

void SupportLogTest::longLinesAreCut()
{
    QFETCH(QString, value);
    QFETCH(QString, repeated);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SupportLog log(dir.path());
    log.write(QStringLiteral("error"), {{"text", value}});
    const QByteArray written = contentOf(log.filePath());
    QVERIFY2(written.size() <= SupportLog::kMaxLineBytes && written.size() > SupportLog::kMaxLineBytes - 8,
             qPrintable(QString::number(written.size())));
    QVERIFY(written.endsWith("\u2026\n"));
    const QString line = QString::fromUtf8(written);
    QCOMPARE(line.toUtf8(), written); // No character was cut in half.
    const QString text = line.mid(line.indexOf(u'=') + 1).chopped(2);
    QCOMPARE(text, repeated.repeated(text.size() / repeated.size()));
}

void SupportLogTest::onlyARegularFileIsWritten_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("link to a file") << "link";
#ifndef _WIN32
    QTest::newRow("link to nowhere") << "dangling link";
    // Opening a FIFO for writing would wait for a reader, and the window would never come.
    QTest::newRow("FIFO") << "fifo";
#endif
}

// The log line is skipped, and whatever is in the log's place stays as it was.
void SupportLogTest::onlyARegularFileIsWritten()
{
    QFETCH(QString, layout);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SupportLog log(dir.path());
    const QString target = dir.filePath(QStringLiteral("elsewhere.txt"));
    writeFile(target, "mine\n");
    if (layout == QLatin1String("link")) {
        if (!makeSymbolicLink(target, log.filePath()))
            QSKIP("this system makes no symbolic links for this user");
    } else if (layout == QLatin1String("dangling link")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("made-through-the-link")), log.filePath()));
    } else {
#ifndef _WIN32
        QCOMPARE(mkfifo(QFile::encodeName(log.filePath()).constData(), 0600), 0);
#endif
    }

    // A write that hangs is left behind, and the process ends it when the test fails.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([log, done] {
        log.write(QStringLiteral("start"), {{"version", "1.0.0.2"}});
        *done = true;
    }).detach();
    QTRY_VERIFY_WITH_TIMEOUT(*done, 10000);

    QCOMPARE(readFile(target), QByteArray("mine\n"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("made-through-the-link"))));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size(), 2);
}

void SupportLogTest::unwritableFolderIsNoFailure_data()
{
    QTest::addColumn<QString>("inTheWay");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("asFolder");

    // Root may write anywhere, so the test puts a file or folder in the way, which fails on every
    // system.
    QTest::newRow("file in place of the folder") << "state"
                                                 << "state/zelvora-launcher" << false;
    QTest::newRow("folder in place of the log") << "state/launcher.log"
                                                << "state" << true;
}

void SupportLogTest::unwritableFolderIsNoFailure()
{
    QFETCH(QString, inTheWay);
    QFETCH(QString, folder);
    QFETCH(bool, asFolder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (asFolder) {
        QVERIFY(QDir(dir.path()).mkpath(inTheWay));
    } else {
        QFile file(dir.filePath(inTheWay));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const SupportLog log(dir.filePath(folder));
    log.write(QStringLiteral("start"), {{"version", "1.0.0.2"}});
    QVERIFY(!QFileInfo(log.filePath()).isFile());
    // Whatever is in the way stays as it was.
    const QFileInfo planted(dir.filePath(inTheWay));
    QCOMPARE(planted.isDir(), asFolder);
    if (asFolder)
        QVERIFY(QDir(planted.filePath()).isEmpty());
    else
        QCOMPARE(planted.size(), 0);
}

QTEST_GUILESS_MAIN(SupportLogTest)
#include "SupportLogTest.moc"
