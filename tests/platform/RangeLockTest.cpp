#include "platform/RangeLock.h"
#include "core/Error.h"
#include "support/LockInAnotherProcess.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <thread>

using namespace std::chrono_literals;
using platform::RangeLock;

namespace {

std::optional<RangeLock> lock(const QString& path, std::chrono::milliseconds patience, int byte = 0)
{
    platform::Patience waiting(patience);
    return RangeLock::acquire(path, waiting, byte);
}

enum class Planted {
    Nothing,
    File, // a file of the installer's, with its own content
    Folder,
    Link, // a link to a file of the user's
};

} // namespace

// Lets the enum be a column type of the test table. It must stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Planted)

// The lock allows one hand-off on the PC at a time and one writer of the settings file. A second
// lock on a byte of the file waits for the first, whoever takes it, and is granted once the first
// goes. A lock on another byte does not wait.
class RangeLockTest : public QObject
{
    Q_OBJECT
private slots:
    void secondLockWaitsForTheFirst_data()
    {
        QTest::addColumn<int>("firstByte");
        QTest::addColumn<int>("secondByte");
        QTest::newRow("the hand-off's byte") << 0 << 0;
        QTest::newRow("the settings file's byte") << 1 << 1;
        QTest::newRow("another byte is had at once") << 0 << 1;
    }

    // Even in one process and on one thread, a lock is never held twice.
    void secondLockWaitsForTheFirst()
    {
        QFETCH(int, firstByte);
        QFETCH(int, secondByte);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("handoff.lock"));
        std::optional<RangeLock> first = lock(path, 0ms, firstByte);
        QVERIFY(first);

        QElapsedTimer waited;
        waited.start();
        if (firstByte != secondByte) {
            QVERIFY(lock(path, 0ms, secondByte));
            return;
        }
        QVERIFY(!lock(path, 300ms, secondByte));
        QVERIFY(waited.elapsed() >= 300);

        first.reset();
        QVERIFY(lock(path, 0ms, secondByte));
    }

    void anotherProcessWaitsUntilReleased()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("handoff.lock"));
        LockInAnotherProcess other(path, 1);
        QVERIFY(other.holds());
        QVERIFY(!lock(path, 300ms, 1));
        QVERIFY(lock(path, 0ms, 0));
        std::optional<RangeLock> ours;
        std::thread waiting([&] { ours = lock(path, 20s, 1); });
        QVERIFY(other.end());
        waiting.join();
        QVERIFY(ours);
    }

    // A launcher killed while it holds the lock does not keep the others out.
    void killedHolderLetsGo()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("handoff.lock"));
        LockInAnotherProcess other(path, 1);
        QVERIFY(other.holds());
        QVERIFY(other.kill());
        QVERIFY(lock(path, 5s, 1));
    }

    void whatStandsAtThePath_data()
    {
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<bool>("locks");
        QTest::newRow("nothing: the file is made") << Planted::Nothing << true;
        QTest::newRow("the installer's file, kept as it is") << Planted::File << true;
        QTest::newRow("a folder") << Planted::Folder << false;
        QTest::newRow("a link") << Planted::Link << false;
    }

    void whatStandsAtThePath()
    {
        QFETCH(Planted, planted);
        QFETCH(bool, locks);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("handoff.lock"));
        const QString users = dir.filePath(QStringLiteral("mine.txt"));
        writeFile(users, "the user's");
        switch (planted) {
        case Planted::Nothing:
            break;
        case Planted::File:
            writeFile(path, "installed");
            break;
        case Planted::Folder:
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("handoff.lock")));
            break;
        case Planted::Link:
            if (!makeSymbolicLink(QStringLiteral("mine.txt"), path))
                QSKIP("this system makes no symbolic links for this user");
            break;
        }

        try {
            QVERIFY(lock(path, 0ms));
            QVERIFY(locks);
        } catch (const core::Error& error) {
            QVERIFY2(!locks, error.what());
            QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("handoff.lock")), error.what());
        }
        QCOMPARE(readFile(users), QByteArray("the user's"));
        if (planted == Planted::File)
            QCOMPARE(readFile(path), QByteArray("installed"));
    }
};

QTEST_GUILESS_MAIN(RangeLockTest)
#include "RangeLockTest.moc"
