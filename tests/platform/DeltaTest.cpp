#include "platform/Delta.h"

#include "core/Error.h"
#include "support/TestFiles.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Bytes of a program that mostly stay the same between releases. They follow a pattern and are
// then changed here and there.
QByteArray release(qsizetype size, int changes, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 977) ^ (i >> 11));
    for (int c = 0; c < changes; ++c)
        bytes[(qsizetype(c) * 7919 * (seed + 1)) % size] = char(seed + c);
    return bytes;
}

QByteArray makeDelta(const QString& from, const QString& to)
{
    QByteArray delta;
    platform::makeDelta(from, to, [&](std::string_view piece) { delta.append(piece.data(), qsizetype(piece.size())); });
    return delta;
}

// The bytes that delta makes out of from, or the error's text when it fails.
QByteArray applied(const QString& from, const QString& delta, std::int64_t maxBytes, QString* failure = nullptr)
{
    QByteArray made;
    QFile old(from);
    try {
        platform::applyDelta(old, delta, maxBytes,
                             [&](std::string_view piece) { made.append(piece.data(), qsizetype(piece.size())); });
    } catch (const core::Error& error) {
        if (failure)
            *failure = QString::fromStdString(error.withCause());
        return {};
    }
    return made;
}

} // namespace

// Tests the main program's deltas, which are zstd's patch-from, made by zelvora-publish and applied
// by the launcher to the installed program. They are checked against zstd's own tool.
class DeltaTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void rebuildsTheNewFileAndIsSmall()
    {
        const QByteArray before = release(4 * 1024 * 1024, 40, 1);
        const QByteArray after = release(4 * 1024 * 1024 + 1000, 60, 2);
        writeFile(path(QStringLiteral("old")), before);
        writeFile(path(QStringLiteral("new")), after);
        const QByteArray delta = makeDelta(path(QStringLiteral("old")), path(QStringLiteral("new")));
        writeFile(path(QStringLiteral("delta")), delta);
        QVERIFY2(delta.size() < after.size() / 20, qPrintable(QString::number(delta.size())));
        QCOMPARE(platform::deltaTargetSize(path(QStringLiteral("delta"))), std::optional<std::int64_t>(after.size()));
        QVERIFY(applied(path(QStringLiteral("old")), path(QStringLiteral("delta")), -1) == after);
    }

    // zstd's own tool accepts our deltas, and we accept its deltas.
    void zstdAgrees()
    {
        const QString zstd = QStandardPaths::findExecutable(QStringLiteral("zstd"));
        if (zstd.isEmpty())
            QSKIP("zstd is not installed");
        const QByteArray before = release(1024 * 1024, 10, 3);
        const QByteArray after = release(1024 * 1024, 20, 4);
        writeFile(path(QStringLiteral("old")), before);
        writeFile(path(QStringLiteral("new")), after);
        writeFile(path(QStringLiteral("ours")), makeDelta(path(QStringLiteral("old")), path(QStringLiteral("new"))));
        QProcess tool;
        tool.start(zstd, {QStringLiteral("-q"), QStringLiteral("-d"), QStringLiteral("-f"), QStringLiteral("--long=31"),
                          QStringLiteral("--patch-from=") + path(QStringLiteral("old")), path(QStringLiteral("ours")),
                          QStringLiteral("-o"), path(QStringLiteral("by-zstd"))});
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY(readFile(path(QStringLiteral("by-zstd"))) == after);

        tool.start(zstd, {QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("--long=31"),
                          QStringLiteral("--patch-from=") + path(QStringLiteral("old")), path(QStringLiteral("new")),
                          QStringLiteral("-o"), path(QStringLiteral("theirs"))});
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY(applied(path(QStringLiteral("old")), path(QStringLiteral("theirs")), -1) == after);
    }

    // A delta must not make junk out of another file or out of a damaged delta, nor make a file
    // larger than a program may be.
    void refusesWhatItCannotTrust_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("made from another file") << QStringLiteral("other file") << QStringLiteral("does not make");
        QTest::newRow("a byte changed") << QStringLiteral("changed") << QString();
        QTest::newRow("cut short") << QStringLiteral("cut") << QStringLiteral("ends before");
        QTest::newRow("something else") << QStringLiteral("junk") << QStringLiteral("is no delta");
        QTest::newRow("past the size limit") << QStringLiteral("too large") << QStringLiteral("more than the");
    }

    void refusesWhatItCannotTrust()
    {
        QFETCH(QString, fault);
        QFETCH(QString, refusal);
        const QByteArray before = release(256 * 1024, 10, 5);
        const QByteArray after = release(256 * 1024, 30, 6);
        writeFile(path(QStringLiteral("old")), before);
        writeFile(path(QStringLiteral("new")), after);
        QByteArray delta = makeDelta(path(QStringLiteral("old")), path(QStringLiteral("new")));
        QString from = path(QStringLiteral("old"));
        std::int64_t maxBytes = -1;
        if (fault == QLatin1String("other file")) {
            writeFile(path(QStringLiteral("other")), release(256 * 1024, 10, 9));
            from = path(QStringLiteral("other"));
        } else if (fault == QLatin1String("changed")) {
            delta[delta.size() / 2] = char(delta[delta.size() / 2] ^ 0x10);
        } else if (fault == QLatin1String("cut")) {
            delta.chop(delta.size() / 3);
        } else if (fault == QLatin1String("junk")) {
            delta = "MZ\x90\x00 a program, not a delta";
        } else {
            maxBytes = after.size() - 1;
        }
        writeFile(path(QStringLiteral("delta")), delta);
        QString failure;
        const QByteArray made = applied(from, path(QStringLiteral("delta")), maxBytes, &failure);
        QVERIFY2(!failure.isEmpty(), "the delta was applied");
        QVERIFY(made.isEmpty());
        QVERIFY2(failure.contains(refusal), qPrintable(failure));
    }
};

QTEST_GUILESS_MAIN(DeltaTest)
#include "DeltaTest.moc"
