#include "platform/AtomicFile.h"
#include "core/Error.h"
#include "platform/TerminationCleanUp.h"
#include "support/BlockedReplacement.h"
#include "support/HeldFiles.h"
#include "support/TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

using platform::AtomicFile;

namespace {

const QByteArray kOld("the old file, which must survive every failure\r\n");
const std::string kNew(500, 'N');
// The files whose leftovers the tests sweep, named as the launcher names its own, and the parts of
// a download that it keeps for a day.
const QStringList kTargets{QStringLiteral("ExZelvora.exe"), QStringLiteral("delsl.dll")};
const platform::KeptFiles kKept{{QStringLiteral("kept00"), QStringLiteral("kept01")}, std::chrono::hours(24)};

QStringList filesIn(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

QStringList entriesIn(const QTemporaryDir& dir)
{
    return QDir(dir.path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

#ifdef _WIN32
// Windows will not replace a running program's file, but it lets the file be renamed.
constexpr bool kRunningFileSetAside = true;
#else
constexpr bool kRunningFileSetAside = false;
#endif

// The bytes of the other files beside the main program, such as old files set aside.
QList<QByteArray> besideMainProgram(const QTemporaryDir& dir)
{
    QList<QByteArray> contents;
    for (const QString& name : filesIn(dir))
        if (name != QStringLiteral("ExZelvora.exe"))
            contents.append(readFile(dir.filePath(name)));
    return contents;
}

// The main program, installed in a folder of its own and started as a user starts it. It stays
// open until end().
class RunningMainProgram final
{
public:
    RunningMainProgram() : m_path(m_dir.filePath(QStringLiteral("ExZelvora.exe")))
    {
        if (!QFile::copy(QStringLiteral(RUNNING_MAIN_PROGRAM), m_path))
            return;
        m_bytes = readFile(m_path);
        m_process.start(m_path, {});
    }
    ~RunningMainProgram() { end(); }
    RunningMainProgram(const RunningMainProgram&) = delete;
    RunningMainProgram& operator=(const RunningMainProgram&) = delete;

    const QTemporaryDir& dir() const { return m_dir; }
    const QString& path() const { return m_path; }
    // What the program's file held when it started.
    const QByteArray& bytes() const { return m_bytes; }

    // Waits until the program says it has started, which means that its file is in use.
    bool started() { return m_process.waitForReadyRead(20000); }
    // Closes the program as its user would. Returns false when it had already ended.
    bool end()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(20000);
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    QByteArray m_bytes;
    QProcess m_process;
};

// The kind of entry that a planted leftover is.
enum class Planted {
    File,
    Folder,
    Link,     // a link to a file of the user's
    HardLink, // a second name for a file of the user's
    OldFile,  // last written two days ago
};

} // namespace

Q_DECLARE_METATYPE(Planted)

using namespace std::chrono_literals;

class AtomicFileTest : public QObject
{
    Q_OBJECT
private slots:
    void commitReplacesTheFileWhole()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("delsl.dll"));
        writeFile(target, kOld);
        {
            AtomicFile file(target);
            file.write(kNew.substr(0, 100));
            QCOMPARE(readFile(target), kOld);
            // Checks such as the signature's read the bytes back before they are committed.
            QCOMPARE(readFile(file.temporaryPath()), QByteArray::fromStdString(kNew.substr(0, 100)));
            file.write(kNew.substr(100));
            file.commit();
        }
        QCOMPARE(readFile(target), QByteArray::fromStdString(kNew));
        QCOMPARE(filesIn(dir), QStringList{QStringLiteral("delsl.dll")});
    }

    void uncommittedLeavesNothing()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("ExZelvora.exe"));
        {
            AtomicFile file(target, AtomicFile::Kind::Program);
            file.write(kNew);
        }
        QVERIFY(filesIn(dir).isEmpty());
    }

    // Checks read back what was written through the file's own handle, even once its name leads
    // to another file, as another user of the folder could arrange.
    void readerReadsWhatWasWritten()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("ExZelvora.exe"));
        AtomicFile file(target, AtomicFile::Kind::Program);
        file.write(kNew);
        const QString planted = file.temporaryPath();
        QVERIFY(QFile::rename(planted, dir.filePath(QStringLiteral("moved away"))));
        writeFile(planted, "planted by another user");

        const std::unique_ptr<QFile> reader = file.reader();
        QCOMPARE(reader->fileName(), planted);
        QCOMPARE(reader->readAll(), QByteArray::fromStdString(kNew));
        // Reading moves no position of the writer's: what is written next follows what came before.
        file.write("+");
        QVERIFY(reader->seek(0));
        QCOMPARE(reader->readAll(), QByteArray::fromStdString(kNew + "+"));
    }

    void missingFolderFailsNamingTheTarget()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("missing/delsl.dll"));
        try {
            AtomicFile file(target);
            QFAIL("a file was made in a folder that does not exist");
        } catch (const core::Error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QDir::toNativeSeparators(target)), error.what());
        }
    }

    void failedReplacementKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeFile(target, kOld);
        {
            BlockedReplacement blocked(target);
            QVERIFY(blocked.isBlocking());
            try {
                AtomicFile file(target, AtomicFile::Kind::Program);
                file.write(kNew);
                platform::Patience brief(300ms);
                file.commit(brief);
                QFAIL("the replacement reported success");
            } catch (const core::Error& error) {
                QVERIFY2(QString::fromUtf8(error.what()).contains(QDir::toNativeSeparators(target)), error.what());
            }
        }
        QCOMPARE(readFile(target), kOld);
        QCOMPARE(filesIn(dir), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    // The user keeps the main program open while the launcher updates it.
    void runningProgramIsReplaced()
    {
        RunningMainProgram program;
        QVERIFY(program.started());

        AtomicFile file(program.path(), AtomicFile::Kind::Program);
        file.write(kNew);
        file.commit();

        QCOMPARE(readFile(program.path()), QByteArray::fromStdString(kNew));
        // The program keeps running from its old file, which is set aside on a system that needs
        // that, and kept for as long as the program runs.
        QCOMPARE(besideMainProgram(program.dir()),
                 kRunningFileSetAside ? QList<QByteArray>{program.bytes()} : QList<QByteArray>());
        const QStringList running = filesIn(program.dir());
        AtomicFile::removeAbandoned(program.dir().path(), kTargets, kKept);
        QCOMPARE(filesIn(program.dir()), running);

        QVERIFY(program.end());
        AtomicFile::removeAbandoned(program.dir().path(), kTargets, kKept);
        QCOMPARE(filesIn(program.dir()), QStringList{QStringLiteral("ExZelvora.exe")});
        QCOMPARE(readFile(program.path()), QByteArray::fromStdString(kNew));
    }

    // Users of a terminal server start their launchers at the same time, while one of them has
    // the main program open.
    void launchersReplaceARunningProgramAtOnce()
    {
        RunningMainProgram program;
        QVERIFY(program.started());
        std::vector<std::unique_ptr<AtomicFile>> files;
        QList<QByteArray> written;
        for (char launcher : {'A', 'B', 'C'}) {
            written.append(QByteArray(500, launcher));
            files.push_back(std::make_unique<AtomicFile>(program.path(), AtomicFile::Kind::Program));
            files.back()->write(written.back().toStdString());
        }

        std::atomic<int> failures = 0;
        {
            std::vector<std::jthread> launchers;
            for (const std::unique_ptr<AtomicFile>& file : files)
                launchers.emplace_back([&file, &failures] {
                    try {
                        file->commit();
                    } catch (const core::Error& error) {
                        qWarning("%s", error.what());
                        ++failures;
                    }
                });
        }
        QCOMPARE(failures.load(), 0);
        files.clear();

        QVERIFY(written.contains(readFile(program.path())));
        // The files set aside include the running program's file, and may also include a new file
        // that one launcher set aside for another launcher's. All of them go once the program has
        // ended.
        const QList<QByteArray> setAside = besideMainProgram(program.dir());
        QCOMPARE(setAside.contains(program.bytes()), kRunningFileSetAside);
        QVERIFY(setAside.size() <= (kRunningFileSetAside ? written.size() : 0));
        QVERIFY(program.end());
        AtomicFile::removeAbandoned(program.dir().path(), kTargets, kKept);
        QCOMPARE(filesIn(program.dir()), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    void temporaryFileIsNamedAsOurs()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("KVersionList.Txt"));
        AtomicFile file(target);
        const QString name = QFileInfo(file.temporaryPath()).fileName();
        const QString prefix = QStringLiteral("KVersionList.Txt.zltmp-");
        QVERIFY2(name.startsWith(prefix) && name.size() == prefix.size() + 6, qPrintable(name));
        for (const QChar c : name.sliced(prefix.size()))
            QVERIFY2((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'),
                     qPrintable(name));
        QCOMPARE(filesIn(dir), QStringList{name});
    }

    void abandonedFilesAreRemoved_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<bool>("removed");
        QTest::newRow("killed download") << "ExZelvora.exe.zltmp-a8Kq2Z" << Planted::File << true;
        QTest::newRow("killed settings write") << "delsl.dll.zltmp-000000" << Planted::File << true;
        QTest::newRow("program spelt in capitals") << "EXZELVORA.EXE.zltmp-a8Kq2Z" << Planted::File << true;
        QTest::newRow("user's file") << "notes.txt" << Planted::File << false;
        QTest::newRow("another file's name") << "budget.xls.zltmp-Q1data" << Planted::File << false;
        QTest::newRow("our name inside another") << "old-ExZelvora.exe.zltmp-a8Kq2Z" << Planted::File << false;
        QTest::newRow("second name of a file") << "ExZelvora.exe.zltmp-notour" << Planted::HardLink << false;
        QTest::newRow("marker alone") << ".zltmp-a8Kq2Z" << Planted::File << false;
        QTest::newRow("five letters") << "ExZelvora.exe.zltmp-a8Kq2" << Planted::File << false;
        QTest::newRow("seven letters") << "ExZelvora.exe.zltmp-a8Kq2Zz" << Planted::File << false;
        QTest::newRow("not a letter") << "ExZelvora.exe.zltmp-a8Kq2~" << Planted::File << false;
        QTest::newRow("not an ASCII letter") << "ExZelvora.exe.zltmp-a8Kq2가" << Planted::File << false;
        QTest::newRow("another program's temporary name") << "ExZelvora.exe.a8Kq2Z" << Planted::File << false;
        QTest::newRow("folder") << "ExZelvora.exe.zltmp-a8Kq2Z" << Planted::Folder << false;
        QTest::newRow("link") << "ExZelvora.exe.zltmp-a8Kq2Z" << Planted::Link << false;
        // A download that was cut short waits a day for the next start to continue it.
        QTest::newRow("kept download") << "ExZelvora.exe.zltmp-kept00" << Planted::File << false;
        QTest::newRow("kept download's record") << "ExZelvora.exe.zltmp-kept01" << Planted::File << false;
        QTest::newRow("kept download, a day old") << "ExZelvora.exe.zltmp-kept00" << Planted::OldFile << true;
        QTest::newRow("killed download, however old") << "ExZelvora.exe.zltmp-a8Kq2Z" << Planted::OldFile << true;
    }

    void abandonedFilesAreRemoved()
    {
        QFETCH(QString, name);
        QFETCH(Planted, planted);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        switch (planted) {
        case Planted::File:
            writeFile(path, kOld);
            break;
        case Planted::OldFile: {
            writeFile(path, kOld);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
            break;
        }
        case Planted::Folder:
            QVERIFY(QDir(dir.path()).mkdir(name));
            writeFile(path + QStringLiteral("/inside.zltmp-a8Kq2Z"), kOld);
            break;
        case Planted::HardLink:
            writeFile(dir.filePath(QStringLiteral("mine.txt")), kOld);
#ifdef _WIN32
            if (!CreateHardLinkW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                 reinterpret_cast<const wchar_t*>(
                                     QDir::toNativeSeparators(dir.filePath(QStringLiteral("mine.txt"))).utf16()),
                                 nullptr))
                QSKIP("this file system makes no hard links");
#else
            QVERIFY(::link(QFile::encodeName(dir.filePath(QStringLiteral("mine.txt"))).constData(),
                           QFile::encodeName(path).constData()) == 0);
#endif
            break;
        case Planted::Link:
            writeFile(dir.filePath(QStringLiteral("mine.txt")), kOld);
            if (!makeSymbolicLink(QStringLiteral("mine.txt"), path))
                QSKIP("this system makes no symbolic links for this user");
            break;
        }
        const QStringList before = entriesIn(dir);

        AtomicFile::removeAbandoned(dir.path(), kTargets, kKept);

        QStringList expected = before;
        if (removed)
            expected.removeOne(name);
        QCOMPARE(entriesIn(dir), expected);
        if (planted == Planted::Folder)
            QCOMPARE(readFile(path + QStringLiteral("/inside.zltmp-a8Kq2Z")), kOld);
        if (planted == Planted::Link)
            QCOMPARE(readFile(dir.filePath(QStringLiteral("mine.txt"))), kOld);
    }

    // Another launcher may be writing into the same folder right now.
    void fileOfALiveWriterIsKept()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeFile(dir.filePath(QStringLiteral("ExZelvora.exe.zltmp-STALE0")), kOld);
        AtomicFile file(target, AtomicFile::Kind::Program);
        file.write(kNew);

        AtomicFile::removeAbandoned(dir.path(), kTargets, kKept);

        QCOMPARE(filesIn(dir), QStringList{QFileInfo(file.temporaryPath()).fileName()});
        file.commit();
        QCOMPARE(readFile(target), QByteArray::fromStdString(kNew));
        QCOMPARE(filesIn(dir), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    // A virus scanner reading the new file, or a backup agent holding the old one, keeps the file
    // from being renamed until it lets go. A brief hold is waited out. A long one fails the commit
    // once the patience is spent, naming the holder where the system can tell, and the target
    // stays as it was.
    void heldFileIsWaitedOut_data()
    {
        QTest::addColumn<bool>("newFileHeld"); // otherwise the target is held
        QTest::addColumn<bool>("letGo");       // whether the holder lets go within the patience
        QTest::newRow("the target, for a moment") << false << true;
        QTest::newRow("the new file, for a moment") << true << true;
        QTest::newRow("the target, past the patience") << false << false;
        QTest::newRow("the new file, past the patience") << true << false;
    }

    void heldFileIsWaitedOut()
    {
        QFETCH(bool, newFileHeld);
        QFETCH(bool, letGo);
        QTemporaryDir dir;
        const ShareModesUnder share(dir.path());
        const QString target = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeFile(target, kOld);
        std::optional<AtomicFile> file(std::in_place, target, AtomicFile::Kind::Program);
        file->write(kNew);
        constexpr auto kHeld = 600ms;
        HoldingProgram holder(newFileHeld ? file->temporaryPath() : target,
                              letGo ? std::optional(kHeld) : std::nullopt);
        QVERIFY(holder.holds());

        platform::Patience patience(letGo ? 20s : kHeld);
        QElapsedTimer elapsed;
        elapsed.start();
        try {
            file->commit(patience);
            QVERIFY2(letGo, "a file held past the patience was replaced");
            QCOMPARE(readFile(target), QByteArray::fromStdString(kNew));
            QVERIFY2(patience.waited() >= kHeld - 100ms, qPrintable(QString::number(patience.waited().count())));
        } catch (const platform::FileHeldError& error) {
            QVERIFY2(!letGo, error.what());
            QVERIFY2(QString::fromUtf8(error.what())
                         .startsWith(QStringLiteral("Cannot replace ") + QDir::toNativeSeparators(target)),
                     error.what());
            // The whole patience went by. On a busy machine the attempts between the pauses take
            // part of it, so the pauses alone may add up to less.
            QVERIFY2(elapsed.elapsed() >= (kHeld - 50ms).count(), qPrintable(QString::number(elapsed.elapsed())));
            QVERIFY(error.waited() > 0ms && error.waited() <= kHeld);
            QCOMPARE(readFile(target), kOld);
            // Windows' Restart Manager names the holder. Wine's names nobody, and the cause says
            // so.
            if (!error.holders().isEmpty() || !kRunningFileSetAside) {
                QVERIFY2(error.holders().contains(QStringLiteral("stand-in-scanner")), qPrintable(error.holders()));
                QVERIFY2(error.holders().contains(QStringLiteral("(pid %1)").arg(holder.processId())),
                         qPrintable(error.holders()));
            } else {
                QVERIFY2(error.cause().ends_with("which the system does not name"), error.cause().c_str());
            }
            QVERIFY(holder.release());
        }
        // Once the file is let go, nothing of it stays behind.
        file.reset();
        AtomicFile::removeAbandoned(dir.path(), kTargets, kKept);
        QCOMPARE(filesIn(dir), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    // A file can be kept instead of committed and taken up again later, but only once its owner
    // has let go of it.
    void keptFileIsTakenUpAgain()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("ExZelvora.exe"));
        const QString kept = dir.filePath(QStringLiteral("ExZelvora.exe.zltmp-kept00"));
        writeFile(target, kOld);
        {
            AtomicFile file(target, AtomicFile::Kind::Program);
            file.write(kNew);
            platform::Patience patience(AtomicFile::kSmallFilePatience);
            file.keepAs(kept, patience);
        }
        QCOMPARE(readFile(kept), QByteArray::fromStdString(kNew));
        {
            QFile old(kept);
            QVERIFY(old.open(QIODevice::ReadWrite));
            QVERIFY(old.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
        }
        {
            const std::unique_ptr<AtomicFile> again = AtomicFile::reopenKept(kept, target, AtomicFile::Kind::Program);
            QCOMPARE(again->temporaryPath(), QDir::toNativeSeparators(kept));
            // The clean-up leaves the file to its owner, however old it is.
            AtomicFile::removeAbandoned(dir.path(), kTargets, kKept);
            QVERIFY(QFile::exists(kept));
            platform::Patience patience(AtomicFile::kSmallFilePatience);
            again->keepAs(kept, patience);
        }
        QVERIFY(QFile::exists(kept));
        const std::unique_ptr<AtomicFile> again = AtomicFile::reopenKept(kept, target, AtomicFile::Kind::Program);
        QVERIFY_THROWS_EXCEPTION(core::Error, AtomicFile::reopenKept(kept, target, AtomicFile::Kind::Program));
        again->commit();
        QCOMPARE(readFile(target), QByteArray::fromStdString(kNew));
        QCOMPARE(filesIn(dir), QStringList{QStringLiteral("ExZelvora.exe")});
    }

    void removingWaitsOutAHolder()
    {
        QTemporaryDir dir;
        const ShareModesUnder share(dir.path());
        const QString kept = dir.filePath(QStringLiteral("ExZelvora.exe.zltmp-kept00"));
        writeFile(kept, kOld);
        HoldingProgram holder(kept, 1500ms);
        QVERIFY(holder.holds());
        platform::Patience brief(300ms);
        QVERIFY(!platform::removeFile(kept, brief));
        QVERIFY(QFile::exists(kept));
        platform::Patience patience(20s);
        QVERIFY(platform::removeFile(kept, patience));
        QVERIFY(filesIn(dir).isEmpty());
        QVERIFY(platform::removeFile(kept, patience));
    }

#ifndef _WIN32
    // What a terminating signal does before the process goes. Windows removes a file that is still
    // open only once its last handle is closed, together with the process, so the road test under
    // Wine checks that.
    void registeredFilesAreRemovedAtTermination()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeFile(target, kOld);
        AtomicFile file(target, AtomicFile::Kind::Program);
        file.write(kNew);

        platform::removeRegisteredFiles();

        QCOMPARE(filesIn(dir), QStringList{QStringLiteral("ExZelvora.exe")});
        QCOMPARE(readFile(target), kOld);
    }
#endif

#ifdef _WIN32
    // When a virus scanner keeps the new file, the running program's file, which was set aside for
    // it, goes back, and the program keeps running.
    void heldNewFileLeavesTheRunningProgramInPlace()
    {
        RunningMainProgram program;
        QVERIFY(program.started());
        {
            AtomicFile file(program.path(), AtomicFile::Kind::Program);
            file.write(kNew);
            const BlockedReplacement scanner(file.temporaryPath());
            QVERIFY(scanner.isBlocking());
            try {
                platform::Patience brief(300ms);
                file.commit(brief);
                QFAIL("the replacement reported success");
            } catch (const core::Error& error) {
                QVERIFY2(QString::fromUtf8(error.what()).contains(QDir::toNativeSeparators(program.path())),
                         error.what());
            }
            QCOMPARE(readFile(program.path()), program.bytes());
            QCOMPARE(besideMainProgram(program.dir()), QList<QByteArray>{QByteArray::fromStdString(kNew)});
        }
        QCOMPARE(filesIn(program.dir()), QStringList{QStringLiteral("ExZelvora.exe")});
        QVERIFY(program.end());
    }

    // A virus scanner lets go of a fresh file a moment after it was written.
    void briefLockIsWaitedOut()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("ExZelvora.exe"));
        writeFile(target, kOld);
        BlockedReplacement blocked(target);
        QVERIFY(blocked.isBlocking());
        std::jthread scanner([&blocked] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            blocked.release();
        });
        AtomicFile file(target, AtomicFile::Kind::Program);
        file.write(kNew);
        file.commit();
        QCOMPARE(readFile(target), QByteArray::fromStdString(kNew));
    }
#endif
};

QTEST_GUILESS_MAIN(AtomicFileTest)
#include "AtomicFileTest.moc"
