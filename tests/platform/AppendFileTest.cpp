/*
 * Checks that platform::AppendFile adds to the end of a log, keeps lines whole when two writers
 * append at once, and refuses a path that leads to something other than a regular file. Each test
 * works in a temporary folder of its own, which goes when the test ends, and reads the file back
 * by its path to see what really arrived.
 */
#include "platform/AppendFile.h"

#include "core/Error.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

// Every start of a user appends to the support log, sometimes two at once.
class AppendFileTest : public QObject
{
    Q_OBJECT
private slots:
    void appendsToWhatIsThere()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("launcher.log"));
        {
            // The inner scope closes this file before the next one opens the same path, as two
            // starts in a row would.
            platform::AppendFile file(path);
            file.append("first\n");
            QCOMPARE(file.size(), 6);
        }
        platform::AppendFile again(path);
        again.append("second\n");
        // The second file is still open here, so its bytes must have reached the system without
        // waiting for a close, and the open file must let others read it.
        QCOMPARE(readFile(path), QByteArray("first\nsecond\n"));
#ifndef _WIN32
        // The file is the user's own, so nobody else can read what the launcher did.
        QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
#endif
    }

    // Each line goes in one write, so the lines of two processes never mix.
    void linesWrittenAtOnceStayWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("launcher.log"));
        // Each thread opens the path for itself, so the two writers share no handle and no
        // position, much like two processes.
        const auto writeLines = [&](char letter) {
            platform::AppendFile file(path);
            const std::string line = std::string(300, letter) + '\n';
            for (int i = 0; i < 500; ++i)
                file.append(line);
        };
        std::thread first(writeLines, 'a');
        std::thread second(writeLines, 'b');
        // Both writers must be done before the file is read, and before path, which they use by
        // reference, goes out of scope.
        first.join();
        second.join();
        const QList<QByteArray> lines = readFile(path).split('\n');
#ifdef _WIN32
        // Windows appends each write through FILE_APPEND_DATA at the end in one step. Wine seeks to
        // the end and then writes, so under Wine two writers overwrite each other.
        if (lines.size() != 1001 && GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
            QSKIP(qPrintable(QStringLiteral("Wine kept %1 of the 1000 lines: it appends without Windows' "
                                            "one-write-at-the-end")
                                 .arg(lines.size() - 1)));
#endif
        // Two writers with 500 lines each make 1000 line ends, and splitting at them gives 1001
        // parts, the last one empty. This check also keeps the loop below within the list.
        QCOMPARE(lines.size(), 1001);
        for (qsizetype i = 0; i < 1000; ++i)
            QVERIFY2(lines[i] == QByteArray(300, 'a') || lines[i] == QByteArray(300, 'b'), lines[i].constData());
    }

    void refusesAnythingButARegularFile_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("refusal");
        // The system words this refusal itself. Every message ends with an empty string, so only
        // the start of the message is checked for this row.
        QTest::newRow("a folder") << QStringLiteral("folder") << QString();
        QTest::newRow("a link") << QStringLiteral("link") << QStringLiteral("it is a symbolic link");
#ifndef _WIN32
        // Opening a pipe for writing normally blocks until somebody reads from it. Nobody does
        // here, so a plain open would hang the test.
        QTest::newRow("a pipe, never waited on")
            << QStringLiteral("pipe") << QStringLiteral("it is not a regular file");
#endif
    }

    void refusesAnythingButARegularFile()
    {
        QFETCH(QString, planted);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("launcher.log"));
        if (planted == QLatin1String("folder")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("launcher.log")));
        } else if (planted == QLatin1String("link")) {
            // The link leads to a file with known content, so the last check can tell whether
            // anything was written or cut off through the link.
            writeFile(dir.filePath(QStringLiteral("elsewhere")), "kept\n");
            if (!makeSymbolicLink(dir.filePath(QStringLiteral("elsewhere")), path))
                QSKIP("this system makes no symbolic links for this user");
        } else {
#ifndef _WIN32
            // Mode 0600 lets the owner open the pipe, so the refusal cannot come from missing
            // permissions.
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
        }
        try {
            // The constructor itself has to throw, before anything is appended.
            platform::AppendFile file(path);
            QFAIL("it was opened");
        } catch (const core::Error& error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(message.startsWith(QStringLiteral("Cannot write %1: ").arg(QDir::toNativeSeparators(path))) &&
                         message.endsWith(refusal),
                     qPrintable(message));
        }
        if (planted == QLatin1String("link"))
            QCOMPARE(readFile(dir.filePath(QStringLiteral("elsewhere"))), QByteArray("kept\n"));
    }
};

QTEST_GUILESS_MAIN(AppendFileTest)
#include "AppendFileTest.moc"
