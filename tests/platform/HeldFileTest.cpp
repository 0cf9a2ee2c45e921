#include "platform/HeldFile.h"
#include "platform/Error.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// What is held cannot be changed, replaced, renamed or deleted until it is let go, while it can
// still be read, as a program is when it is started.
class HeldFileTest : public QObject
{
    Q_OBJECT
private slots:
    void heldFileOnlyReads()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeFile(path, "program");
        std::optional<platform::HeldFile> held(std::in_place, path);

        QCOMPARE(readFile(path), QByteArray("program"));
        QFile writer(path);
        QVERIFY(!writer.open(QIODevice::WriteOnly | QIODevice::Append));
        QVERIFY(!QFile::rename(path, dir.filePath(QStringLiteral("aside.exe"))));
        QVERIFY(!QFile::remove(path));
        QCOMPARE(readFile(path), QByteArray("program"));

        held.reset();
        QVERIFY(QFile::remove(path));
    }

    void missingFileIsNamed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ExZelvora.exe"));
        try {
            platform::HeldFile held(path);
            QFAIL("a missing file was held");
        } catch (const platform::Error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("ExZelvora.exe")), error.what());
        }
    }
};

QTEST_GUILESS_MAIN(HeldFileTest)
#include "HeldFileTest.moc"
