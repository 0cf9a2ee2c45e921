#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "support/BlockedReplacement.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using platform::AtomicFile;

namespace {

const QByteArray kOld("the old file, which must survive every failure\r\n");
const std::string kNew(500, 'N');

QStringList filesIn(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class AtomicFileTest : public QObject
{
    Q_OBJECT
private slots:
    void commitReplacesTheFileWhole()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("delsl.dll"));
        writeFile(target, kOld);
        {
            AtomicFile file(target);
            file.write(kNew.substr(0, 100));
            QCOMPARE(readFile(target), kOld);
            // Checks such as the signature's read the bytes back before they are committed.
            QCOMPARE(readFile(file.temporaryPath()), QByteArray::fromStdString(kNew.substr(0, 100)));
            file.write(kNew.substr(100));
            file.commit();
        }
        QCOMPARE(readFile(target), QByteArray::fromStdString(kNew));
        QCOMPARE(filesIn(dir), QStringList{QStringLiteral("delsl.dll")});
    }

    void uncommittedLeavesNothing()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("ExZelvora.exe"));
        {
            AtomicFile file(target, AtomicFile::Kind::Program);
            file.write(kNew);
        }
        QVERIFY(filesIn(dir).isEmpty());
    }

    void missingFolderFailsNamingTheTarget()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("missing/delsl.dll"));
        try {
            AtomicFile file(target);
            QFAIL("a file was made in a folder that does not exist");
        } catch (const platform::Error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QDir::toNativeSeparators(target)), error.what());
        }
    }

    void failedReplacementKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeFile(target, kOld);
        {
            BlockedReplacement blocked(target);
            QVERIFY(blocked.isBlocking());
            try {
                AtomicFile file(target, AtomicFile::Kind::Program);
                file.write(kNew);
                file.commit();
                QFAIL("the replacement reported success");
            } catch (const platform::Error& error) {
                QVERIFY2(QString::fromUtf8(error.what()).contains(QDir::toNativeSeparators(target)), error.what());
            }
        }
        QCOMPARE(readFile(target), kOld);
        QCOMPARE(filesIn(dir), QStringList{QStringLiteral("ExZelvora.exe")});
    }

#ifdef _WIN32
    // A virus scanner lets go of a fresh file a moment after it was written.
    void briefLockIsWaitedOut()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeFile(target, kOld);
        BlockedReplacement blocked(target);
        QVERIFY(blocked.isBlocking());
        std::jthread scanner([&blocked] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            blocked.release();
        });
        AtomicFile file(target, AtomicFile::Kind::Program);
        file.write(kNew);
        file.commit();
        QCOMPARE(readFile(target), QByteArray::fromStdString(kNew));
    }
#endif
};

QTEST_GUILESS_MAIN(AtomicFileTest)
#include "AtomicFileTest.moc"
