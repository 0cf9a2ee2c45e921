/*
 * Each row names a string table, an entry and its expected text, which one test body looks up in
 * the executable and compares.
 */
#include "update/VersionResource.h"

#include <QTest>

// Reads back the version resource of the launcher's own Windows executable with our reader.
class LauncherResourceTest : public QObject
{
    Q_OBJECT
private slots:
    void versionEntries_data()
    {
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("file version") << QStringLiteral("041203B5") << QStringLiteral("FileVersion")
                                      << QStringLiteral("1.0.0.2");
        // Differs from the file version in the last digit, so a reader that mixed up the two
        // entries would fail.
        QTest::newRow("product version") << QStringLiteral("041203B5") << QStringLiteral("ProductVersion")
                                         << QStringLiteral("1.0.0.1");
        QTest::newRow("other entries empty")
            << QStringLiteral("041203B5") << QStringLiteral("CompanyName") << QString();
        // An absent table must still give a result, holding empty text.
        QTest::newRow("no English table") << QStringLiteral("040904B0") << QStringLiteral("FileVersion") << QString();
    }

    void versionEntries()
    {
        QFETCH(QString, block);
        QFETCH(QString, name);
        QFETCH(QString, value);
        const auto found = update::readVersionString(LAUNCHER_RESOURCE_EXE, block.toStdString(), name.toStdString());
        // Leaves the test when there is no result, so the dereference below always has a value.
        QVERIFY(found);
        QCOMPARE(QString::fromStdString(*found), value);
    }
};

QTEST_GUILESS_MAIN(LauncherResourceTest)
#include "LauncherResourceTest.moc"
