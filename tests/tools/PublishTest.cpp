/*
 * Calls publish::publishRelease on fixture programs and checks the folder it fills: the program,
 * the version list, their signatures, the deltas and the history of earlier programs. A new
 * temporary folder is made before each test row, keys and made-up programs are written beside its
 * www folder, and the release goes into www/quenlo. Several tests then list all the files under
 * www, so an extra file fails them just as a missing one does. Signatures are checked with
 * platform::verifyMinisign and, where it is installed, with the minisign program. The last test
 * drives the publishing tool as a process.
 */
#include "tools/publish/Publish.h"

#include "core/Error.h"
#include "platform/Delta.h"
#include "platform/Signature.h"
#include "support/TestFiles.h"
#include "tools/publish/MinisignSigning.h"
#include "update/MainProgram.h"
#include "update/ProgramDownload.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The slash at the end lets a file name be appended directly.
const QString kPrograms = QStringLiteral(PE_FIXTURE_DIR "/");
const QByteArray kOldList("1.0.0.1\r\n");

// Returns every file under folder as a sorted list of paths relative to it.
QStringList filesUnder(const QString& folder)
{
    // Hidden and system files count too, so a leftover of that kind would also show up in the
    // comparisons. Folders are not listed, which means that an empty quenlo folder still gives an
    // empty list.
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    // QDirIterator promises no order, so the list is sorted before it is compared with a fixed
    // one.
    files.sort();
    return files;
}

// Takes the second line of the public key file, the one after the comment line. value(1) gives an
// empty array when there is no second line, where at(1) would assert.
QByteArray keyLine(const publish::MinisignKeyPair& pair)
{
    return QByteArray::fromStdString(pair.publicKeyFile).split('\n').value(1);
}

} // namespace

// Qt Test runs the private slots as tests and leaves the helpers above them alone. It calls a
// _data function before init(), so m_dir is still null there: rows must not call path(), root() or
// published(), and name files in the test's folder by a relative name instead.
class PublishTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString& name) const { return m_dir->filePath(name); }
    // The web folder lies one level below the test's folder, so keys and programs written with
    // path() stay out of what filesUnder(root()) lists.
    QString root() const { return path(QStringLiteral("www")); }
    QString published(const QString& name) const { return root() + QStringLiteral("/quenlo/") + name; }

    // Writes the secret key file of a new key pair into the test's folder and returns its path.
    QString secretKey(const publish::MinisignKeyPair& pair) const
    {
        // The name is the same on each call, so a second key pair would overwrite the first.
        // Calling it again with the same pair just writes the same bytes.
        writeFile(path(QStringLiteral("release.key")), QByteArray::fromStdString(pair.secretKeyFile));
        return path(QStringLiteral("release.key"));
    }

    // Returns the trusted comment of a published file's signature, which must verify with key.
    std::string signedCommentOf(const publish::MinisignKeyPair& key, const QString& name) const
    {
        return platform::verifyMinisign(keyLine(key).toStdString(), published(name),
                                        readFile(published(name + QStringLiteral(".minisig"))).toStdString());
    }

    // True when the release was published, false when it threw core::Error.
    static bool publishes(const publish::ReleaseRequest& release)
    {
        // Only core::Error counts as a refusal. Any other exception leaves this function and fails
        // the test, so a crash of another kind is not taken for an orderly refusal. The reason
        // goes to the log, because callers see just the bool.
        try {
            publish::publishRelease(release);
        } catch (const core::Error& error) {
            qInfo("refused: %s", error.what());
            return false;
        }
        return true;
    }

private slots:
    void init()
    {
        // Qt Test calls this before each row of a data-driven test too, so no row sees files of
        // the one before. Only www is created here; the quenlo folder below it is left to the
        // release.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(root()));
    }

    // Destroying the QTemporaryDir deletes the folder with all that the test wrote into it, secret
    // keys included.
    void cleanup() { m_dir.reset(); }

    void publishesProgramAndList_data()
    {
        QTest::addColumn<bool>("signs");
        QTest::newRow("unsigned") << false;
        QTest::newRow("signed") << true;
    }

    void publishesProgramAndList()
    {
        QFETCH(bool, signs);
        const publish::MinisignKeyPair key = publish::generateMinisignKey();
        const QString program = kPrograms + QStringLiteral("korean.exe");

        // The clock is read just before and just after the release. Both readings are whole
        // seconds, so the time stamped in between may equal either of them, and the comparison
        // below includes both ends.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        // The fields are the program, the web folder, the secret key file, its password and the
        // version. An empty key path publishes without signatures, and std::nullopt takes the
        // version from the program itself.
        const update::Release release =
            publish::publishRelease({program, root(), signs ? secretKey(key) : QString(), {}, std::nullopt});
        const qint64 after = QDateTime::currentSecsSinceEpoch();

        QCOMPARE(QByteArray::fromStdString(release.version.bytes()), QByteArray("1.0.0.12"));
        // The names stand in the sorted order that filesUnder returns. The signed list below keeps
        // to it as well: "ExZelvora.exe" comes before "ExZelvora.exe.minisig".
        QStringList expected{QStringLiteral("quenlo/ExZelvora.exe"), QStringLiteral("quenlo/KVersionList.txt")};
        if (signs)
            expected = QStringList{
                QStringLiteral("quenlo/ExZelvora.exe"), QStringLiteral("quenlo/ExZelvora.exe.minisig"),
                QStringLiteral("quenlo/KVersionList.txt"), QStringLiteral("quenlo/KVersionList.txt.minisig")};
        QCOMPARE(filesUnder(root()), expected);
        QCOMPARE(readFile(published(QStringLiteral("ExZelvora.exe"))), readFile(program));
        QCOMPARE(readFile(published(QStringLiteral("KVersionList.txt"))), QByteArray("1.0.0.12\r\n"));
        // Without a key there is no signature to carry a time, so the release must report none.
        QCOMPARE(release.published.has_value(), signs);
        if (signs) {
            // Both signatures carry the same time, that of this publication.
            QVERIFY(release.published->secondsSinceEpoch() >= before &&
                    release.published->secondsSinceEpoch() <= after);
            // One text goes into both expected comments, so the test fails if the program and the
            // list were stamped even a second apart.
            const std::string time = release.published->text();
            QCOMPARE(signedCommentOf(key, QStringLiteral("ExZelvora.exe")),
                     "file:ExZelvora.exe published:" + time + " version:1.0.0.12");
            QCOMPARE(signedCommentOf(key, QStringLiteral("KVersionList.txt")),
                     "file:KVersionList.txt published:" + time + " version:1.0.0.12");
        }
    }

    // Each publication is later than the one before it, even within the same second and when the
    // publishing PC's clock is behind, because launchers refuse a publication older than one they
    // took.
    void eachPublicationIsLater_data()
    {
        // A _data column can hold only fixed values, so an empty one stands for the time at which
        // the first release of the test is really made.
        QTest::addColumn<QByteArray>("before"); // when the publication there was made, "" for now
        QTest::newRow("in the same second") << QByteArray();
        QTest::newRow("by a clock far ahead of ours") << QByteArray("2100-01-01T00:00:00Z");
    }

    void eachPublicationIsLater()
    {
        QFETCH(QByteArray, before);
        const publish::MinisignKeyPair key = publish::generateMinisignKey();
        const QString program = kPrograms + QStringLiteral("korean.exe");
        const publish::ReleaseRequest release{program, root(), secretKey(key), {}, std::nullopt};
        update::Release first = publish::publishRelease(release);
        // Signs the list again as if the first release had been made in 2100, while the program's
        // signature keeps today's time. The next release must therefore go by the time in the
        // list's signature.
        if (!before.isEmpty()) {
            first.published = update::PublicationTime::parse(before.toStdString());
            writeFile(published(QStringLiteral("KVersionList.txt.minisig")),
                      QByteArray::fromStdString(
                          publish::signMinisign(key.secretKeyFile, {}, published(QStringLiteral("KVersionList.txt")),
                                                update::signedComment("KVersionList.txt", first))));
        }
        const update::Release second = publish::publishRelease(release);
        // With the list signed for 2100-01-01T00:00:00Z, the second release must say
        // 2100-01-01T00:00:01Z, although the clock here is far behind that. In the other row it is
        // the first release's own time plus one second.
        QCOMPARE(second.published->secondsSinceEpoch(), first.published->secondsSinceEpoch() + 1);
        // The time returned to the caller must also be the one that was signed, or the launcher
        // would see another one than the publisher reports.
        QCOMPARE(signedCommentOf(key, QStringLiteral("KVersionList.txt")),
                 update::signedComment("KVersionList.txt", second));
    }

    // Each release brings deltas to it from the last programs published before it, and the list
    // announces them. Older deltas and programs are removed.
    void publishesDeltasFromTheLastPrograms()
    {
        const publish::MinisignKeyPair key = publish::generateMinisignKey();
        std::vector<QString> programs;
        // Makes four programs that share the bytes of korean.exe and differ in their tail. Program
        // 0 ends in 204800 times "a" and then "0", program 1 in as many "b" and then "1". Their
        // hashes differ while their version stays the same, so deltas can be told apart by hash
        // alone.
        for (int i = 0; i < 4; ++i) {
            QByteArray bytes = readFile(kPrograms + QStringLiteral("korean.exe"));
            bytes += QByteArray(200 * 1024, char('a' + i)) + QByteArray::number(i);
            programs.push_back(path(QStringLiteral("release-%1.exe").arg(i)));
            writeFile(programs.back(), bytes);
        }
        // Reads the list anew on each call, because each release replaces it.
        const auto publishedDeltas = [&] {
            return update::listedDeltas(readFile(published(QStringLiteral("KVersionList.txt"))).toStdString());
        };
        // The last field says how many earlier programs get a delta. With 2, the release of
        // programs[2] must offer deltas from programs[1] and programs[0].
        for (int i = 0; i < 3; ++i)
            QVERIFY(publishes({programs[std::size_t(i)], root(), secretKey(key), {}, std::nullopt, 2}));

        // The third release has deltas from the two programs before it, newest first, and each
        // delta alone rebuilds it.
        std::vector<update::DeltaOffer> deltas = publishedDeltas();
        QCOMPARE(deltas.size(), std::size_t(2));
        // The offers name programs by their SHA-256, which is needed here as all of these programs
        // carry the same version.
        QCOMPARE(deltas[0].from, update::fileSha256(programs[1]));
        QCOMPARE(deltas[1].from, update::fileSha256(programs[0]));
        for (const update::DeltaOffer& delta : deltas) {
            QCOMPARE(delta.to, update::fileSha256(programs[2]));
            const QString file = published(update::deltaName(delta.from, delta.to));
            // The size in the list must be that of the delta file on disk, since a client learns
            // it from the list before it downloads.
            QCOMPARE(QFileInfo(file).size(), delta.bytes);
            QByteArray made;
            // The earlier program is taken from the history folder, where it lies under its hash,
            // and not from the test's own copy. This shows at the same time that the history holds
            // the right bytes.
            QFile from(root() + QStringLiteral("/quenlo/history/") + QString::fromStdString(delta.from) +
                       QStringLiteral(".exe"));
            // The rebuilt program arrives in pieces, which are joined here in the order they come.
            platform::applyDelta(from, file, -1,
                                 [&](std::string_view piece) { made.append(piece.data(), qsizetype(piece.size())); });
            QVERIFY(made == readFile(programs[2]));
        }
        // The list's signature covers what it offers.
        platform::verifyMinisign(keyLine(key).toStdString(), published(QStringLiteral("KVersionList.txt")),
                                 readFile(published(QStringLiteral("KVersionList.txt.minisig"))).toStdString());

        // Lowering the number to 1 must also clear up what the earlier releases left. Just the
        // delta from programs[2] and its copy in history may remain; the copies of programs[0] and
        // programs[1] go, and so do the two deltas to programs[2].
        QVERIFY(publishes({programs[3], root(), secretKey(key), {}, std::nullopt, 1}));
        deltas = publishedDeltas();
        QCOMPARE(deltas.size(), std::size_t(1));
        QCOMPARE(deltas[0].from, update::fileSha256(programs[2]));
        QStringList expected{QStringLiteral("quenlo/ExZelvora.exe"),
                             QStringLiteral("quenlo/ExZelvora.exe.minisig"),
                             QStringLiteral("quenlo/") + update::deltaName(deltas[0].from, deltas[0].to),
                             QStringLiteral("quenlo/KVersionList.txt"),
                             QStringLiteral("quenlo/KVersionList.txt.minisig"),
                             QStringLiteral("quenlo/history/") + QString::fromStdString(deltas[0].from) +
                                 QStringLiteral(".exe")};
        // The delta's name is worked out from the two hashes, so its place among the other names
        // is not known beforehand.
        expected.sort();
        QCOMPARE(filesUnder(root()), expected);
    }

    // With 0 the second release has a program before it and still makes no delta. It keeps no
    // history folder content either, and the list consists of the version line alone.
    void noDeltasWhenNoneAreKept()
    {
        QVERIFY(publishes({kPrograms + QStringLiteral("korean.exe"), root(), {}, {}, std::nullopt, 0}));
        QVERIFY(publishes({kPrograms + QStringLiteral("newer.exe"), root(), {}, {}, std::nullopt, 0}));
        QCOMPARE(filesUnder(root()),
                 (QStringList{QStringLiteral("quenlo/ExZelvora.exe"), QStringLiteral("quenlo/KVersionList.txt")}));
        QCOMPARE(readFile(published(QStringLiteral("KVersionList.txt"))), QByteArray("1.0.0.13\r\n"));
    }

    // Nothing is written for a program whose version the launcher could not compare.
    void refusesProgramWithoutKoreanVersion_data()
    {
        QTest::addColumn<QString>("program");
        // An empty text becomes std::nullopt in the test, because a release without a given
        // version must find it in the program.
        QTest::addColumn<QString>("version"); // --version, "" for none
        QTest::newRow("English version only") << kPrograms + QStringLiteral("english.exe") << QString();
        QTest::newRow("no version resource") << kPrograms + QStringLiteral("noversion.exe") << QString();
        QTest::newRow("no resources at all") << kPrograms + QStringLiteral("none.exe") << QString();
        // This name and "missing.exe" are relative. The test looks them up in its own folder,
        // which does not exist yet while the rows are made.
        QTest::newRow("no Windows program") << QStringLiteral("plain") << QString();
        QTest::newRow("Windows program given another version")
            << kPrograms + QStringLiteral("korean.exe") << QStringLiteral("1.0.0.13");
        QTest::newRow("missing file") << QStringLiteral("missing.exe") << QStringLiteral("1.0.0.13");
#ifndef _WIN32
        QTest::newRow("Linux program carrying a version, given another")
            << kPrograms + QStringLiteral("korean.elf") << QStringLiteral("1.0.0.13");
#endif
    }

    void refusesProgramWithoutKoreanVersion()
    {
        QFETCH(QString, program);
        QFETCH(QString, version);
        // Written in each row, though just one row publishes it. It is a shell script without a
        // version, so there is nothing to put in the list.
        writeFile(path(QStringLiteral("plain")), "#!/bin/sh\n");
        const QString file = QDir::isAbsolutePath(program) ? program : path(program);
        QVERIFY(!publishes({file, root(), {}, {}, version.isEmpty() ? std::nullopt : std::optional<QString>(version)}));
        // Refusal has to come before the first write: not even the program may have been copied.
        QCOMPARE(filesUnder(root()), QStringList());
    }

#ifndef _WIN32
    // The launcher reads the version a Linux program carries, so that version is published.
    void publishesLinuxProgramWithItsOwnVersion()
    {
        QVERIFY(publishes({kPrograms + QStringLiteral("korean.elf"), root(), {}, {}, std::nullopt}));
        QCOMPARE(readFile(published(QStringLiteral("ExZelvora.exe"))),
                 readFile(kPrograms + QStringLiteral("korean.elf")));
        QCOMPARE(readFile(published(QStringLiteral("KVersionList.txt"))), QByteArray("1.0.0.12\r\n"));
    }
#endif

    // A program that is not a Windows executable, such as the Linux build's, carries no version
    // resource, so it is published with the version given.
    void publishesOtherProgramWithVersion()
    {
        // The literal is split because a \x escape takes in all hex digits that follow. Written as
        // one, the "E" of "ELF" would become part of the number.
        const QByteArray program("\x7F"
                                 "ELF a Linux program");
        writeFile(path(QStringLiteral("program")), program);
        QVERIFY(publishes({path(QStringLiteral("program")), root(), {}, {}, QStringLiteral("1.0.0.3")}));
        QCOMPARE(readFile(published(QStringLiteral("ExZelvora.exe"))), program);
        QCOMPARE(readFile(published(QStringLiteral("KVersionList.txt"))), QByteArray("1.0.0.3\r\n"));
    }

    // A file that cannot be put in place (here a folder stands in its way) stops the release
    // before the list is written, so clients keep being told about the program already there.
    void listIsWrittenLast_data()
    {
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<QByteArray>("program"); // what stays published as ExZelvora.exe
        // The expected "<missing>" is what readFile gives for a name under which there is no
        // readable file, here because a folder has it.
        QTest::newRow("program blocked") << QStringLiteral("ExZelvora.exe") << QByteArray("<missing>");
        // The program is put in place before its signature. When the signature is blocked, the new
        // program is therefore already there, and only the list still speaks of the old one.
        QTest::newRow("signature blocked")
            << QStringLiteral("ExZelvora.exe.minisig") << readFile(kPrograms + QStringLiteral("korean.exe"));
    }

    void listIsWrittenLast()
    {
        QFETCH(QString, blocked);
        QFETCH(QByteArray, program);
        // The folder in the way has a folder inside it, so it cannot be replaced or removed as an
        // empty one could. Making it also creates quenlo, which the next line needs for its file.
        QVERIFY(QDir().mkpath(published(blocked) + QStringLiteral("/in-the-way")));
        writeFile(published(QStringLiteral("KVersionList.txt")), kOldList);

        QVERIFY(!publishes({kPrograms + QStringLiteral("korean.exe"),
                            root(),
                            secretKey(publish::generateMinisignKey()),
                            {},
                            std::nullopt}));

        QCOMPARE(readFile(published(QStringLiteral("KVersionList.txt"))), kOldList);
        QCOMPARE(readFile(published(QStringLiteral("ExZelvora.exe"))), program);
    }

    void refusesMalformedKey()
    {
        // The file has the two lines of a minisign key, but the second holds just 8 base64
        // characters, which is 6 bytes and far too short for a secret key. The release must notice
        // this before it writes anything.
        writeFile(path(QStringLiteral("release.key")), "untrusted comment: minisign secret key\nRWQAAEIy\n");
        QVERIFY(!publishes(
            {kPrograms + QStringLiteral("korean.exe"), root(), path(QStringLiteral("release.key")), {}, std::nullopt}));
        QCOMPARE(filesUnder(root()), QStringList());
    }

    // The real minisign accepts our signatures and our keys, and we accept its keys, encrypted
    // ones too.
    void minisignAgrees_data()
    {
        QTest::addColumn<bool>("minisignMakesIt");
        QTest::addColumn<QString>("password"); // "" for a key stored unencrypted
        QTest::newRow("our key") << false << QString();
        // minisign leaves the checksum of a key it does not encrypt all zeros.
        QTest::newRow("minisign's unencrypted key") << true << QString();
        QTest::newRow("minisign's encrypted key") << true << QStringLiteral("zelvora 1234");
    }

    void minisignAgrees()
    {
        QFETCH(bool, minisignMakesIt);
        QFETCH(QString, password);
        // Looks through PATH and gives an empty text when the program is not there. The test is
        // then skipped, not failed, so it can run on machines without minisign.
        const QString minisign = QStandardPaths::findExecutable(QStringLiteral("minisign"));
        if (minisign.isEmpty())
            QSKIP("minisign is not installed");
        // Both branches below end with the public key in this file and the path of the secret key
        // in secret, so the rest of the test is the same for all rows.
        const QString publicKey = path(QStringLiteral("release.pub"));
        QString secret;
        if (!minisignMakesIt) {
            const publish::MinisignKeyPair key = publish::generateMinisignKey();
            secret = secretKey(key);
            writeFile(publicKey, QByteArray::fromStdString(key.publicKeyFile));
        } else {
            secret = path(QStringLiteral("minisign.key"));
            QProcess generate;
            QStringList arguments{QStringLiteral("-G"), QStringLiteral("-p"), publicKey, QStringLiteral("-s"), secret};
            // With -W minisign makes a key without a password and asks for none.
            if (password.isEmpty())
                arguments << QStringLiteral("-W");
            generate.start(minisign, arguments);
            // minisign asks for a new password twice, so it is written twice, each time with a
            // line end.
            if (!password.isEmpty())
                generate.write((password + QLatin1Char('\n') + password + QLatin1Char('\n')).toUtf8());
            // Closing the input gives minisign an end of file if it should ask for more. Without
            // it the wait below, which has no time limit, could hang.
            generate.closeWriteChannel();
            QVERIFY(generate.waitForFinished(-1));
            QCOMPARE(generate.exitCode(), 0);
        }

        QVERIFY(publishes(
            {kPrograms + QStringLiteral("korean.exe"), root(), secret, password.toStdString(), std::nullopt}));

        QProcess verify;
        // No signature file is named, so minisign looks for the program's name with ".minisig"
        // added, which is where the release must have put it.
        verify.start(minisign, {QStringLiteral("-V"), QStringLiteral("-p"), publicKey, QStringLiteral("-m"),
                                published(QStringLiteral("ExZelvora.exe"))});
        QVERIFY(verify.waitForFinished(-1));
        QCOMPARE(verify.exitCode(), 0);
        const QByteArray shown = verify.readAllStandardOutput();
        // The time between the two parts changes with each run and is left out of the comparison.
        QVERIFY2(shown.contains("Trusted comment: file:ExZelvora.exe published:") &&
                     shown.contains(" version:1.0.0.12"),
                 "minisign shows the trusted comment");
        verify.start(minisign, {QStringLiteral("-V"), QStringLiteral("-p"), publicKey, QStringLiteral("-m"),
                                published(QStringLiteral("KVersionList.txt"))});
        QVERIFY(verify.waitForFinished(-1));
        QCOMPARE(verify.exitCode(), 0);
        // A key stored without a password has none to get wrong, so this applies to the encrypted
        // key alone.
        if (!password.isEmpty())
            QVERIFY(!publishes({kPrograms + QStringLiteral("korean.exe"), root(), secret, "wrong", std::nullopt}));
    }

    // Runs the executable itself to make a key, publish a signed release and print its usage.
    void tool()
    {
        // One QProcess runs all four commands in turn. Each start must wait until the run before
        // it has finished, since a QProcess holds a single process at a time.
        const QString secret = path(QStringLiteral("release.key"));
        const QString publicKey = path(QStringLiteral("release.pub"));
        QProcess run;
        run.start(QStringLiteral(PUBLISH_TOOL), {QStringLiteral("--generate-key"), secret, publicKey});
        QVERIFY(run.waitForFinished(-1));
        QCOMPARE(run.exitCode(), 0);
        // This local name hides the keyLine function above for the rest of the test.
        const QByteArray keyLine = minisignKeyLine(publicKey);
        // The tool prints a line for site.ini. Windows' console ends it with CR LF, hence the trim.
        QCOMPARE(run.readAllStandardOutput().trimmed(), "update_public_key=" + keyLine);
#ifndef Q_OS_WIN
        // Masks out the read rights of the group and of others and expects nothing to be left, so
        // that other users of the machine cannot read the secret key.
        QCOMPARE(QFile::permissions(secret) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
#endif
        // A second key never takes the place of the first.
        const QByteArray firstKey = readFile(secret);
        // The same command again must fail with exit code 1 and leave both files as they were.
        // Replacing the key would leave clients with a public key that no longer fits new
        // releases.
        run.start(QStringLiteral(PUBLISH_TOOL), {QStringLiteral("--generate-key"), secret, publicKey});
        QVERIFY(run.waitForFinished(-1));
        QCOMPARE(run.exitCode(), 1);
        QCOMPARE(readFile(secret), firstKey);
        QCOMPARE(minisignKeyLine(publicKey), keyLine);

        run.start(QStringLiteral(PUBLISH_TOOL),
                  {QStringLiteral("--key"), secret, kPrograms + QStringLiteral("korean.exe"), root()});
        QVERIFY(run.waitForFinished(-1));
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(readFile(published(QStringLiteral("KVersionList.txt"))), QByteArray("1.0.0.12\r\n"));
        platform::verifyMinisign(keyLine.toStdString(), published(QStringLiteral("ExZelvora.exe")),
                                 readFile(published(QStringLiteral("ExZelvora.exe.minisig"))).toStdString());

        // The web folder is left out here. A wrong command line gives exit code 2 and the usage on
        // standard error, unlike the 1 for a command that was understood but refused.
        run.start(QStringLiteral(PUBLISH_TOOL), {kPrograms + QStringLiteral("korean.exe")});
        QVERIFY(run.waitForFinished(-1));
        QCOMPARE(run.exitCode(), 2);
        QVERIFY(run.readAllStandardError().startsWith("usage: zelvora-publish"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(PublishTest)
#include "PublishTest.moc"
