/*
 * Keeps part of a download, ages one of its two files, runs the clean-up of the folder and then
 * asks for the kept part again. The part and its record are of use only together: when either is
 * gone, keptFor finds nothing.
 */
#include "update/KeptDownload.h"
#include "support/TestFiles.h"
#include "update/MainProgram.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The names must match those that KeptDownload gives its files, as the test looks for them on
// disk.
const QString kPart = QStringLiteral("ExZelvora.exe.zltmp-kept00");
const QString kRecord = QStringLiteral("ExZelvora.exe.zltmp-kept01");

void makeOld(const QString& path)
{
    // Two days is clearly past the limit of one day. The file has to be open for its time to be
    // set.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
}

} // namespace

// What is kept of a download waits a day for a later start to go on with it, and the clean-up of
// the main program's folder leaves it alone for as long.
class KeptDownloadTest : public QObject
{
    Q_OBJECT

private slots:
    void keptForADay_data()
    {
        QTest::addColumn<QString>("aged");
        QTest::addColumn<bool>("spared");
        QTest::newRow("both new") << QString() << true;
        QTest::newRow("the part a day old") << kPart << false;
        QTest::newRow("the record a day old") << kRecord << false;
    }

    void keptForADay()
    {
        QFETCH(QString, aged);
        QFETCH(bool, spared);
        QTemporaryDir dir;
        const platform::InstallFolder folder(dir.path());
        const update::Release release{"1.2", std::nullopt};
        const update::KeptDownload kept(folder);
        {
            platform::AtomicFile file(folder.filePath(update::kMainProgramName), platform::AtomicFile::Kind::Program);
            file.write("MZ part of a program");
            kept.keep(file, {release, "\"etag\"", file.size(), {}});
        }
        if (!aged.isEmpty())
            makeOld(dir.filePath(aged));

        platform::AtomicFile::removeAbandoned(dir.path(), {update::kMainProgramName}, update::keptDownloads());

        // The clean-up judges each file by its own age, so the newer of the two stays.
        QCOMPARE(QFile::exists(dir.filePath(kRecord)), aged != kRecord);
        QCOMPARE(QFile::exists(dir.filePath(kPart)), aged != kPart);
        const std::optional<update::KeptDownload::Kept> found = kept.keptFor(release);
        QCOMPARE(found.has_value(), spared);
        if (found) {
            // "MZ part of a program" is 20 bytes long, and both the record and the file must say
            // so.
            QCOMPARE(found->record.bytes, qint64(20));
            QCOMPARE(found->record.validator, std::string("\"etag\""));
            QCOMPARE(found->part.size(), qint64(20));
        }
        // A part of 1.2 must not be continued as 1.3, even when both files are new.
        QVERIFY(!kept.keptFor({"1.3", std::nullopt}));
    }
};

QTEST_GUILESS_MAIN(KeptDownloadTest)
#include "KeptDownloadTest.moc"
