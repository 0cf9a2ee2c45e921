#include "platform/FileHolders.h"
#include "support/HeldFiles.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QTest>

using platform::FileHolder;

Q_DECLARE_METATYPE(std::vector<FileHolder>)

// Tests who holds a file, as support staff read it in the support log and the user reads it below
// an error.
class FileHoldersTest : public QObject
{
    Q_OBJECT
private slots:
    void holdersAreDescribed_data()
    {
        QTest::addColumn<std::vector<FileHolder>>("holders");
        QTest::addColumn<QString>("described");
        QTest::newRow("nobody") << std::vector<FileHolder>{} << QString();
        QTest::newRow("a scanner") << std::vector<FileHolder>{{QStringLiteral("MsMpEng.exe"), 4120}}
                                   << QStringLiteral("MsMpEng.exe (pid 4120)");
        QTest::newRow("a name the system gives")
            << std::vector<FileHolder>{{QStringLiteral("Antimalware Service Executable"), 4120},
                                       {QStringLiteral("백업 에이전트"), 77}}
            << QStringLiteral("Antimalware Service Executable (pid 4120), 백업 에이전트 (pid 77)");
        QTest::newRow("more than fit on a line")
            << std::vector<FileHolder>{{QStringLiteral("a.exe"), 1},
                                       {QStringLiteral("b.exe"), 2},
                                       {QStringLiteral("c.exe"), 3},
                                       {QStringLiteral("d.exe"), 4},
                                       {QStringLiteral("e.exe"), 5}}
            << QStringLiteral("a.exe (pid 1), b.exe (pid 2), c.exe (pid 3), 2 more");
    }

    void holdersAreDescribed()
    {
        QFETCH(std::vector<FileHolder>, holders);
        QFETCH(QString, described);
        QCOMPARE(platform::describeFileHolders(holders), described);
    }

    // Linux finds the holder among the processes' open files. Windows asks the Restart Manager,
    // which finds nobody under Wine, so there the call only has to return an empty list.
    void holderIsFound()
    {
        QTemporaryDir dir;
        const QString held = dir.filePath(QStringLiteral("ExZelvora.exe"));
        const QString free = dir.filePath(QStringLiteral("delsl.dll"));
        writeFile(held, "program");
        writeFile(free, "[LOGIN]\r\n");
        HoldingProgram holder(held);
        QVERIFY(holder.holds());

        const std::vector<FileHolder> found = platform::findFileHolders({held, free, dir.filePath("missing")});
        QVERIFY(platform::findFileHolders({free}).empty());
#ifdef _WIN32
        if (found.empty())
            return;
#endif
        QCOMPARE(found.size(), std::size_t(1));
        QVERIFY2(found.front().name.startsWith(QStringLiteral("stand-in-scanner")), qPrintable(found.front().name));
        QCOMPARE(found.front().pid, holder.processId());
    }
};

QTEST_GUILESS_MAIN(FileHoldersTest)
#include "FileHoldersTest.moc"
