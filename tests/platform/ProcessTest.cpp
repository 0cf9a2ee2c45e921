#include "platform/Process.h"

#include "core/Error.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// The main program is started with exactly the arguments given and no shell in between. On
// Windows they travel as one command line that the program's C runtime takes apart again.
class ProcessTest : public QObject
{
    Q_OBJECT

    // A program that writes its arguments, one per line, into "started.txt" beside itself.
    static QString installRecorder(const QTemporaryDir& dir)
    {
#ifdef _WIN32
        const QString program = dir.filePath(QStringLiteral("recorder.exe"));
        if (!QFile::copy(QStringLiteral(ARGUMENT_RECORDER), program))
            qFatal("cannot copy the argument recorder");
#else
        const QString program = dir.filePath(QStringLiteral("recorder"));
        writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started.txt\"\n");
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
#endif
        return program;
    }

private slots:
    void argumentsArriveAsGiven_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("the main program's") << QStringList{QStringLiteral("/1")};
        QTest::newRow("a blank") << QStringList{QStringLiteral("a b"), QStringLiteral("c")};
        QTest::newRow("quotes") << QStringList{QStringLiteral("say \"hi\"")};
        QTest::newRow("backslashes before a quote") << QStringList{QStringLiteral("a\\\\\"b")};
        QTest::newRow("backslashes at the end") << QStringList{QStringLiteral("C:\\ZELVORA\\ x\\\\")};
        QTest::newRow("an empty one") << QStringList{QString(), QStringLiteral("after")};
    }

    void argumentsArriveAsGiven()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        const QString program = installRecorder(dir);
        platform::startDetached(program, arguments, dir.path()).waitUntilReady();
        const QString started = dir.filePath(QStringLiteral("started.txt"));
        QTRY_COMPARE(readFile(started), (arguments.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }

    void programThatCannotStartIsNamed()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("missing.exe"));
        try {
            platform::startDetached(missing, {}, dir.path());
            QFAIL("a missing program started");
        } catch (const core::Error& error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(message.startsWith(QStringLiteral("Cannot start %1: ").arg(QDir::toNativeSeparators(missing))),
                     qPrintable(message));
        }
    }
};

QTEST_GUILESS_MAIN(ProcessTest)
#include "ProcessTest.moc"
