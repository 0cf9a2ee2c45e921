#include "login/SettingsFile.h"
#include "platform/Error.h"
#include "support/BlockedReplacement.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using login::SettingsFile;

class SettingsFileTest : public QObject
{
    Q_OBJECT
private slots:
    void missingFileReadsDefault()
    {
        QTemporaryDir dir;
        const SettingsFile settings(dir.filePath(QStringLiteral("delsl.dll")));
        QCOMPARE(settings.ReadString(QStringLiteral("LOGIN"), QStringLiteral("SERVER"), QString()), QString());
        QCOMPARE(settings.ReadString(QStringLiteral("LOGIN"), QStringLiteral("ID"), QStringLiteral("x")),
                 QStringLiteral("x"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("delsl.dll"))));
    }

    void koreanNameIsStoredAsCodePage949()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        SettingsFile settings(path);
        settings.WriteString(QStringLiteral("LOGIN"), QStringLiteral("SNO"), QStringLiteral("1024"));
        settings.WriteString(QStringLiteral("LOGIN"), QStringLiteral("EMPNAME"), QStringLiteral("홍길동"));
        QCOMPARE(readFile(path), QByteArray("[LOGIN]\r\nSNO=1024\r\nEMPNAME=\xC8\xAB\xB1\xE6\xB5\xBF\r\n"));
        QCOMPARE(settings.ReadString(QStringLiteral("login"), QStringLiteral("empname"), QString()),
                 QStringLiteral("홍길동"));
    }

    void otherContentKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        writeFile(path, "[MAIN]\nWINDOW=1,2\n; kept\n[LOGIN]\nID=OLD\n");
        SettingsFile(path).WriteString(QStringLiteral("LOGIN"), QStringLiteral("ID"), QStringLiteral("NEW"));
        QCOMPARE(readFile(path), QByteArray("[MAIN]\nWINDOW=1,2\n; kept\n[LOGIN]\nID=NEW\n"));
    }

    void lineBreaksInAValueStayOnOneLine()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        SettingsFile(path).WriteString(QStringLiteral("LOGIN"), QStringLiteral("EMPNAME"), QStringLiteral("A\r\nSNO=9"));
        QCOMPARE(readFile(path), QByteArray("[LOGIN]\r\nEMPNAME=A  SNO=9\r\n"));
    }

    void longValuesCut_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("read");
        QTest::newRow("ASCII") << QByteArray(3000, 'A') << QString(2047, QLatin1Char('A'));
        // 2047 bytes would end inside a two-byte character: the whole character goes.
        QByteArray hangul;
        for (int i = 0; i < 1500; ++i)
            hangul += "\xC8\xAB";
        QTest::newRow("two-byte characters") << hangul << QString(1023, QChar(0xD64D));
    }

    void longValuesCut()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, read);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        writeFile(path, "[LOGIN]\r\nEMPNAME=" + stored + "\r\n");
        QCOMPARE(SettingsFile(path).ReadString(QStringLiteral("LOGIN"), QStringLiteral("EMPNAME"), QString()), read);
    }

    void failedWrite_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::newRow("folder missing") << QStringLiteral("missing/delsl.dll");
        QTest::newRow("path is a folder") << QStringLiteral("folder");
    }

    void failedWrite()
    {
        QFETCH(QString, relativePath);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        const QString path = dir.filePath(relativePath);
        try {
            SettingsFile(path).WriteString(QStringLiteral("LOGIN"), QStringLiteral("SERVER"), QStringLiteral("S"));
            QFAIL("the write reported success");
        } catch (const platform::Error& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path));
        }
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder"))).isDir());
    }

    void failedWriteKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        const QByteArray old("[LOGIN]\r\nSERVER=OLD\r\nID=KEPT\r\n");
        writeFile(path, old);
        {
            const BlockedReplacement blocked(path);
            QVERIFY(blocked.isBlocking());
            QVERIFY_THROWS_EXCEPTION(platform::Error, SettingsFile(path).WriteString(QStringLiteral("LOGIN"), QStringLiteral("SERVER"),
                                                                QString(500, QLatin1Char('X'))));
        }
        QCOMPARE(readFile(path), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("delsl.dll")});
    }
};

QTEST_GUILESS_MAIN(SettingsFileTest)
#include "SettingsFileTest.moc"
