/*
 * Checks the packaging functions that edit and read the text of site.ini, and holds them against
 * the parser in site::SiteSettings, so that both sides take the same meaning from the same bytes.
 * The text stays in memory throughout, and the tests share no state. Where a test has a twin
 * ending in _data, Qt Test calls the twin first and then runs the test once for each row, and
 * QFETCH picks the row's values by column name. The tests cover setting values, refusing control
 * characters, reading one value back, and deciding whether a site can accept updates.
 */
#include "packaging/SiteIni.h"
#include "site/SiteSettings.h"

#include <QTest>

class SiteIniTest : public QObject
{
    Q_OBJECT
private slots:
    void settingValues_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("no file yet") << QByteArray()
                                     << QByteArray("[site]\r\nupdate_server=new.example\r\ndb_password=p=w ;#[x]\r\n");
        // The rewritten line loses the blanks around its equals sign, while the commented
        // db_server line stays a comment. A key that is not there yet goes after the last line of
        // the section.
        QTest::newRow("key set where it stands, comments and other keys kept")
            << QByteArray("; this installation\r\n[site]\r\nupdate_server = old.example\r\n"
                          ";db_server=commented.example\r\nquery_timeout=12\r\n")
            << QByteArray("; this installation\r\n[site]\r\nupdate_server=new.example\r\n"
                          ";db_server=commented.example\r\nquery_timeout=12\r\ndb_password=p=w ;#[x]\r\n");
        // The text's own line ends win: the line added or completed here ends in LF, not CRLF. The
        // byte order mark and the spelling of [SITE] stay, but a key that is set takes the
        // caller's spelling, so Update_Server becomes update_server.
        QTest::newRow("key in another case, LF line ends, no final line end")
            << QByteArray("\xEF\xBB\xBF[SITE]\nUpdate_Server=old\n\ndb_password=old")
            << QByteArray("\xEF\xBB\xBF[SITE]\nupdate_server=new.example\n\ndb_password=p=w ;#[x]\n");
        QTest::newRow("only comments") << QByteArray("; empty\r\n")
                                       << QByteArray("; empty\r\n[site]\r\nupdate_server=new.example\r\n"
                                                     "db_password=p=w ;#[x]\r\n");
        QTest::newRow("Korean comment kept byte for byte")
            << QByteArray("; 본사 설정\r\n[site]\r\n")
            << QByteArray("; 본사 설정\r\n[site]\r\nupdate_server=new.example\r\ndb_password=p=w ;#[x]\r\n");
    }

    // What the installer writes is what the launcher reads.
    void settingValues()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        // The password holds characters that mean something elsewhere in such a file: an equals
        // sign, a comment sign and a section's brackets. It has to come through without quoting or
        // cutting.
        const packaging::SiteValues values = {{"update_server", "new.example"}, {"db_password", "p=w ;#[x]"}};
        const std::string written = packaging::withSiteValues(before.toStdString(), values);
        QCOMPARE(QByteArray::fromStdString(written), after);
        // Parsing the expected bytes is as good as parsing the written ones, because the
        // comparison above ends the test when they differ.
        const site::SiteSettings site = site::SiteSettings::parse(after, QStringLiteral("site.ini"));
        QCOMPARE(site.update.baseUrl, QStringLiteral("http://new.example"));
        QCOMPARE(site.database.password, QStringLiteral("p=w ;#[x]"));
    }

    void controlCharacterRefused_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("line end smuggling a key") << QByteArray("x\r\nupdate_server=evil");
        // QByteArrayLiteral keeps all three bytes. A QByteArray built from the plain literal would
        // stop at the NUL and hold only "a", which has nothing to refuse.
        QTest::newRow("NUL") << QByteArrayLiteral("a\0b");
        QTest::newRow("DEL") << QByteArray("a\x7F");
        // U+0085 takes the two bytes C2 85 in UTF-8, so a check for bytes below 0x20 would not
        // find it.
        QTest::newRow("C1 next line") << QByteArray("a\xC2\x85");
    }

    void controlCharacterRefused()
    {
        QFETCH(QByteArray, value);
        QVERIFY_THROWS_EXCEPTION(packaging::SiteValueError,
                                 packaging::withSiteValues("[site]\r\n", {{"db_password", value.toStdString()}}));
    }

    void readingValue_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("value");        // null when the key is not there
        QTest::addColumn<bool>("launcherTakesIt"); // false when the launcher refuses the file
        QTest::newRow("no file") << QByteArray() << QString() << true;
        QTest::newRow("another key only") << QByteArray("[site]\r\nupdate_server=x\r\n") << QString() << true;
        QTest::newRow("commented out") << QByteArray("[site]\r\n;install_dir=D:\\A\\\r\n#install_dir=D:\\B\\\r\n")
                                       << QString() << true;
        QTest::newRow("key in another case, blanks around")
            << QByteArray("[SITE]\r\n Install_Dir =  D:\\ERP\\ \t\r\n") << QStringLiteral("D:\\ERP\\") << true;
        // The two readers differ here on purpose: siteValue answers with the last value, while the
        // launcher's parser throws for the repeated key.
        QTest::newRow("given twice, the last one")
            << QByteArray("[site]\ninstall_dir=D:\\Old\\\ninstall_dir=D:\\ERP\\\n") << QStringLiteral("D:\\ERP\\")
            << false;
        QTest::newRow("byte order mark, no final line end")
            << QByteArray("\xEF\xBB\xBF[site]\r\ninstall_dir=D:\\전산\\") << QStringLiteral("D:\\전산\\") << true;
        QTest::newRow("an equals sign in the value")
            << QByteArray("[site]\r\ninstall_dir=D:\\a=b\\\r\n") << QStringLiteral("D:\\a=b\\") << true;
    }

    // The installer finds the folder the launcher will use.
    void readingValue()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, value);
        QFETCH(bool, launcherTakesIt);
        const std::optional<std::string> read = packaging::siteValue(text.toStdString(), "install_dir");
        // A null QString marks a missing key. An empty value would not be null, so the two cases
        // stay apart.
        QCOMPARE(read.has_value(), !value.isNull());
        if (read)
            QCOMPARE(QString::fromStdString(*read), value);
#ifdef _WIN32
        // Drive letters name folders only on Windows, which is where the installer runs.
        try {
            const site::SiteSettings site = site::SiteSettings::parse(text, QStringLiteral("site.ini"));
            QVERIFY(launcherTakesIt);
            // Without the key the launcher falls back on its default folder, which must then be
            // what the parsed settings hold.
            QCOMPARE(site.installDir, read ? value : site::SiteSettings::defaults().installDir);
        } catch (const site::SiteSettingsError& error) {
            QVERIFY2(!launcherTakesIt, error.what());
        }
#else
        Q_UNUSED(launcherTakesIt);
#endif
    }

    // The installer refuses a site whose launcher would install no update at all.
    void updateTrust_data()
    {
        QTest::addColumn<QByteArray>("siteIni");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("no site.ini") << QByteArray() << false;
        QTest::newRow("neither key nor publisher") << QByteArray("[site]\r\nupdate_server=u\r\n") << false;
        QTest::newRow("a key") << QByteArray("[site]\r\nupdate_public_key=RW...\r\n") << true;
        QTest::newRow("a publisher") << QByteArray("[site]\r\nupdate_publisher=Example\r\n") << true;
        // A key with nothing after the equals sign counts as no key.
        QTest::newRow("an empty key") << QByteArray("[site]\r\nupdate_public_key=\r\n") << false;
        QTest::newRow("unsigned allowed") << QByteArray("[site]\r\nallow_unsigned_updates=1\r\n") << true;
        QTest::newRow("unsigned refused") << QByteArray("[site]\r\nallow_unsigned_updates=0\r\n") << false;
        // The public key alone would be enough, as the row "a key" shows. The unreadable switch
        // still gets the whole text refused.
        QTest::newRow("allow_unsigned_updates neither 0 nor 1")
            << QByteArray("[site]\r\nupdate_public_key=RW...\r\nallow_unsigned_updates=yes\r\n") << false;
        QTest::newRow("a comment is no key") << QByteArray("[site]\r\n;update_public_key=RW...\r\n") << false;
    }

    void updateTrust()
    {
        QFETCH(QByteArray, siteIni);
        QFETCH(bool, accepted);
        try {
            packaging::requireUpdateTrust(siteIni.toStdString());
            QVERIFY(accepted);
        } catch (const packaging::UpdateTrustError& error) {
            QVERIFY2(!accepted, error.what());
            // The message must name the setting in capitals, and contains() minds the case, so the
            // lower-case key from the file would not do.
            QVERIFY2(QByteArray(error.what()).contains("ALLOW_UNSIGNED_UPDATES"), error.what());
        }
    }

    void koreanValueIsNoControlCharacter()
    {
        // The no-break space U+00A0 is C2 A0 and shares its first byte with the C1 controls, which
        // end at C2 9F. Korean letters hold bytes from that range too: 비 is EB B9 84. The check
        // therefore has to look at whole characters, not at single bytes.
        QCOMPARE(packaging::withSiteValues("", {{"db_password", "비밀\xC2\xA0번호"}}),
                 std::string("[site]\r\ndb_password=비밀\xC2\xA0번호\r\n"));
    }
};

QTEST_GUILESS_MAIN(SiteIniTest)
#include "SiteIniTest.moc"
