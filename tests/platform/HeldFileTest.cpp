#include "platform/HeldFile.h"
#include "core/Error.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// A held file cannot be changed, replaced, renamed or deleted until it is let go, but it can still
// be read, as a program is read when it is started. What is read is the held file, whatever its
// path leads to in the meantime.
class HeldFileTest : public QObject
{
    Q_OBJECT
private slots:
    void heldFileOnlyReads()
    {
#ifndef _WIN32
        QSKIP("POSIX has no way to keep others from writing a file");
#else
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeFile(path, "program");
        // The optional lets the hold end in the middle of the test, while the folder and path live
        // on.
        std::optional<platform::HeldFile> held(std::in_place, path);

        QCOMPARE(readFile(path), QByteArray("program"));
        QFile writer(path);
        // Append keeps the file's content should the open succeed after all; WriteOnly alone would
        // truncate it.
        QVERIFY(!writer.open(QIODevice::WriteOnly | QIODevice::Append));
        QVERIFY(!QFile::rename(path, dir.filePath(QStringLiteral("aside.exe"))));
        QVERIFY(!QFile::remove(path));
        QCOMPARE(readFile(path), QByteArray("program"));
        QCOMPARE(held->content().readAll(), QByteArray("program"));
        // A refusal here is an exception, which fails the test without a check around it.
        held->requireNamedByItsPath();

        // Deleting works once the hold is gone, which shows that the earlier refusals came from
        // the hold and not from the folder's permissions.
        held.reset();
        QVERIFY(QFile::remove(path));
#endif
    }

    void missingFileIsNamed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ExZelvora.exe"));
        try {
            platform::HeldFile held(path);
            QFAIL("a missing file was held");
        } catch (const core::Error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("ExZelvora.exe")), error.what());
        }
    }

    // The checks read the held file through its handle, and the start finds it by its path. Both
    // must be the same file, reached without a link.
    void pathMustLeadStraightToTheHeldFile_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("straight");
        QTest::newRow("a file") << QStringLiteral("file") << true;
#ifdef _WIN32
        // Windows finds the file under either spelling, so a difference in capitals alone must not
        // count as a link.
        QTest::newRow("named in other capitals") << QStringLiteral("capitals") << true;
#endif
        QTest::newRow("a link to a file") << QStringLiteral("file link") << false;
        QTest::newRow("in a linked folder") << QStringLiteral("folder link") << false;
#ifndef _WIN32
        // On Windows the hold itself prevents the replacement, so this row could not be set up
        // there.
        QTest::newRow("replaced after it was held") << QStringLiteral("replaced") << false;
#endif
    }

    void pathMustLeadStraightToTheHeldFile()
    {
        QFETCH(QString, layout);
        QFETCH(bool, straight);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
        const QString real = dir.filePath(QStringLiteral("real/ExZelvora.exe"));
        writeFile(real, "checked");
        QString path = real;
        if (layout == QLatin1String("capitals"))
            path = dir.filePath(QStringLiteral("real/EXZELVORA.EXE"));
        if (layout == QLatin1String("file link")) {
            path = dir.filePath(QStringLiteral("ExZelvora.exe"));
            if (!makeSymbolicLink(real, path))
                QSKIP("this system makes no symbolic links for this user");
        }
        if (layout == QLatin1String("folder link")) {
            if (!makeSymbolicLink(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("linked"))))
                QSKIP("this system makes no symbolic links for this user");
            path = dir.filePath(QStringLiteral("linked/ExZelvora.exe"));
        }

        platform::HeldFile held(path);
        if (layout == QLatin1String("replaced")) {
            const QString replacement = dir.filePath(QStringLiteral("replacement"));
            writeFile(replacement, "planted");
            QVERIFY(QFile::rename(replacement, real) || (QFile::remove(real) && QFile::rename(replacement, real)));
            QCOMPARE(readFile(path), QByteArray("planted"));
        }
        QCOMPARE(held.content().readAll(), QByteArray("checked"));
        // The checks name the file in their messages.
        QCOMPARE(held.content().fileName(), path);
        try {
            held.requireNamedByItsPath();
            QVERIFY2(straight, "a path that does not lead straight to the held file passed");
        } catch (const core::Error& error) {
            QVERIFY2(!straight, error.what());
            QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("leads through a link")), error.what());
        }
    }
};

QTEST_GUILESS_MAIN(HeldFileTest)
#include "HeldFileTest.moc"
