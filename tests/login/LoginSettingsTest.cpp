/*
 * Checks LoginSettings against the bytes of delsl.dll in a temporary folder: what it reads, what
 * three kinds of write leave behind, and how a missing folder shows.
 */
#include "login/LoginSettings.h"
#include "core/Error.h"
#include "platform/InstallFolder.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// What the launcher keeps in the settings file it shares with the main program.
class LoginSettingsTest : public QObject
{
    Q_OBJECT
private slots:
    void remembersAndRecords()
    {
        QTemporaryDir dir;
        const platform::InstallFolder folder(dir.path());
        // The two bytes after ID= are 홍 in code page 949, which id() must return as Unicode.
        writeFile(dir.filePath(QStringLiteral("delsl.dll")), "[LOGIN]\r\nSERVER=10.0.0.1\r\nID=\xC8\xAB\r\n");
        login::LoginSettings settings(folder);
        QCOMPARE(settings.server(), QStringLiteral("10.0.0.1"));
        QCOMPARE(settings.id(), QStringLiteral("홍"));

        platform::Patience patience(login::SettingsFile::kWritePatience);
        settings.rememberServer(QStringLiteral("ERP01"), patience);
        settings.rememberId(QStringLiteral("HONG"), patience);
        settings.recordEmployee({QStringLiteral("1001"), QStringLiteral("홍길동")}, patience);
        // Comparing the whole file also pins the layout: SERVER and ID are replaced in place, SNO
        // and EMPNAME follow in the order written, and lines still end in CR LF.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("delsl.dll"))),
                 QByteArray("[LOGIN]\r\nSERVER=ERP01\r\nID=HONG\r\nSNO=1001\r\nEMPNAME=\xC8\xAB\xB1\xE6\xB5\xBF\r\n"));
    }

    void missingFolderFailsTheWrite()
    {
        QTemporaryDir dir;
        // The folder is never created. The expected message appends the file name directly, so the
        // final slash is needed.
        const QString missing = dir.filePath(QStringLiteral("missing/"));
        login::LoginSettings settings{platform::InstallFolder(missing)};
        // Reading from a missing folder gives an empty text, and only the write throws.
        QCOMPARE(settings.server(), QString());
        try {
            platform::Patience patience(login::SettingsFile::kWritePatience);
            settings.rememberServer(QStringLiteral("S"), patience);
            QFAIL("the write did not fail");
        } catch (const core::Error& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(missing + "delsl.dll")));
        }
    }
};

QTEST_GUILESS_MAIN(LoginSettingsTest)
#include "LoginSettingsTest.moc"
