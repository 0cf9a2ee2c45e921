/*
 * Checks how text about a release becomes values, and how those values keep an update from going
 * back to something older. The time and comment tests parse text and, where that succeeds, turn
 * the value back into text that has to match byte for byte. The record tests put files in a
 * temporary folder, read a RollbackFloor from them, accept another floor, and then compare both
 * the file and the floor. Qt Test calls a slot ending in _data first and then its partner once per
 * row, so column names and types have to agree between the two.
 */
#include "update/ReleaseRecord.h"
#include "core/Error.h"
#include "support/TestFiles.h"
#include "update/Release.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Shortens the expected values below. The text has to be well formed: malformed text gives an
// empty optional, which a RollbackFloor holds as "no time", so a typing error would change the
// case instead of stopping the test here.
std::optional<update::PublicationTime> at(const char* text)
{
    return update::PublicationTime::parse(text);
}

} // namespace

// What identifies a release, as its signatures say it and as a PC records it. Both are outside
// bytes, from the update server and from a file in the user's profile.
class ReleaseRecordTest : public QObject
{
    Q_OBJECT
private slots:
    void publicationTime_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("seconds"); // -1 when it is not a time
        QTest::newRow("a time") << QByteArray("2027-01-03T13:36:50Z") << qint64(1798983410);
        // Zero is a real time, which is why the rows mark a failure with -1 and the test compares
        // with >= 0.
        QTest::newRow("the epoch") << QByteArray("1970-01-01T00:00:00Z") << qint64(0);
        QTest::newRow("a leap day") << QByteArray("2028-02-29T23:59:59Z") << qint64(1835481599);
        QTest::newRow("no such day") << QByteArray("2027-02-29T00:00:00Z") << qint64(-1);
        // Hour 24 would be a second spelling of 2027-01-04T00:00:00Z. text() could not give it
        // back as it came, so it is refused like the other variants below.
        QTest::newRow("hour 24") << QByteArray("2027-01-03T24:00:00Z") << qint64(-1);
        QTest::newRow("no zone") << QByteArray("2027-01-03T13:36:50") << qint64(-1);
        QTest::newRow("another zone") << QByteArray("2027-01-03T13:36:50+09:00") << qint64(-1);
        QTest::newRow("a blank for the T") << QByteArray("2027-01-03 13:36:50Z") << qint64(-1);
        // The sign keeps the year four characters wide, so a check of length and separators alone
        // would pass it, and a number parser that takes signs would read the year 27.
        QTest::newRow("a sign in the year") << QByteArray("+027-01-03T13:36:50Z") << qint64(-1);
        QTest::newRow("empty") << QByteArray() << qint64(-1);
    }

    void publicationTime()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, seconds);
        const auto parsed = update::PublicationTime::parse(text.toStdString());
        QCOMPARE(parsed.has_value(), seconds >= 0);
        if (parsed) {
            QCOMPARE(parsed->secondsSinceEpoch(), seconds);
            // One moment has exactly one accepted spelling. The signed comment relies on this,
            // since it is compared whole after being written again.
            QCOMPARE(QByteArray::fromStdString(parsed->text()), text);
        }
    }

    void signedComment_data()
    {
        QTest::addColumn<QByteArray>("comment");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("published"); // "" for none
        QTest::newRow("stamped") << QByteArray("file:ExZelvora.exe published:2027-01-03T13:36:50Z version:1.0.0.3")
                                 << true << QByteArray("ExZelvora.exe") << QByteArray("1.0.0.3")
                                 << QByteArray("2027-01-03T13:36:50Z");
        // The published field is optional. Such a comment still parses, and the release simply
        // carries no time.
        QTest::newRow("before times were stamped")
            << QByteArray("file:ExZelvora.exe version:1.0.0.3") << true << QByteArray("ExZelvora.exe")
            << QByteArray("1.0.0.3") << QByteArray();
        // The version comes last and is taken whole, whatever it contains.
        QTest::newRow("a version with blanks")
            << QByteArray("file:KVersionList.txt published:2027-01-03T13:36:50Z version:1.0.0.3 published:x") << true
            << QByteArray("KVersionList.txt") << QByteArray("1.0.0.3 published:x")
            << QByteArray("2027-01-03T13:36:50Z");
        // An empty version is still a version here, while a missing "version:" field, two rows
        // below, makes the whole comment invalid.
        QTest::newRow("an empty version") << QByteArray("file:ExZelvora.exe version:") << true
                                          << QByteArray("ExZelvora.exe") << QByteArray() << QByteArray();
        // A time that is present but unreadable refuses the whole comment. It does not fall back
        // to "no time", which would make a damaged comment look like one from before times were
        // stamped.
        QTest::newRow("a malformed time") << QByteArray("file:ExZelvora.exe published:2027-01-03 version:1.0.0.3")
                                          << false << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("no version") << QByteArray("file:ExZelvora.exe published:2027-01-03T13:36:50Z") << false
                                    << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("no file name") << QByteArray("file: version:1.0.0.3") << false << QByteArray() << QByteArray()
                                      << QByteArray();
        // This comment starts with another field, separates with a tab and has no version, so it
        // says nothing about which release was signed.
        QTest::newRow("minisign's own") << QByteArray("timestamp:1700000000\tfile:ExZelvora.exe") << false
                                        << QByteArray() << QByteArray() << QByteArray();
    }

    void signedComment()
    {
        QFETCH(QByteArray, comment);
        QFETCH(bool, valid);
        QFETCH(QByteArray, fileName);
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, published);
        const auto parsed = update::parseSignedComment(comment.toStdString());
        QCOMPARE(parsed.has_value(), valid);
        if (!parsed)
            return;
        QCOMPARE(QByteArray::fromStdString(parsed->fileName), fileName);
        QCOMPARE(QByteArray::fromStdString(parsed->release.version.bytes()), version);
        // For a row without a time, published is empty and parses to an empty optional, so this
        // line also checks that no time was made up.
        QCOMPARE(parsed->release.published, update::PublicationTime::parse(published.toStdString()));
        // The launcher must read exactly what zelvora-publish writes.
        QCOMPARE(QByteArray::fromStdString(update::signedComment(parsed->fileName, parsed->release)), comment);
    }

    void numericOrder_data()
    {
        QTest::addColumn<QByteArray>("left");
        QTest::addColumn<QByteArray>("right");
        QTest::addColumn<int>("order"); // -1, 0 or 1, and 2 when they cannot be compared
        // The last fields compare as 12 > 9. As text the order would be reversed, because "1"
        // sorts before "9".
        QTest::newRow("a field as a number") << QByteArray("1.0.0.12") << QByteArray("1.0.0.9") << 1;
        QTest::newRow("the same") << QByteArray("1.0.0.3") << QByteArray("1.0.0.3") << 0;
        QTest::newRow("older") << QByteArray("1.0.0.2") << QByteArray("1.0.0.3") << -1;
        QTest::newRow("a field left out is 0") << QByteArray("2.1") << QByteArray("2.1.0.0") << 0;
        // From here on the left side is not purely dotted numbers. The result is then no order at
        // all, which a caller has to tell apart from "equal".
        QTest::newRow("a blank") << QByteArray("1.0.0.3 ") << QByteArray("1.0.0.3") << 2;
        QTest::newRow("a letter") << QByteArray("1.0.0.3a") << QByteArray("1.0.0.3") << 2;
        QTest::newRow("a sign") << QByteArray("+1.0") << QByteArray("1.0") << 2;
        QTest::newRow("an empty field") << QByteArray("1..0") << QByteArray("1.0") << 2;
        QTest::newRow("empty") << QByteArray() << QByteArray("1") << 2;
        // The second field has eleven digits. 12345678901 is more than an unsigned 32-bit number
        // holds (4294967295), so it has to be refused and not wrap round to a smaller value.
        QTest::newRow("a field too long") << QByteArray("1.12345678901") << QByteArray("1.0") << 2;
    }

    void numericOrder()
    {
        QFETCH(QByteArray, left);
        QFETCH(QByteArray, right);
        QFETCH(int, order);
        const auto compared = update::Version(left.toStdString()).numericOrder(update::Version(right.toStdString()));
        QCOMPARE(compared.has_value(), order != 2);
        // Only the sign of the result counts, so it is reduced to -1, 0 or 1 before it is compared
        // with the column.
        if (compared)
            QCOMPARE(*compared < 0 ? -1 : *compared > 0 ? 1 : 0, order);
    }

    // The user's record and the service's record count together. Only the own file is written,
    // and it is only ever raised.
    void recordKeepsTheNewest_data()
    {
        QTest::addColumn<QByteArray>("own");
        QTest::addColumn<QByteArray>("heeded"); // the service's record
        QTest::addColumn<QByteArray>("accepted");
        QTest::addColumn<QByteArray>("ownAfter");
        // Neither the own file nor its folder "profile" exists in this row, so accept() has to
        // create both.
        QTest::newRow("nothing yet") << QByteArray() << QByteArray()
                                     << QByteArray("program=2027-01-02T00:00:00Z\r\nversion=1.0.0.3\r\n")
                                     << QByteArray("program=2027-01-02T00:00:00Z\r\nversion=1.0.0.3\r\n");
        QTest::newRow("older is not taken")
            << QByteArray("list=2027-01-03T00:00:00Z\r\nprogram=2027-01-03T00:00:00Z\r\nversion=1.0.0.10\r\n")
            << QByteArray()
            << QByteArray("list=2027-01-02T00:00:00Z\r\nprogram=2027-01-02T00:00:00Z\r\nversion=1.0.0.9\r\n")
            << QByteArray("list=2027-01-03T00:00:00Z\r\nprogram=2027-01-03T00:00:00Z\r\nversion=1.0.0.10\r\n");
        // The floor is merged field by field and not taken whole from one side. The list time
        // stays from the own file, the program time is new, and the version rises from 10 to 11 in
        // its last field.
        QTest::newRow("each field on its own")
            << QByteArray("list=2027-01-03T00:00:00Z\r\nversion=1.0.0.10\r\n") << QByteArray()
            << QByteArray("program=2027-01-02T00:00:00Z\r\nversion=1.0.0.11\r\n")
            << QByteArray("list=2027-01-03T00:00:00Z\r\nprogram=2027-01-02T00:00:00Z\r\nversion=1.0.0.11\r\n");
        // What the service accepted holds the user back, but only the service writes it.
        QTest::newRow("the service's newer")
            << QByteArray("program=2027-01-01T00:00:00Z\r\n") << QByteArray("program=2027-01-05T00:00:00Z\r\n")
            << QByteArray("program=2027-01-02T00:00:00Z\r\n") << QByteArray("program=2027-01-02T00:00:00Z\r\n");
        QTest::newRow("what cannot be read is not there")
            << QByteArray("list=yesterday\nprogram=2027-01-01T00:00:00Z\nversion=1.0.0.3 beta\n\xFF\xFE\n")
            << QByteArray() << QByteArray("version=1.0.0.1\r\n")
            << QByteArray("program=2027-01-01T00:00:00Z\r\nversion=1.0.0.1\r\n");
        // The letter in the last field leaves this version without a numeric order. As a floor it
        // could never be compared with a later release, so no own file comes of it.
        QTest::newRow("a version that does not compare is not kept")
            << QByteArray() << QByteArray() << QByteArray("version=1.0.0.3a\r\n") << QByteArray("<missing>");
    }

    void recordKeepsTheNewest()
    {
        QFETCH(QByteArray, own);
        QFETCH(QByteArray, heeded);
        QFETCH(QByteArray, accepted);
        QFETCH(QByteArray, ownAfter);
        QTemporaryDir dir;
        // The first path is the record that accept() writes, the second the service's record,
        // which is only read. Neither file has to exist when the object is made.
        const update::ReleaseRecord record(dir.filePath(QStringLiteral("profile/own.ini")),
                                           dir.filePath(QStringLiteral("service.ini")));
        // An empty column means that the file is absent, not that it is an empty file. The folder
        // is made only in this case, so that the rows without an own record also test its
        // creation.
        if (!own.isEmpty()) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("profile")));
            writeFile(record.ownFile(), own);
        }
        if (!heeded.isEmpty())
            writeFile(dir.filePath(QStringLiteral("service.ini")), heeded);
        // The floor to accept is read back from the text that the row gives.
        writeFile(dir.filePath(QStringLiteral("accepted.ini")), accepted);
        // With a single path the record has no service file beside it, so this floor comes from
        // accepted.ini alone.
        const update::RollbackFloor release =
            update::ReleaseRecord(dir.filePath(QStringLiteral("accepted.ini"))).floor();
        // This has to be read before accept(). Afterwards the own file already contains the
        // accepted release, and the comparison below would no longer show what the merge did.
        const update::RollbackFloor before = record.floor();

        record.accept(release);

        // The comparison is by bytes, so it also fixes the order of the fields (list, program,
        // version) and the line ends.
        QCOMPARE(readFile(record.ownFile()), ownAfter);
        // The floor covers both files, the own file does not. In the row with the service's newer
        // record the own file rises to January 2, while the floor stays at January 5 before and
        // after.
        QCOMPARE(record.floor(), before.newerOf(release));
        if (!heeded.isEmpty())
            QCOMPARE(readFile(dir.filePath(QStringLiteral("service.ini"))), heeded);
    }

    // A link or a folder put where a record should be is not a record, and nothing is started or
    // accepted on the strength of it.
    void somethingElseInPlaceOfTheRecordIsRefused()
    {
        QTemporaryDir dir;
        const update::ReleaseRecord record(dir.filePath(QStringLiteral("own.ini")),
                                           dir.filePath(QStringLiteral("service.ini")));
        // The own file is left absent, which by itself is no error, so the exception can only come
        // from the folder in place of the service's file. Treating that folder as an absent record
        // would quietly lower the floor.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("service.ini")));
        QVERIFY_THROWS_EXCEPTION(core::Error, record.floor());
    }

    // There is one record per main program's folder, so two sites on one PC never hold each other
    // back.
    void eachFolderHasARecordOfItsOwn()
    {
        const QString first = update::ReleaseRecord::userFile(QStringLiteral("/profile"),
                                                              platform::InstallFolder(QStringLiteral("/sites/a/")));
        const QString second = update::ReleaseRecord::userFile(QStringLiteral("/profile"),
                                                               platform::InstallFolder(QStringLiteral("/sites/b/")));
        QVERIFY(first != second);
        QVERIFY(first.startsWith(QStringLiteral("/profile/newest-release-")));
        // The name depends on nothing but the two arguments. If it varied between calls, a later
        // start would look for another file and find no floor.
        QCOMPARE(first, update::ReleaseRecord::userFile(QStringLiteral("/profile"),
                                                        platform::InstallFolder(QStringLiteral("/sites/a/"))));
    }

    void newestPublicationOfEitherKind()
    {
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // macro's arguments at the commas inside the braces.
        QCOMPARE(
            (update::RollbackFloor{at("2027-01-03T00:00:00Z"), at("2027-01-02T00:00:00Z"), {}}).newestPublication(),
            at("2027-01-03T00:00:00Z"));
        // A missing time loses to one that is present, and with both missing the result is empty,
        // not the epoch.
        QCOMPARE((update::RollbackFloor{{}, at("2027-01-02T00:00:00Z"), {}}).newestPublication(),
                 at("2027-01-02T00:00:00Z"));
        QCOMPARE(update::RollbackFloor{}.newestPublication(), std::nullopt);
    }
};

// Makes a main() with a QCoreApplication, so the test needs no display. The .moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ReleaseRecordTest)
#include "ReleaseRecordTest.moc"
