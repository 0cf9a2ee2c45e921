/*
 * Checks that RangeLock::acquire gives the lock to one holder at a time and copes with whatever
 * already stands at the path. It has three outcomes, which the tests keep apart: a lock, an empty
 * result once the wait runs out, and a platform::Error when the path cannot be used. Each test
 * works in a temporary folder of its own.
 */
#include "platform/RangeLock.h"
#include "platform/Error.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace std::chrono_literals;
using platform::RangeLock;

namespace {

enum class Planted {
    Nothing,
    File, // of the installer's, with content of its own
    Folder,
    Link, // to a file of the user's
};

} // namespace

// Lets the enum be a column type of the test table. It must stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Planted)

// One hand-off of the PC at a time: a second lock on the file waits for the first, whoever takes
// it, and is had once the first goes.
class RangeLockTest : public QObject
{
    Q_OBJECT
private slots:
    void secondLockWaitsForTheFirst()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("handoff.lock"));
        std::optional<RangeLock> first = RangeLock::acquire(path, 0ms);
        QVERIFY(first);

        QElapsedTimer waited;
        waited.start();
        // Both locks are taken in the same process, so the lock must exclude there too. The timer
        // shows that the call waited its full 300 ms instead of giving up at once.
        QVERIFY(!RangeLock::acquire(path, 300ms));
        QVERIFY(waited.elapsed() >= 300);

        // Destroying the first lock releases it, so the next call succeeds with no waiting time at
        // all.
        first.reset();
        QVERIFY(RangeLock::acquire(path, 0ms));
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
            // An empty result fails here, so a folder or a link has to be refused by an exception,
            // not reported as a busy lock.
            QVERIFY(RangeLock::acquire(path, 0ms));
            QVERIFY(locks);
        } catch (const platform::Error& error) {
            QVERIFY2(!locks, error.what());
            // The message must name the file, so that the reader can tell which path was refused.
            QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("handoff.lock")), error.what());
        }
        // Checked in every case, but it matters most for the link, where following it would reach
        // this file.
        QCOMPARE(readFile(users), QByteArray("the user's"));
        if (planted == Planted::File)
            QCOMPARE(readFile(path), QByteArray("installed"));
    }
};

QTEST_GUILESS_MAIN(RangeLockTest)
#include "RangeLockTest.moc"
