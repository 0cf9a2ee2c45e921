#include "app/HandOff.h"
#include "core/Error.h"
#include "login/SettingsFile.h"
#include "support/LockInAnotherProcess.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// The hand-off without a window: the PC's lock, the employee's record and the start.
class HandOffTest : public QObject
{
    Q_OBJECT
private slots:
    // Whoever holds the lock, the employee is recorded; a lock held elsewhere past the patience
    // is gone without, and says why.
    void recordsTheEmployee_data()
    {
        QTest::addColumn<bool>("heldElsewhere");
        QTest::addColumn<QString>("lockProblem");
        QTest::newRow("the lock free") << false << QString();
        QTest::newRow("another log-in holds the lock") << true << QStringLiteral("another log-in held it for 1 s");
    }

    void recordsTheEmployee()
    {
        QFETCH(bool, heldElsewhere);
        QFETCH(QString, lockProblem);
        QTemporaryDir dir;
        const platform::InstallFolder folder(dir.path());
        writeFile(dir.filePath(QStringLiteral("delsl.dll")), "[LOGIN]\r\nID=HONG\r\n");
        std::optional<LockInAnotherProcess> other;
        if (heldElsewhere) {
            other.emplace(dir.filePath(login::kLockFileName), login::kHandOffLockByte);
            QVERIFY(other->holds());
        }
        login::LoginSettings settings(folder);
        app::HandOff handOff(folder, {}, update::ReleaseRecord(dir.filePath(QStringLiteral("record.ini"))), 1s);

        QCOMPARE(
            handOff.lockAndRecord(settings, {QStringLiteral("1001"), QStringLiteral("홍길동")}, [] { return true; }),
            lockProblem);
        QCOMPARE(readFile(dir.filePath(QStringLiteral("delsl.dll"))),
                 QByteArray("[LOGIN]\r\nID=HONG\r\nSNO=1001\r\nEMPNAME=\xC8\xAB\xB1\xE6\xB5\xBF\r\n"));
    }

    // The lock is held from the record until the start is over, and goes when the start fails.
    void startThatFailsLetsTheLockGo()
    {
        QTemporaryDir dir;
        const platform::InstallFolder folder(dir.path());
        login::LoginSettings settings(folder);
        app::HandOff handOff(folder, {}, update::ReleaseRecord(dir.filePath(QStringLiteral("record.ini"))));
        QCOMPARE(handOff.lockAndRecord(settings, {QStringLiteral("1001"), QStringLiteral("HONG")}, [] { return true; }),
                 QString());

        // No main program in the folder: the start fails.
        QVERIFY_THROWS_EXCEPTION(core::Error, handOff.startMainProgram());
        LockInAnotherProcess next(dir.filePath(login::kLockFileName), login::kHandOffLockByte);
        QVERIFY(next.holds());
    }
};

QTEST_GUILESS_MAIN(HandOffTest)
#include "HandOffTest.moc"
