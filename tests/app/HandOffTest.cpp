#include "app/HandOff.h"
#include "core/Error.h"
#include "login/SettingsFile.h"
#include "support/LockInAnotherProcess.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// Tests the hand-off without a window: the PC's lock, recording the employee and the start.
class HandOffTest : public QObject
{
    Q_OBJECT
private slots:
    // The employee is recorded whoever holds the lock. When the lock is held elsewhere past the
    // patience, the hand-off goes on without it and says why.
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

    // The lock is held from the recording until the start is over, and it is released when the
    // start fails.
    void startThatFailsLetsTheLockGo()
    {
        QTemporaryDir dir;
        const platform::InstallFolder folder(dir.path());
        login::LoginSettings settings(folder);
        app::HandOff handOff(folder, {}, update::ReleaseRecord(dir.filePath(QStringLiteral("record.ini"))));
        QCOMPARE(handOff.lockAndRecord(settings, {QStringLiteral("1001"), QStringLiteral("HONG")}, [] { return true; }),
                 QString());

        // There is no main program in the folder, so the start fails.
        QVERIFY_THROWS_EXCEPTION(core::Error, handOff.startMainProgram());
        LockInAnotherProcess next(dir.filePath(login::kLockFileName), login::kHandOffLockByte);
        QVERIFY(next.holds());
    }
};

QTEST_GUILESS_MAIN(HandOffTest)
#include "HandOffTest.moc"
