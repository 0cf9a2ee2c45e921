/*
 * Runs SettingsFile against real files and checks both what it returns and the exact bytes it
 * leaves on disk. Each test works in a temporary folder of its own, so no test sees another's
 * files. Failures are provoked from outside, by files of the wrong kind, by another process
 * holding the file or its lock, or by blocking the replacement. Where a failure means waiting, a
 * platform::Patience sets how long, and the tests keep it short. Errors arrive as core::Error,
 * whose what() names the path and whose cause() gives the details.
 */
#include "login/SettingsFile.h"
#include "core/Error.h"
#include "support/BlockedReplacement.h"
#include "support/HeldFiles.h"
#include "support/LockInAnotherProcess.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <thread>

#ifndef _WIN32
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using login::SettingsFile;
using namespace std::chrono_literals;

namespace {

// What refusedFile() puts at the settings path before using it. The table carries these values as
// int, and the test casts them back.
enum class Layout {
    LinkToFile,
    LinkToEndlessDevice,
    Pipe,
    Folder,
    TooLarge,
    // Nothing is created for this one, because the name itself already stands for a device.
    DeviceName,
};

// The largest size that is still read, 1048576 bytes. largestFileRead() uses exactly this size and
// the TooLarge layout one byte more, and the expected message spells the number out, so all of
// them change together.
constexpr qsizetype kMaxFileBytes = 1 << 20;

// LOGIN is the only section and the text ends with a line end, so a key added to it appears right
// at the end. The tests below rely on that when they expect kStored + "ID=HONG\r\n".
const QByteArray kStored("[LOGIN]\r\nSERVER=KEPT\r\n");

#ifndef _WIN32
// Makes this thread meet file permissions as a user does, even when the tests run as root. While
// it lives, root's capabilities to override permissions are dropped from the effective set.
class AsAUserWould final
{
public:
    // Saves the current sets first and lowers a copy. The three capabilities have numbers below
    // 32, so they all lie in the first element. The permitted set is left as it is, which is what
    // lets the destructor raise the effective one again.
    AsAUserWould()
    {
        syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        syscall(SYS_capset, &m_header, lowered);
    }
    ~AsAUserWould() { syscall(SYS_capset, &m_header, m_saved); }
    // A copy would hold the same saved sets and put them back a second time, at the end of its own
    // life.
    AsAUserWould(const AsAUserWould&) = delete;
    AsAUserWould& operator=(const AsAUserWould&) = delete;

private:
    // A process number of 0 means the calling thread. Code under test must therefore run on the
    // thread that made this object.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface passes 64 capability bits as two 32-bit halves, so the kernel
    // reads and writes two elements.
    __user_cap_data_struct m_saved[2]{};
};
#endif

} // namespace

// Where an error is expected, QFAIL stands right after the call inside the try block, so a call
// that wrongly succeeds is reported and does not slip through without a check.
class SettingsFileTest : public QObject
{
    Q_OBJECT
private slots:
    void missingFileReadsDefault()
    {
        QTemporaryDir dir;
        const SettingsFile settings(dir.filePath(QStringLiteral("delsl.dll")));
        QCOMPARE(settings.readString(QStringLiteral("LOGIN"), QStringLiteral("SERVER"), QString()), QString());
        QCOMPARE(settings.readString(QStringLiteral("LOGIN"), QStringLiteral("ID"), QStringLiteral("x")),
                 QStringLiteral("x"));
        // Reading must not leave an empty file behind.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("delsl.dll"))));
    }

    void koreanNameIsStoredAsCodePage949()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        SettingsFile settings(path);
        settings.writeString(QStringLiteral("LOGIN"), QStringLiteral("SNO"), QStringLiteral("1024"));
        // The second write has to keep the SNO that the first one stored, and the new key goes
        // after it.
        settings.writeString(QStringLiteral("LOGIN"), QStringLiteral("EMPNAME"), QStringLiteral("홍길동"));
        QCOMPARE(readFile(path), QByteArray("[LOGIN]\r\nSNO=1024\r\nEMPNAME=\xC8\xAB\xB1\xE6\xB5\xBF\r\n"));
        // Reads with the names in lower case to show that the case of a name does not matter
        // through SettingsFile either, and that the bytes are turned back into the same text.
        QCOMPARE(settings.readString(QStringLiteral("login"), QStringLiteral("empname"), QString()),
                 QStringLiteral("홍길동"));
    }

    void otherContentKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        // Uses plain \n line ends and a comment, so a rewrite that normalised the file would show.
        writeFile(path, "[MAIN]\nWINDOW=1,2\n; kept\n[LOGIN]\nID=OLD\n");
        SettingsFile(path).writeString(QStringLiteral("LOGIN"), QStringLiteral("ID"), QStringLiteral("NEW"));
        QCOMPARE(readFile(path), QByteArray("[MAIN]\nWINDOW=1,2\n; kept\n[LOGIN]\nID=NEW\n"));
    }

    void controlCharactersInAValueBecomeBlanks_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("written");
        // With its line break kept, the value would put SNO=9 on a line of its own, to be read
        // back as another key. Each control character becomes one blank, so \r\n leaves two.
        QTest::newRow("line break") << QStringLiteral("A\r\nSNO=9") << QByteArray("A  SNO=9");
        QTest::newRow("NUL") << QStringLiteral("A\u0000B") << QByteArray("A B");
        // Only the escape character itself is replaced. The [2J after it is ordinary text and
        // stays. DEL and U+009B stand side by side and leave two blanks.
        QTest::newRow("tab, escape, DEL and C1")
            << QStringLiteral("A\tB\x1b[2JC\x7f\u009bD") << QByteArray("A B [2JC  D");
    }

    void controlCharactersInAValueBecomeBlanks()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, written);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        SettingsFile(path).writeString(QStringLiteral("LOGIN"), QStringLiteral("EMPNAME"), value);
        QCOMPARE(readFile(path), QByteArray("[LOGIN]\r\nEMPNAME=") + written + "\r\n");
    }

    void longValuesCut_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("read");
        // A read returns at most 2047 bytes of the stored value, counted in the file's encoding
        // and not in characters.
        QTest::newRow("ASCII") << QByteArray(3000, 'A') << QString(2047, QLatin1Char('A'));
        // Cutting at 2047 bytes would end inside a two-byte character, so that whole character is
        // dropped.
        QByteArray hangul;
        // 1500 letters of two bytes give the same 3000 bytes as the row above. 1023 of them take
        // 2046 bytes, and byte 2047 is the first half of the next.
        for (int i = 0; i < 1500; ++i)
            hangul += "\xC8\xAB";
        // U+D64D is the letter that the bytes C8 AB stand for.
        QTest::newRow("two-byte characters") << hangul << QString(1023, QChar(0xD64D));
    }

    void longValuesCut()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, read);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        // Written directly and not through writeString(), so the file is sure to hold all 3000
        // bytes and the cut can only come from reading.
        writeFile(path, "[LOGIN]\r\nEMPNAME=" + stored + "\r\n");
        QCOMPARE(SettingsFile(path).readString(QStringLiteral("LOGIN"), QStringLiteral("EMPNAME"), QString()), read);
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
        // Made for both rows, although only the second one uses it as the settings path.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        const QString path = dir.filePath(relativePath);
        try {
            SettingsFile(path).writeString(QStringLiteral("LOGIN"), QStringLiteral("SERVER"), QStringLiteral("S"));
            QFAIL("the write reported success");
        } catch (const core::Error& error) {
            // The message shows the path with the system's own separators, so the expected text
            // has to be converted in the same way.
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path));
        }
        // The folder must not have been removed to make room for a file.
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder"))).isDir());
    }

    void refusedFile_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        // Following a link would let a write land wherever it points, so a link is refused.
        QTest::newRow("link to a file") << int(Layout::LinkToFile) << "delsl.dll"
                                        << "it is a symbolic link";
#ifndef _WIN32
        // The device can be read without end and reports no size, so a size limit checked
        // beforehand would not stop a read that followed the link.
        QTest::newRow("link to /dev/zero") << int(Layout::LinkToEndlessDevice) << "delsl.dll"
                                           << "it is a symbolic link";
        // Opening a FIFO for reading normally waits until somebody opens it for writing. Nobody
        // does here, so an ordinary open would hang the test.
        QTest::newRow("FIFO") << int(Layout::Pipe) << "delsl.dll"
                              << "it is not a regular file";
#else
        // Windows takes NUL at the end of a path as the null device, whatever folder stands before
        // it.
        QTest::newRow("device name") << int(Layout::DeviceName) << "NUL"
                                     << "it is not a regular file";
#endif
        QTest::newRow("folder") << int(Layout::Folder) << "delsl.dll"
                                << "it is not a regular file";
        QTest::newRow("larger than 1 MiB") << int(Layout::TooLarge) << "delsl.dll"
                                           << "it is larger than 1048576 bytes";
    }

    // A file that is not ours is refused at once, by name, and is left as it was.
    void refusedFile()
    {
        QFETCH(int, layout);
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        const QString target = dir.filePath(QStringLiteral("elsewhere.ini"));
        // Written for every layout, though only one links to it, so that the last check can be the
        // same for all.
        writeFile(target, kStored);
        switch (Layout(layout)) {
        case Layout::LinkToFile:
            // Windows may deny symbolic links to ordinary users, which says nothing about
            // SettingsFile, so the row is skipped.
            if (!makeSymbolicLink(target, path))
                QSKIP("this system makes no symbolic links for this user");
            break;
        case Layout::LinkToEndlessDevice:
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
            break;
        case Layout::Pipe:
#ifndef _WIN32
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
            break;
        case Layout::Folder:
            QVERIFY(QDir(dir.path()).mkdir(name));
            break;
        case Layout::TooLarge:
            // The file starts with valid settings and is one byte over the limit, 1048577 in all,
            // so its size is the only reason to refuse it.
            writeFile(path, kStored + QByteArray(kMaxFileBytes + 1 - kStored.size(), ';'));
            break;
        case Layout::DeviceName:
            break;
        }
        const QFileInfo before(path);

        SettingsFile settings(path);
        try {
            settings.readString(QStringLiteral("LOGIN"), QStringLiteral("SERVER"), QString());
            QFAIL("the file was read");
        } catch (const core::Error& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), reason));
        }
        // The write must be refused as well, but its what() names just the path and not the
        // reason. NEW differs from every stored value, so the call cannot succeed by having
        // nothing to change.
        try {
            settings.writeString(QStringLiteral("LOGIN"), QStringLiteral("SERVER"), QStringLiteral("NEW"));
            QFAIL("the file was written");
        } catch (const core::Error& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path));
        }

        const QFileInfo after(path);
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(after.isDir(), before.isDir());
        QCOMPARE(after.size(), before.size());
        // For the link to a file this shows that the write did not go through to the target.
        QCOMPARE(readFile(target), kStored);
    }

    void largestFileRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        // Exactly at the limit, so this together with the TooLarge row shows that the limit itself
        // is still allowed.
        writeFile(path, kStored + QByteArray(kMaxFileBytes - kStored.size(), ';'));
        QCOMPARE(SettingsFile(path).readString(QStringLiteral("LOGIN"), QStringLiteral("SERVER"), QString()),
                 QStringLiteral("KEPT"));
    }

    // Writing the value a file already holds does not touch the file, which shows from outside as
    // a write that succeeds while replacing the file is blocked.
    void sameValueIsNotWrittenAgain()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        const QString server(100, QLatin1Char('S'));
        SettingsFile settings(path);
        settings.writeString(QStringLiteral("LOGIN"), QStringLiteral("SERVER"), server);
        const QByteArray written = readFile(path);
        {
            const BlockedReplacement blocked(path);
            // If the block did not work, the write below would succeed for the wrong reason.
            QVERIFY(blocked.isBlocking());
            settings.writeString(QStringLiteral("LOGIN"), QStringLiteral("SERVER"), server);
            platform::Patience brief(300ms);
            // The cross-check: another value of the same length must fail under the same block.
            // This proves that the write above succeeded because it left the file alone.
            QVERIFY_THROWS_EXCEPTION(core::Error,
                                     settings.writeStrings(QStringLiteral("LOGIN"),
                                                           {{QStringLiteral("SERVER"), QString(100, u'T')}}, brief));
        }
        QCOMPARE(readFile(path), written);
    }

    // Each writer reads, changes and replaces the file. If they did not take turns, one
    // replacement would drop the key that the other has just added.
    void simultaneousWritersKeepEachOthersKeys()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        constexpr int kWrites = 100;
        // Each thread writes only its own element, and both are read after the joins, so no lock
        // is needed.
        QString errors[2];
        // Each thread opens the path through its own SettingsFile. The error is caught and kept as
        // text because an exception leaving a thread's function would end the whole program.
        const auto writer = [&](int n) {
            SettingsFile settings(path);
            try {
                for (int i = 0; i < kWrites; ++i)
                    settings.writeString(QStringLiteral("LOGIN"), QStringLiteral("K%1_%2").arg(n).arg(i),
                                         QString::number(i));
            } catch (const core::Error& error) {
                errors[n] = QString::fromUtf8(error.what());
            }
        };
        std::thread first(writer, 0);
        std::thread second(writer, 1);
        first.join();
        second.join();
        QCOMPARE(errors[0], QString());
        QCOMPARE(errors[1], QString());
        const SettingsFile settings(path);
        for (int n = 0; n < 2; ++n) {
            // All 200 keys must be there. A single lost turn would show as a missing key, read as
            // an empty string.
            for (int i = 0; i < kWrites; ++i)
                QCOMPARE(
                    settings.readString(QStringLiteral("LOGIN"), QStringLiteral("K%1_%2").arg(n).arg(i), QString()),
                    QString::number(i));
        }
    }

    // A virus scanner reads each new settings file for a moment, and a backup agent may hold it
    // longer.
    void heldFileIsWaitedOut_data()
    {
        QTest::addColumn<bool>("letGo"); // within the patience
        QTest::newRow("for a moment") << true;
        QTest::newRow("past the patience") << false;
    }

    void heldFileIsWaitedOut()
    {
        QFETCH(bool, letGo);
        QTemporaryDir dir;
        const ShareModesUnder share(dir.path());
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        writeFile(path, kStored);
        constexpr auto kHeld = 500ms;
        // In the first row the file is held for 500 ms against 20 s of patience. In the second the
        // holder gets no time to let go, and the patience is only 500 ms.
        HoldingProgram holder(path, letGo ? std::optional(kHeld) : std::nullopt);
        QVERIFY(holder.holds());
        platform::Patience patience(letGo ? 20s : kHeld);
        try {
            SettingsFile(path).writeStrings(QStringLiteral("LOGIN"), {{QStringLiteral("ID"), QStringLiteral("HONG")}},
                                            patience);
            // Both outcomes are checked against the row: a write that succeeds needs letGo, and an
            // error needs its opposite.
            QVERIFY2(letGo, "a file held past the patience was written");
            QCOMPARE(readFile(path), kStored + "ID=HONG\r\n");
        } catch (const core::Error& error) {
            QVERIFY2(!letGo, error.what());
            // The message is the same as for any other failed write, so the circumstances have to
            // be looked up in cause().
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path));
            // The cause gives the reason and, where the system names it, who held the file.
            QVERIFY2(error.cause().starts_with("Cannot replace "), error.cause().c_str());
            QVERIFY2(QString::fromStdString(error.cause()).contains(QStringLiteral("held it for")),
                     error.cause().c_str());
            QCOMPARE(readFile(path), kStored);
        }
    }

    // Writers take turns in every session of the PC. Another launcher changing the file keeps the
    // write waiting, but a log-in handing off, which holds the lock file's other byte, does not.
    void writersTakeTurnsInEverySession_data()
    {
        // The byte of the lock file that the other process locks. Two bytes of one file serve as
        // two separate locks.
        QTest::addColumn<int>("heldByte");
        QTest::addColumn<bool>("waits");
        QTest::newRow("another launcher writing") << login::kSettingsLockByte << true;
        QTest::newRow("a colleague's hand-off") << login::kHandOffLockByte << false;
    }

    void writersTakeTurnsInEverySession()
    {
        QFETCH(int, heldByte);
        QFETCH(bool, waits);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        writeFile(path, kStored);
        LockInAnotherProcess other(dir.filePath(login::kLockFileName), heldByte);
        QVERIFY(other.holds());
        // The other process keeps its lock to the end of the test, so the waiting row has to give
        // up after 300 ms. The second row must finish without needing that lock.
        platform::Patience brief(300ms);
        try {
            SettingsFile(path).writeStrings(QStringLiteral("LOGIN"), {{QStringLiteral("ID"), QStringLiteral("HONG")}},
                                            brief);
            QVERIFY2(!waits, "the write did not wait for the lock");
            QCOMPARE(readFile(path), kStored + "ID=HONG\r\n");
        } catch (const core::Error& error) {
            QVERIFY2(waits, error.withCause().c_str());
            // The cause has to say that a lock was in the way, which tells this failure apart from
            // one in replacing the file.
            QVERIFY2(error.cause().ends_with("another launcher kept it locked"), error.cause().c_str());
            QCOMPARE(readFile(path), kStored);
        }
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
            platform::Patience brief(300ms);
            QVERIFY_THROWS_EXCEPTION(
                core::Error, SettingsFile(path).writeStrings(QStringLiteral("LOGIN"),
                                                             {{QStringLiteral("SERVER"), QString(500, u'X')}}, brief));
        }
        // Compared after the block has ended. The old value must still be there in full, with no
        // part of the 500 X in it.
        QCOMPARE(readFile(path), old);
        // The only other file beside it is the lock file that writers take turns on.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 (QStringList{QStringLiteral("delsl.dll"), QStringLiteral("handoff.lock")}));
    }

    // In an administrators' folder where the installer made the file writable to users, the
    // launcher may not create its temporary file, so it writes the file in place, as Windows'
    // profile functions do. A write that fails there leaves the old bytes.
    void fileInAFolderThatTakesNoNewFiles_data()
    {
        QTest::addColumn<bool>("diskFull");
        QTest::newRow("written in place") << false;
        QTest::newRow("a full disk leaves it as it was") << true;
    }

    void fileInAFolderThatTakesNoNewFiles()
    {
#ifdef _WIN32
        QSKIP("Wine keeps no folder rights; the Linux build tests this");
#else
        QFETCH(bool, diskFull);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        const QByteArray old("[LOGIN]\r\nSERVER=OLD\r\nID=KEPT\r\n");
        writeFile(path, old);
        // The file itself stays writable, so the only obstacle is its folder.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther));
        // Without the write permission no file can be created or renamed in the folder. Read and
        // execute remain, so it can still be listed and entered.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // Gives the write permission back so that QTemporaryDir can delete its contents. It is
        // declared after dir and so runs before dir is destroyed, even when a check leaves the
        // test early.
        const auto reopen = qScopeGuard([&] {
            QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        });
        struct stat before
        {
        };
        QCOMPARE(stat(QFile::encodeName(path).constData(), &before), 0);
        {
            // Root would be able to create files in the folder regardless of its permissions, and
            // the test would then not reach the in-place path.
            const AsAUserWould user;
            // Filled only in the row for a full disk. It is declared after user and so is
            // destroyed first.
            std::optional<BlockedReplacement> full;
            if (diskFull)
                full.emplace(path);
            try {
                // Three letters replace OLD without changing the file's size, while 500 make it
                // grow and run into the block.
                SettingsFile(path).writeString(QStringLiteral("LOGIN"), QStringLiteral("SERVER"),
                                               QString(diskFull ? 500 : 3, QLatin1Char('N')));
                QVERIFY2(!diskFull, "a write past the disk's end succeeded");
            } catch (const core::Error& error) {
                QVERIFY2(diskFull, error.what());
            }
        }
        QCOMPARE(readFile(path), diskFull ? old : QByteArray("[LOGIN]\r\nSERVER=NNN\r\nID=KEPT\r\n"));
        struct stat after
        {
        };
        QCOMPARE(stat(QFile::encodeName(path).constData(), &after), 0);
        // The same inode number means that the old file was written to. A replacement by renaming
        // would have brought a new one.
        QCOMPARE(after.st_ino, before.st_ino);
        // There is no lock file either, since the folder takes no new files, and the write in the
        // first row went through without one.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("delsl.dll")});
#endif
    }
};

QTEST_GUILESS_MAIN(SettingsFileTest)
#include "SettingsFileTest.moc"
