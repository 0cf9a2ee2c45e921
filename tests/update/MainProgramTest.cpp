#include "platform/Error.h"
#include "platform/InstallFolder.h"
#include "support/TestFiles.h"
#include "update/MainProgram.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The hand-off: the installed main program started as it always has been.
class MainProgramTest : public QObject
{
    Q_OBJECT
private slots:
    void mainProgramStartsWithOneArgument()
    {
#ifdef _WIN32
        QSKIP("the road tests start the Windows build's main program under Wine");
#else
        QTemporaryDir dir;
        // Installed as the update names it; the hand-off spells it in capitals.
        const QString program = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > started.txt\n");
        QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
        update::startMainProgram(platform::InstallFolder(dir.path()));
        const QString started = dir.filePath(QStringLiteral("started.txt"));
        QTRY_VERIFY(readFile(started).endsWith("\n/1\n"));
        QCOMPARE(readFile(started), QDir(dir.path()).canonicalPath().toUtf8() + "\n/1\n");
#endif
    }

    // What the user is told when the hand-off cannot happen: the program and the system's reason.
    void mainProgramThatCannotStartIsReported_data()
    {
        QTest::addColumn<QString>("installed"); // what stands where the main program should
        QTest::addColumn<QString>("reason");    // the system's words, where they are known
        QTest::newRow("missing") << QString() << QStringLiteral("No such file or directory");
        QTest::newRow("a folder") << QStringLiteral("folder") << QStringLiteral("Permission denied");
#ifndef _WIN32
        QTest::newRow("not executable") << QStringLiteral("script") << QStringLiteral("Permission denied");
#endif
    }

    void mainProgramThatCannotStartIsReported()
    {
        QFETCH(QString, installed);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("ExZelvora.exe"));
        if (installed == QLatin1String("folder"))
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ExZelvora.exe")));
        else if (installed == QLatin1String("script"))
            writeFile(program, "#!/bin/sh\ntouch started.txt\n");
        const platform::InstallFolder folder(dir.path());
        try {
            update::startMainProgram(folder);
            QFAIL("the main program started");
        } catch (const platform::Error& error) {
            const QString message = QString::fromUtf8(error.what());
            const QString named =
                QStringLiteral("cannot start %1: ").arg(QDir::toNativeSeparators(folder.filePath("ExZelvora.EXE")));
            QVERIFY2(message.startsWith(named) && message.size() > named.size(), qPrintable(message));
#ifndef _WIN32
            QVERIFY2(message.endsWith(reason), qPrintable(message));
#endif
        }
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("started.txt"))));
    }
};

QTEST_GUILESS_MAIN(MainProgramTest)
#include "MainProgramTest.moc"
