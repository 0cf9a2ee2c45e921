#include "site/SiteSettings.h"

#include "site/SiteDefaults.h"
#include "support/TestFiles.h"
#include "tools/publish/MinisignSigning.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using site::SiteSettings;
using site::SiteSettingsError;

namespace {

// The keys in the README's table of site.ini, in its order, each with the cell of its default.
QList<std::pair<QByteArray, QByteArray>> readmeKeys()
{
    QList<std::pair<QByteArray, QByteArray>> keys;
    bool inSiteSettings = false;
    // Rows count only between the heading "## Site settings" and the next "## " heading. A "### "
    // heading doesn't match and so leaves the section open.
    for (const QByteArray& line : readFile(QStringLiteral(README_FILE)).split('\n')) {
        if (line.startsWith("## "))
            inSiteSettings = line.startsWith("## Site settings");
        const QList<QByteArray> cells = line.split('|');
        // A row "| `key` | `5` |" splits into "", " `key` ", " `5` " and "". Cell 1 loses its
        // blanks and backquotes to give "key"; cell 2 keeps its backquotes, which tell a literal
        // default from prose.
        if (inSiteSettings && line.startsWith("| `") && cells.size() >= 4)
            keys.append({cells[1].trimmed().chopped(1).mid(1), cells[2].trimmed()});
    }
    return keys;
}

// The keys in site.example.ini, in its order, each with its value, whether commented out or not.
QList<std::pair<QByteArray, QByteArray>> exampleKeys()
{
    QList<std::pair<QByteArray, QByteArray>> keys;
    // Copies the line, since the trimming below changes it. Trimming also drops the CR that
    // splitting at LF leaves behind.
    for (QByteArray line : readFile(QStringLiteral(SITE_EXAMPLE_FILE)).split('\n')) {
        line = line.trimmed();
        // Takes off one semicolon, so ";query_timeout=30" counts as a key with the value 30.
        if (line.startsWith(';'))
            line = line.mid(1);
        const qsizetype equals = line.indexOf('=');
        const QByteArray key = line.left(equals);
        // Without an = the index is -1, which skips section headers and empty lines. A blank in
        // the key marks prose: "; set x=1" gives the key " set x" and is skipped.
        if (equals > 0 && !key.contains(' '))
            keys.append({key, line.mid(equals + 1)});
    }
    return keys;
}

// Keeps the order and any duplicates, so comparing two lists also catches a key that is moved or
// listed twice.
QList<QByteArray> namesOf(const QList<std::pair<QByteArray, QByteArray>>& keys)
{
    QList<QByteArray> names;
    for (const auto& key : keys)
        names.append(key.first);
    return names;
}

// An absolute folder as this system writes one.
#ifdef _WIN32
const QByteArray kFolder("D:\\ERP");
#else
// Written without a final separator, so that tests can see the loader add one.
const QByteArray kFolder("/srv/erp");
#endif

} // namespace

// m_dir lives as long as the test object and is deleted with it. It holds the site.ini that
// errorOf() rewrites.
class SiteSettingsTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QString sitePath() const { return m_dir.filePath(QStringLiteral("site.ini")); }

    // The error from loading a site.ini of these bytes, or "<accepted>" when there is none.
    QString errorOf(const QByteArray& content) const
    {
        // Replaces the content left by an earlier call, so one call's bytes don't mix with
        // another's.
        writeFile(sitePath(), content);
        try {
            SiteSettings::load(sitePath());
        } catch (const SiteSettingsError& error) {
            // Another type of exception isn't caught here and fails the test, so the loader must
            // report bad input as SiteSettingsError.
            return QString::fromStdString(error.what());
        }
        // A visible marker makes a failed comparison readable. It contains neither a path nor a
        // line number, so a bad file that is accepted fails the message checks.
        return QStringLiteral("<accepted>");
    }

private slots:
    void missingFileMeansDefaults()
    {
        // A fresh folder, because errorOf() may already have put a site.ini into m_dir.
        QTemporaryDir dir;
        const SiteSettings site = SiteSettings::load(dir.filePath(QStringLiteral("site.ini")));
#ifdef _WIN32
        QCOMPARE(site.installDir, QStringLiteral("C:\\ZELVORA\\"));
#else
        QCOMPARE(site.installDir, QStringLiteral("/opt/zelvora/"));
#endif
        QCOMPARE(site.database.server, QStringLiteral("zelvora-db,5067"));
        QVERIFY(site.database.password.isEmpty());
        QVERIFY(site.database.driver.isEmpty());
        // Compared as int, so that a failure prints the two numbers.
        QCOMPARE(int(site.database.encryption), int(platform::OdbcEncryption::Request));
        QCOMPARE(site.database.queryTimeout.count(), 30);
        QCOMPARE(site.update.timeouts.connect.count(), 5000);
        QCOMPARE(site.update.timeouts.stall.count(), 15000);
        QVERIFY(!site.update.trust.allowUnsigned);
        QCOMPARE(int(site.database.loginCheck), int(login::LoginCheck::Query));
        QCOMPARE(site.update.versionListDeadline.count(), 10000);
        // The product is 1073741824, which still fits a 32-bit int.
        QCOMPARE(site.update.programMaxBytes, 1024 * 1024 * 1024);
        QCOMPARE(site.update.baseUrl, QStringLiteral("http://zelvora-update"));
    }

    // The README and site.example.ini must list the keys of the table, in its order.
    void keysDocumented()
    {
        QList<QByteArray> keys;
        for (const site::SiteKey& key : site::kSiteKeys)
            keys.append(QByteArray(key.name));
        // Compares whole lists, so a key that is absent, extra or out of order in the README fails
        // here. The same holds for the example file below.
        QCOMPARE(namesOf(readmeKeys()), keys);
        QCOMPARE(namesOf(exampleKeys()), keys);
    }

    void defaultsDocumented_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value"); // null for a key without a default
        // Each key of the table gets a row, so a new key is checked against both documents without
        // a change to this test.
        for (const site::SiteKey& key : site::kSiteKeys)
            QTest::newRow(key.name) << QByteArray(key.name)
                                    << (key.defaultValue ? QByteArray(key.defaultValue) : QByteArray());
    }

    void defaultsDocumented()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        const auto readme = readmeKeys();
        // indexOf() gives -1 for a key that isn't listed, and value() then returns an empty pair
        // instead of reading out of range.
        const QByteArray cell = readme.value(namesOf(readme).indexOf(key)).second;
        // isNull() rather than isEmpty(): a default that is an empty string is still a default,
        // while a null one means there is none. The README may then describe the case in words,
        // but not as a literal in backquotes.
        if (value.isNull()) {
            QVERIFY2(!cell.startsWith('`'), cell.constData());
            return;
        }
        // The backquotes belong to the search, so a default of 5 isn't found inside `15`.
        QVERIFY2(cell.contains('`' + value + '`'), cell.constData());
#ifndef _WIN32
        // site.example.ini describes a Windows installation.
        if (key == "install_dir")
            return;
#endif
        const auto example = exampleKeys();
        // The example must give the default exactly, whether its line is commented out or not.
        QCOMPARE(example.value(namesOf(example).indexOf(key)).second, value);
    }

    void readsEveryKey()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("site.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Starts with a byte order mark, then a comment ahead of the section, and mixes entries
        // with and without blanks around the =. The mark has to be removed first, or the first
        // line wouldn't begin with a semicolon.
        file.write("\xEF\xBB\xBF; this installation\r\n[site]\r\ninstall_dir = " + kFolder +
                   "\r\n"
                   "update_server=https://update.example:8443\r\ndb_server=db.example\r\n"
                   "db_password=@secretxy1234\r\ndb_driver = ODBC Driver 17 for SQL Server\r\n"
                   "connect_timeout=2\r\nstall_timeout=3\r\nversion_list_timeout=4\r\nquery_timeout=5\r\n"
                   "max_program_size=8\r\nallow_unsigned_updates=1\r\ndb_login_check=Procedure\r\n"
                   "update_public_key=RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\r\n");
        // Closing flushes QFile's buffer; load() might otherwise see a file that is still empty.
        file.close();
        const SiteSettings site = SiteSettings::load(path);
        // The loader adds the final separator that kFolder lacks.
        QCOMPARE(site.installDir, QString::fromUtf8(kFolder) + QDir::separator());
        QCOMPARE(site.update.baseUrl, QStringLiteral("https://update.example:8443"));
        // A server given without a port gets the default one, 5067, after a comma.
        QCOMPARE(site.database.server, QStringLiteral("db.example,5067"));
        QCOMPARE(site.database.password, QStringLiteral("@secretxy1234"));
        QCOMPARE(site.database.driver, QStringLiteral("ODBC Driver 17 for SQL Server"));
        // The file gives seconds and the settings hold milliseconds here, so 2 becomes 2000. The
        // query time-out further down stays in seconds, so 5 remains 5.
        QCOMPARE(site.update.timeouts.connect.count(), 2000);
        QCOMPARE(site.update.timeouts.stall.count(), 3000);
        QCOMPARE(site.update.versionListDeadline.count(), 4000);
        QCOMPARE(site.database.queryTimeout.count(), 5);
        // The size is given in MiB: 8 becomes 8388608 bytes.
        QCOMPARE(site.update.programMaxBytes, 8 * 1024 * 1024);
        QVERIFY(site.update.trust.publicKey.startsWith(QLatin1String("RWQ")));
        QVERIFY(site.update.trust.allowUnsigned);
        // The file says "Procedure" with a capital, so the case of this value doesn't matter.
        QCOMPARE(int(site.database.loginCheck), int(login::LoginCheck::Procedure));
    }

    // The name on a vendor's certificate, Korean included, is taken exactly. Only Windows can
    // check Authenticode, so elsewhere the key is an error rather than a check that nobody makes.
    void updatePublisher()
    {
        const QByteArray ini = "[site]\r\n; the vendor\r\nupdate_publisher=주식회사 젤보라, Ltd.\r\n";
#ifdef _WIN32
        QCOMPARE(SiteSettings::parse(ini, sitePath()).update.trust.publisher, QStringLiteral("주식회사 젤보라, Ltd."));
        // An empty publisher is an error at its own line and isn't taken as a key left out.
        QVERIFY(errorOf("[site]\nupdate_publisher=\n").contains(QStringLiteral("2번째 줄")));
        QVERIFY(errorOf("[site]\nupdate_publisher=x\x01y\n").contains(QStringLiteral("2번째 줄")));
        // A certificate's common name holds at most 64 characters, Hangul counted as one each.
        const QByteArray longest = QString(64, QChar(u'젤')).toUtf8();
        QCOMPARE(SiteSettings::parse("[site]\nupdate_publisher=" + longest + "\n", sitePath()).update.trust.publisher,
                 QString::fromUtf8(longest));
        // With the x the name has 65 characters. The 64 Hangul before it take 192 bytes in UTF-8,
        // so a limit counted in bytes would have refused the longest valid name as well.
        QVERIFY(errorOf("[site]\nupdate_publisher=" + longest + "x\n").contains(QStringLiteral("2번째 줄")));
#else
        const QString message = errorOf(ini);
        QVERIFY2(message.contains(QStringLiteral("3번째 줄")) && message.contains(QStringLiteral("update_publisher")) &&
                     message.contains(QStringLiteral("Windows")),
                 qPrintable(message));
#endif
    }

    void databaseEncryption_data()
    {
        QTest::addColumn<QByteArray>("value");
        // Held as int, which a test column can store without declaring the enum as a metatype.
        QTest::addColumn<int>("encryption");
        QTest::newRow("request") << QByteArray("request") << int(platform::OdbcEncryption::Request);
        QTest::newRow("require") << QByteArray("require") << int(platform::OdbcEncryption::Require);
        QTest::newRow("verify") << QByteArray("verify") << int(platform::OdbcEncryption::Verify);
        QTest::newRow("in capitals") << QByteArray("REQUIRE") << int(platform::OdbcEncryption::Require);
    }

    void databaseEncryption()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, encryption);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("site.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[site]\r\ndb_encrypt = " + value + "\r\n");
        file.close();
        QCOMPARE(int(SiteSettings::load(path).database.encryption), encryption);
    }

    // Host names, IPv4 and bracketed IPv6 addresses, with or without a port and a scheme.
    void serversAccepted_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("name and port") << QByteArray("update_server=update-1.example_net:8080");
        QTest::newRow("https and IPv4") << QByteArray("update_server=https://10.0.0.5");
        // The brackets keep the colons of the address apart from the one before the port. Hex
        // digits may be in either case.
        QTest::newRow("IPv6 and port") << QByteArray("update_server=http://[fe80::1:aB]:8443");
        // A database server puts a comma before its port, where an update server has a colon.
        QTest::newRow("database by IPv6") << QByteArray("db_server=[::1],1433");
    }

    void serversAccepted()
    {
        QFETCH(QByteArray, line);
        // Comparing with the marker, rather than testing for success, shows the loader's message
        // when a row fails.
        QCOMPARE(errorOf("[site]\n" + line + "\n"), QStringLiteral("<accepted>"));
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("line");
        QTest::newRow("unknown key") << "[site]\ninstall_dir=" + kFolder + "\nupdate_sever=h\n" << 3;
        QTest::newRow("no equals sign") << QByteArray("[site]\n\ndb_server\n") << 3;
        QTest::newRow("before the section") << QByteArray("db_server=h,1\n[site]\n") << 1;
        QTest::newRow("other section") << QByteArray("[site]\n[login]\n") << 2;
        // A port ends at 65535, so 99999 has to be refused and not cut down to 16 bits.
        QTest::newRow("bad port") << QByteArray("[site]\ndb_server=h,99999\n") << 2;
        QTest::newRow("path in update server") << QByteArray("[site]\nupdate_server=h/quenlo\n") << 2;
        QTest::newRow("Hangul in a host name") << QByteArray("[site]\nupdate_server=서버.example\n") << 2;
        QTest::newRow("no host before the port") << QByteArray("[site]\ndb_server=,1433\n") << 2;
        QTest::newRow("IPv6 beyond hex digits") << QByteArray("[site]\ndb_server=[fe80::g],1\n") << 2;
        QTest::newRow("empty brackets") << QByteArray("[site]\nupdate_server=[]:80\n") << 2;
        QTest::newRow("scheme in capitals") << QByteArray("[site]\nupdate_server=HTTP://h\n") << 2;
        QTest::newRow("time-out not a number") << QByteArray("[site]\nconnect_timeout=five\n") << 2;
        // Leaving the key out is how to get the empty default; giving it without a value is an
        // error.
        QTest::newRow("driver without a name") << QByteArray("[site]\ndb_server=h,1\ndb_driver=\n") << 3;
        QTest::newRow("encryption not one of ours") << QByteArray("[site]\ndb_encrypt=strict\n") << 2;
        QTest::newRow("encryption left empty") << QByteArray("[site]\ndb_encrypt=\n") << 2;
        QTest::newRow("time-out zero") << QByteArray("[site]\r\nstall_timeout=0\r\n") << 2;
        QTest::newRow("program size zero") << QByteArray("[site]\nmax_program_size=0\n") << 2;
        QTest::newRow("log-in check not one of ours") << QByteArray("[site]\ndb_login_check=table\n") << 2;
        QTest::newRow("unsigned updates neither allowed nor not")
            << QByteArray("[site]\nallow_unsigned_updates=yes\n") << 2;
        // This number would be 1 GiB in bytes, but the key counts MiB, so it is refused as too
        // large.
        QTest::newRow("program size in bytes") << QByteArray("[site]\nmax_program_size=1073741824\n") << 2;
        // A relative folder would be resolved against the folder the shortcut starts in, which can
        // differ from one start to the next.
        QTest::newRow("relative install folder") << QByteArray("[site]\ninstall_dir=erp\\\n") << 2;
#ifdef _WIN32
        QTest::newRow("install folder on the current drive") << QByteArray("[site]\ninstall_dir=\\ERP\\\n") << 2;
        QTest::newRow("install folder in the drive's current folder")
            << QByteArray("[site]\ninstall_dir=C:ERP\\\n") << 2;
#endif
        // The semicolon and 4096 letters make 4097 bytes. The limit holds for comments too, since
        // it is the length that is refused here and not the content.
        QTest::newRow("line longer than 4 KiB") << "[site]\r\n;" + QByteArray(4096, 'x') + "\r\n" << 2;
    }

    // A value that is not a minisign public key is caught when site.ini is read, rather than at
    // every start when it is too late. The message never repeats the value, which may be a pasted
    // secret key.
    void malformedPublicKey_data()
    {
        QTest::addColumn<QByteArray>("value");
        // The pair is made when the test runs, so the source holds no secret key.
        const publish::MinisignKeyPair pair = publish::generateMinisignKey();
        const QList<QByteArray> secretLines = QByteArray::fromStdString(pair.secretKeyFile).split('\n');
        const QList<QByteArray> publicLines = QByteArray::fromStdString(pair.publicKeyFile).split('\n');
        QTest::newRow("too short") << QByteArray("RWTKJW");
        QTest::newRow("not base64") << QByteArray("RW!!!!not*base64@@");
        // In minisign's key files the first line is a comment and the second is the key, so index
        // 1 is what someone would paste by mistake.
        QTest::newRow("the secret key") << secretLines.value(1);
        QTest::newRow("the comment line") << publicLines.value(0);
        QTest::newRow("one letter changed in length") << publicLines.value(1) + "A";
        // The public key from readsEveryKey() with its second letter changed. Its length and
        // alphabet are still right, so the algorithm mark at the front has to be checked as well.
        QTest::newRow("another algorithm") << QByteArray("RXQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3");
        QTest::newRow("empty") << QByteArray();
    }

    void malformedPublicKey()
    {
        QFETCH(QByteArray, value);
        const QString message = errorOf("[site]\r\n; signed updates\r\nupdate_public_key=" + value + "\r\n");
        QVERIFY2(message.contains(QStringLiteral("3번째 줄")) &&
                     message.contains(QStringLiteral("update_public_key")) &&
                     message.contains(QDir::toNativeSeparators(sitePath())),
                 qPrintable(message));
        // An empty value is left out because every string contains the empty string, which would
        // make this check fail.
        QVERIFY2(value.isEmpty() || !message.contains(QString::fromUtf8(value)), qPrintable(message));
    }

    // Nobody can tell which of two values was meant, so the error names both lines.
    void keyGivenTwice()
    {
        const QString message = errorOf("[site]\r\ndb_server=old,1\r\n\r\nDB_Server = new,1\r\n");
        QVERIFY2(message.contains(QStringLiteral("4번째 줄")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("2번째 줄")), qPrintable(message));
    }

    void fileLargerThanOneMebibyte()
    {
        // The 7 bytes of the section line come on top of 1048576 line feeds, so the file is just
        // over the limit. Its lines are short, so the limit on a line's length can't be the cause.
        const QString message = errorOf("[site]\n" + QByteArray(1024 * 1024, '\n'));
        QVERIFY2(message.contains(QDir::toNativeSeparators(sitePath())), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("1048576")), qPrintable(message));
    }

    void installFolderMustExist()
    {
        QTemporaryDir dir;
        SiteSettings site = SiteSettings::defaults();
        site.installDir = dir.path() + QDir::separator();
        // An existing folder must pass without an exception; one that escaped would fail the test.
        site.requireInstallDir(QStringLiteral("site.ini"));

        site.installDir = dir.filePath(QStringLiteral("missing")) + QDir::separator();
        try {
            site.requireInstallDir(dir.filePath(QStringLiteral("site.ini")));
            // Reached only if requireInstallDir() returned, which would mean the missing folder
            // went unnoticed.
            QFAIL("a missing folder was accepted");
        } catch (const SiteSettingsError& error) {
            const QString message = QString::fromStdString(error.what());
            // The message has to name the folder as well as the file that sets it, both with the
            // separators of this system.
            QVERIFY2(message.contains(QDir::toNativeSeparators(site.installDir)), qPrintable(message));
            QVERIFY2(message.contains(QDir::toNativeSeparators(dir.filePath(QStringLiteral("site.ini")))),
                     qPrintable(message));
        }
    }

    void controlCharacterInAValue_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("line");
        // QByteArrayLiteral takes its length from the literal and keeps the NUL. QByteArray built
        // from a plain literal would end there, and the row would test a harmless path.
        QTest::newRow("NUL in the install folder") << QByteArrayLiteral("[site]\ninstall_dir=/srv/\0erp\n") << 2;
        QTest::newRow("NUL ending the password") << QByteArrayLiteral("[site]\r\ndb_password=pw\0\r\n") << 2;
        QTest::newRow("escape in the install folder") << QByteArray("[site]\ninstall_dir=/srv/\x1B[2Jerp\n") << 2;
        QTest::newRow("tab inside the driver name")
            << QByteArray("[site]\n\ndb_driver=ODBC Driver\t17 for SQL Server\n") << 3;
        QTest::newRow("vertical tab in the update server") << QByteArray("[site]\nupdate_server=h\vx\n") << 2;
        QTest::newRow("form feed in the database server") << QByteArray("[site]\ndb_server=h\f,1\n") << 2;
        // The z isn't a hex digit, so it ends the escape \x7F; a letter from a to f would be read
        // as part of it.
        QTest::newRow("DEL in the password") << QByteArray("[site]\ndb_password=a\x7Fz\n") << 2;
        QTest::newRow("C1 control in the public key") << QByteArray("[site]\nupdate_public_key=RW\xC2\x85Q\n") << 2;
    }

    void controlCharacterInAValue()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, line);
        const QString message = errorOf(content);
        QVERIFY2(message.contains(QDir::toNativeSeparators(sitePath())), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("%1번째 줄").arg(line)), qPrintable(message));
        // Several of these values also break their key's own rules, such as a host name with a
        // vertical tab. Asking for "제어 문자" (control character) shows that this check comes first.
        QVERIFY2(message.contains(QStringLiteral("제어 문자")), qPrintable(message));
    }

    void blanksAroundAValueAreNoControlCharacters()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("site.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A tab counts as a control character inside a value, so the blanks around it must be
        // trimmed before that check.
        file.write("[site]\r\ninstall_dir\t=\t" + kFolder + "\t\r\n");
        file.close();
        QCOMPARE(SiteSettings::load(path).installDir, QString::fromUtf8(kFolder) + QDir::separator());
    }

    void malformed()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, line);
        // Serves the rows of malformed_data(). A file accepted by mistake fails too, since the
        // marker names no path.
        const QString message = errorOf(content);
        QVERIFY2(message.contains(QDir::toNativeSeparators(sitePath())), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("%1번째 줄").arg(line)), qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(SiteSettingsTest)
#include "SiteSettingsTest.moc"
