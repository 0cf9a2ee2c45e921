#include "login/LoginSettings.h"
#include "platform/Error.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// What the launcher keeps in the settings file it shares with the main program, and the hand-off.
class LoginSettingsTest : public QObject
{
    Q_OBJECT
private slots:
    void remembersAndRecords()
    {
        QTemporaryDir dir;
        const platform::InstallFolder folder(dir.path());
        writeFile(dir.filePath(QStringLiteral("delsl.dll")), "[LOGIN]\r\nSERVER=10.0.0.1\r\nID=\xC8\xAB\r\n");
        login::LoginSettings settings(folder);
        QCOMPARE(settings.server(), QStringLiteral("10.0.0.1"));
        QCOMPARE(settings.id(), QStringLiteral("홍"));

        settings.rememberServer(QStringLiteral("ERP01"));
        settings.rememberId(QStringLiteral("HONG"));
        settings.recordEmployee({QStringLiteral("1001"), QStringLiteral("홍길동")});
        QCOMPARE(readFile(dir.filePath(QStringLiteral("delsl.dll"))),
                 QByteArray("[LOGIN]\r\nSERVER=ERP01\r\nID=HONG\r\nSNO=1001\r\nEMPNAME=\xC8\xAB\xB1\xE6\xB5\xBF\r\n"));
    }

    void missingFolderFailsTheWrite()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("missing/"));
        login::LoginSettings settings{platform::InstallFolder(missing)};
        QCOMPARE(settings.server(), QString());
        try {
            settings.rememberServer(QStringLiteral("S"));
            QFAIL("the write did not fail");
        } catch (const platform::Error& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(missing + "delsl.dll")));
        }
    }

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
        login::startMainProgram(platform::InstallFolder(dir.path()));
        const QString started = dir.filePath(QStringLiteral("started.txt"));
        QTRY_VERIFY(readFile(started).endsWith("\n/1\n"));
        QCOMPARE(readFile(started), QDir(dir.path()).canonicalPath().toUtf8() + "\n/1\n");
#endif
    }
};

QTEST_GUILESS_MAIN(LoginSettingsTest)
#include "LoginSettingsTest.moc"
