/*
 * Checks the rights an installer gives its program folder, and how that folder is chosen and made.
 * Access lists are compared as text: Dacl turns a security descriptor string into a binary list to
 * feed in, entries() turns a resulting list back into strings, and the constants hold the strings
 * expected. A slot ending in _data fills a table, and Qt Test then runs the slot named without
 * that ending once for each row. The tests that call prepareFolder() work on the disk, each in a
 * temporary directory of its own.
 */
#include "packaging/FolderRights.h"
#include "site/SiteSettings.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sddl.h>

namespace {

// "allow|deny flags mask SID" for each entry, in their order.
QStringList entries(const ACL* dacl)
{
    QStringList result;
    // GetAce wants a pointer to a non-const ACL, though the list is only read here. The list must
    // not be null, as its count is read at once; existingFolder() therefore checks its result
    // before calling.
    auto* acl = const_cast<ACL*>(dacl);
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        // The message takes the place of the whole result, so a comparison fails and shows which
        // entry was at fault.
        if (!GetAce(acl, i, &ace))
            return {QStringLiteral("unreadable entry %1").arg(i)};
        // An entry begins with an ACE_HEADER whatever its type, so type and flags can be read
        // before its layout is known.
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Allowed and denied entries hold their mask and SID alike.
        const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        wchar_t* sid = nullptr;
        // SidStart is the first DWORD of a SID stored in place at the end of the entry, so its
        // address is the SID's address.
        ConvertSidToStringSidW(const_cast<DWORD*>(&entry->SidStart), &sid);
        // A type other than these two appears as its number, which matches no expected string and
        // so shows up in the failed comparison.
        const QString type = header->AceType == ACCESS_ALLOWED_ACE_TYPE  ? QStringLiteral("allow")
                             : header->AceType == ACCESS_DENIED_ACE_TYPE ? QStringLiteral("deny")
                                                                         : QString::number(header->AceType);
        // Both numbers are padded to a fixed width, so equal entries give equal strings: flags 3
        // and mask 0x1f01ff for SYSTEM become "allow 0x03 0x001f01ff S-1-5-18".
        result << QStringLiteral("%1 0x%2 0x%3 %4")
                      .arg(type)
                      .arg(header->AceFlags, 2, 16, QLatin1Char('0'))
                      .arg(entry->Mask, 8, 16, QLatin1Char('0'))
                      .arg(QString::fromWCharArray(sid));
        // ConvertSidToStringSidW allocates the text and leaves freeing it to the caller; by now it
        // has been copied into the result.
        LocalFree(sid);
    }
    return result;
}

// The DACL of a security descriptor in Windows' own notation, e.g. "D:(A;OICI;FA;;;SY)".
class Dacl final
{
public:
    explicit Dacl(const QString& sddl)
    {
        // QString and Windows' wchar_t both hold UTF-16, so a cast is enough. A string Windows
        // cannot parse is a mistake in the test data, and ends the whole run instead of passing
        // for a failed check.
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t*>(sddl.utf16()),
                                                                  SDDL_REVISION_1, &m_descriptor, nullptr))
            qFatal("cannot read %s", qPrintable(sddl));
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        GetSecurityDescriptorDacl(m_descriptor, &present, &m_dacl, &defaulted);
    }
    ~Dacl() { LocalFree(m_descriptor); }
    // A copy would free the same descriptor a second time.
    Dacl(const Dacl&) = delete;
    Dacl& operator=(const Dacl&) = delete;
    // The pointer holds only as long as this object lives.
    const ACL* get() const { return m_dacl; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    // Points into m_descriptor, so it is not freed by itself.
    PACL m_dacl = nullptr;
};

// The entries the installer gives the folder, as entries() shows them.
const QString kSystem = QStringLiteral("allow 0x03 0x001f01ff S-1-5-18");
// In the notation Dacl reads, this is "(A;OICI;FA;;;BA)": OICI gives the flags 0x03, FA the mask
// 0x001f01ff and BA the SID.
const QString kAdministrators = QStringLiteral("allow 0x03 0x001f01ff S-1-5-32-544");
// The SID follows from the service's name. The row "ours" in serviceSid_data() compares the two,
// so a new name needs a new SID here and in the last row of existingFolder_data().
const QString kServiceMayModify =
    QStringLiteral("allow 0x03 0x001301bf S-1-5-80-1496075200-700514566-609375703-1469151549-1049870406");
const QString kUsersMayRead = QStringLiteral("allow 0x03 0x001200a9 S-1-5-32-545");
// USERS_CAN_UPDATE=1: Modify on what lies inside (icacls: "(OI)(CI)(IO)(M)"), and creating
// files and subfolders in the folder itself, never deleting it or changing its rights.
const QString kUsersMayModifyInside = QStringLiteral("allow 0x0b 0x001301bf S-1-5-32-545");
// The mask is FILE_ADD_FILE (0x2) plus FILE_ADD_SUBDIRECTORY (0x4). Flags 0x00 keep the entry on
// the folder itself, so nothing inside inherits it.
const QString kUsersMayCreate = QStringLiteral("allow 0x00 0x00000006 S-1-5-32-545");
const QStringList kReadOnlyFolder{kSystem, kAdministrators, kServiceMayModify, kUsersMayRead};
// Must stay below kReadOnlyFolder, since constants in one source file are initialised from top to
// bottom. The users' read entry remains, because the inherit-only entry added here gives no rights
// on the folder itself.
const QStringList kUpdatableFolder = kReadOnlyFolder + QStringList{kUsersMayModifyInside, kUsersMayCreate};

// Gives a SID in readable form for failure messages.
QString sidText(PSID sid)
{
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(sid, &text);
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

} // namespace

// Qt Test finds the tests by their being private slots; a plain member function added here would
// not be run.
class FolderRightsTest : public QObject
{
    Q_OBJECT
private slots:
    // Windows derives a service's SID from its name; TrustedInstaller's is well known.
    void serviceSid_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sid");
        const QString trustedInstaller =
            QStringLiteral("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
        QTest::newRow("TrustedInstaller") << QStringLiteral("TrustedInstaller") << trustedInstaller;
        // Windows puts the name in capitals before it computes the SID, so the spelling makes no
        // difference.
        QTest::newRow("in other capitals") << QStringLiteral("trustedINSTALLER") << trustedInstaller;
        // The constant splits at its blanks into "allow", "0x03", "0x001301bf" and the SID, so
        // field 3 is the SID alone.
        QTest::newRow("ours") << QString::fromWCharArray(packaging::kUpdateServiceName)
                              << kServiceMayModify.section(QLatin1Char(' '), 3);
    }

    void serviceSid()
    {
        QFETCH(QString, name);
        QFETCH(QString, sid);
        QCOMPARE(QString::fromStdWString(packaging::Sid::ofService(name.toStdWString()).text()), sid);
    }

    void newFolder_data()
    {
        QTest::addColumn<bool>("usersCanUpdate");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("users may read") << false << kReadOnlyFolder;
        QTest::newRow("USERS_CAN_UPDATE=1") << true << kUpdatableFolder;
    }

    void newFolder()
    {
        QFETCH(bool, usersCanUpdate);
        QFETCH(QStringList, expected);
        const packaging::LocalAcl dacl =
            packaging::newFolderDacl(usersCanUpdate ? packaging::UsersMay::Update : packaging::UsersMay::Read);
        // Checks the list's structure before entries() walks through it.
        QVERIFY(IsValidAcl(dacl.get()));
        QCOMPARE(entries(dacl.get()), expected);
    }

    void existingFolder_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("usersCanUpdate");
        QTest::addColumn<QStringList>("expected"); // empty: nothing to change
        // Modify for Users on the folder itself as well as on what lies inside, which is wider
        // than either of the installer's present choices.
        const QString earlierUsersEntry = QStringLiteral("(A;OICI;0x1301bf;;;BU)");
        // 0x13 is OICI (0x03) plus 0x10, the mark of an inherited entry, written ID in the
        // descriptor strings below.
        const QString inherited = QStringLiteral("allow 0x13 0x001f01ff S-1-5-18");
        // The two entries already there equal ours, so they are kept once and only the missing two
        // are added.
        QTest::newRow("entries of its own: ours after them")
            << QStringLiteral("D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)") << false
            << QStringList{kSystem, kAdministrators, kServiceMayModify, kUsersMayRead};
        // The inherited SYSTEM entry does not count as ours, so SYSTEM gets an explicit one too.
        // Explicit entries come before inherited ones in Windows' order, which leaves the
        // inherited one last.
        QTest::newRow("inherited entries: ours before them")
            << QStringLiteral("D:(A;OICI;FA;;;BA)(A;OICIID;FA;;;SY)") << false
            << QStringList{kAdministrators, kSystem, kServiceMayModify, kUsersMayRead, inherited};
        // WD appears twice with two meanings: as a right it is WRITE_DAC, 0x00040000, and as an
        // account it is Everyone, S-1-1-0. Windows reads entries in order, so a denial placed
        // after a matching allowance would have no effect.
        QTest::newRow("a denial stays first")
            << QStringLiteral("D:(D;OICI;WD;;;WD)") << false
            << QStringList{QStringLiteral("deny 0x03 0x00040000 S-1-1-0")} + kReadOnlyFolder;
        // This has the same flags and mask as kUsersMayRead and differs only in its SID, so an
        // entry must be matched by its account as well.
        QTest::newRow("an administrator's own entry stays")
            << QStringLiteral("D:(A;OICI;0x1200a9;;;AU)") << false
            << QStringList{QStringLiteral("allow 0x03 0x001200a9 S-1-5-11")} + kReadOnlyFolder;
        QTest::newRow("the users' entry of earlier installers goes")
            << QStringLiteral("D:") + earlierUsersEntry + QStringLiteral("(A;OICIID;FA;;;SY)") << false
            << kReadOnlyFolder + QStringList{inherited};
        // Users lose Modify on the folder itself but keep it on what lies inside, and may still
        // create files and subfolders.
        QTest::newRow("and is narrowed where users may update")
            << QStringLiteral("D:(A;OICI;FA;;;SY)") + earlierUsersEntry << true << kUpdatableFolder;
        QTest::newRow("all there: nothing to change")
            << QStringLiteral("D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
                              "(A;OICI;0x1301bf;;;S-1-5-80-1496075200-700514566-609375703-1469151549-1049870406)"
                              "(A;OICI;0x1200a9;;;BU)")
            << false << QStringList();
    }

    // Every other entry stays, in its order; ours go where Windows' order puts them, once.
    void existingFolder()
    {
        QFETCH(QString, before);
        QFETCH(bool, usersCanUpdate);
        QFETCH(QStringList, expected);
        const packaging::UsersMay users = usersCanUpdate ? packaging::UsersMay::Update : packaging::UsersMay::Read;
        const Dacl dacl(before);
        const packaging::LocalAcl after = packaging::existingFolderDacl(dacl.get(), users);
        // An empty expectation means that no new list is returned at all. A list without entries
        // would be something else: it denies access to everyone.
        if (expected.isEmpty()) {
            QVERIFY(!after);
            return;
        }
        QVERIFY(after);
        QVERIFY(IsValidAcl(after.get()));
        QCOMPARE(entries(after.get()), expected);
        // Feeding the result back in must find nothing left to do; otherwise repeated
        // installations could pile up entries.
        QVERIFY2(!packaging::existingFolderDacl(after.get(), users), "a second installation changes it again");
    }

    // A folder without a DACL (on a FAT drive, say) lets everyone do anything already; entries
    // would take that from all but those named.
    void noDaclLeftAlone() { QVERIFY(!packaging::existingFolderDacl(nullptr, packaging::UsersMay::Read)); }

    void usersWritableFile()
    {
        // A single entry with flags 0x00, as a file has nothing inside to pass rights on to. The
        // temporary list lives until the end of the expression, long enough for entries() to copy
        // it into strings.
        QCOMPARE(entries(packaging::usersWritableFileDacl().get()),
                 QStringList{QStringLiteral("allow 0x00 0x0012019f S-1-5-32-545")});
    }

    void trustedOwner_data()
    {
        // The column is an int so that it can hold the two markers, which no WELL_KNOWN_SID_TYPE
        // uses because those start at 0.
        QTest::addColumn<int>("wellKnown"); // WELL_KNOWN_SID_TYPE; -1: TrustedInstaller, -2: this account
        QTest::addColumn<bool>("trusted");
        QTest::newRow("Administrators") << int(WinBuiltinAdministratorsSid) << true;
        QTest::newRow("SYSTEM") << int(WinLocalSystemSid) << true;
        QTest::newRow("TrustedInstaller") << -1 << true;
        QTest::newRow("the account that installs") << -2 << true;
        // This group and the two below take in ordinary users, so a folder owned by one of them
        // says nothing about who made it.
        QTest::newRow("Users") << int(WinBuiltinUsersSid) << false;
        QTest::newRow("Everyone") << int(WinWorldSid) << false;
        QTest::newRow("Authenticated Users") << int(WinAuthenticatedUserSid) << false;
    }

    void trustedOwner()
    {
        QFETCH(int, wellKnown);
        QFETCH(bool, trusted);
        if (wellKnown == -2) {
            HANDLE token = nullptr;
            QVERIFY(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
            // Windows writes the TOKEN_USER and, behind it, the SID that it points to, hence the
            // room for the longest SID. The alignment makes the cast below valid, and the buffer
            // must outlive the use of User.Sid.
            alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
            DWORD size = 0;
            QVERIFY(GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size));
            // The SID already lies in the buffer, so the token is not needed for the check.
            CloseHandle(token);
            QCOMPARE(packaging::isTrustedOwner(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid), trusted);
            return;
        }
        const packaging::Sid sid = wellKnown == -1 ? packaging::Sid::ofService(L"TrustedInstaller")
                                                   : packaging::Sid::wellKnown(WELL_KNOWN_SID_TYPE(wellKnown));
        QVERIFY2(packaging::isTrustedOwner(sid.get()) == trusted, qPrintable(sidText(sid.get())));
    }

    void folder_data()
    {
        QTest::addColumn<QString>("usersCanUpdate");
        QTest::addColumn<QByteArray>("siteIni");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("usersMayUpdate");
        const QByteArray erp("[site]\r\ninstall_dir=D:\\ERP\\\r\n");
        // A null QString becomes an empty std::wstring in folder(), which stands for a property
        // that was not given.
        QTest::newRow("no site.ini: the launcher's default")
            << QString() << QByteArray() << QStringLiteral("C:\\ZELVORA\\") << false;
        QTest::newRow("install_dir") << QString() << erp << QStringLiteral("D:\\ERP\\") << false;
        QTest::newRow("USERS_CAN_UPDATE=1") << QStringLiteral("1") << erp << QStringLiteral("D:\\ERP\\") << true;
        QTest::newRow("USERS_CAN_UPDATE=0") << QStringLiteral("0") << erp << QStringLiteral("D:\\ERP\\") << false;
        QTest::newRow("slashes") << QString() << QByteArray("[site]\r\ninstall_dir=D:/ERP/\r\n")
                                 << QStringLiteral("D:\\ERP\\") << false;
        // The dots are resolved, giving C:\ERP. The result has no final backslash because the
        // value had none, while the rows that end in one keep it.
        QTest::newRow("dots") << QString() << QByteArray("[site]\r\ninstall_dir=C:\\ZELVORA\\..\\ERP\r\n")
                              << QStringLiteral("C:\\ERP") << false;
        // A folder below a share is accepted; the share alone is among the rows of refused_data().
        QTest::newRow("network share") << QString()
                                       << QByteArray("[site]\r\ninstall_dir=\\\\server\\erp\\ZELVORA\\\r\n")
                                       << QStringLiteral("\\\\server\\erp\\ZELVORA\\") << false;
        QTest::newRow("Korean name") << QString() << QByteArray("[site]\r\ninstall_dir=C:\\전산실\\\r\n")
                                     << QStringLiteral("C:\\전산실\\") << false;
    }

    void folder()
    {
        QFETCH(QString, usersCanUpdate);
        QFETCH(QByteArray, siteIni);
        QFETCH(QString, folder);
        QFETCH(bool, usersMayUpdate);
        const packaging::FolderPlan plan = packaging::folderPlan(usersCanUpdate.toStdWString(), siteIni.toStdString());
        QCOMPARE(QString::fromStdWString(plan.folder), folder);
        QCOMPARE(plan.users == packaging::UsersMay::Update, usersMayUpdate);
    }

    // The first row of folder() compares with a literal, this test with the launcher's own
    // default. If only one side changed, the installer would prepare a folder that the launcher
    // does not use.
    void defaultIsTheLaunchers()
    {
        QCOMPARE(QString::fromStdWString(packaging::folderPlan(L"", "").folder),
                 site::SiteSettings::defaults().installDir);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("usersCanUpdate");
        QTest::addColumn<QString>("installDir");
        QTest::addColumn<QString>("named"); // in the message
        const QString folder = QStringLiteral("install_dir");
        QTest::newRow("relative") << QString() << QStringLiteral("ERP") << folder;
        QTest::newRow("relative to the current folder") << QString() << QStringLiteral(".\\ERP") << folder;
        // A drive letter alone does not make a path absolute: without a backslash after the colon
        // it depends on the drive's current folder.
        QTest::newRow("relative to drive C's current folder") << QString() << QStringLiteral("C:ERP") << folder;
        QTest::newRow("relative to the current drive") << QString() << QStringLiteral("\\ERP") << folder;
        // The key is present with an empty value, which is refused, whereas a site.ini without the
        // key gives the default folder.
        QTest::newRow("empty") << QString() << QString() << folder;
        QTest::newRow("a drive") << QString() << QStringLiteral("C:\\") << folder;
        QTest::newRow("a drive, with slashes") << QString() << QStringLiteral("C://") << folder;
        QTest::newRow("a drive, climbed back to") << QString() << QStringLiteral("C:\\ZELVORA\\..") << folder;
        QTest::newRow("a share") << QString() << QStringLiteral("\\\\server\\erp\\") << folder;
        QTest::newRow("a server") << QString() << QStringLiteral("\\\\server") << folder;
        const QString usersCanUpdate = QStringLiteral("USERS_CAN_UPDATE");
        QTest::newRow("USERS_CAN_UPDATE=yes") << QStringLiteral("yes") << QStringLiteral("C:\\ERP\\") << usersCanUpdate;
        QTest::newRow("USERS_CAN_UPDATE=2") << QStringLiteral("2") << QStringLiteral("C:\\ERP\\") << usersCanUpdate;
        // The value is compared as it stands, without trimming, so "0 " is not "0".
        QTest::newRow("USERS_CAN_UPDATE with a blank")
            << QStringLiteral("0 ") << QStringLiteral("C:\\ERP\\") << usersCanUpdate;
        // The folder is checked even where users only get to read it.
        QTest::newRow("USERS_CAN_UPDATE=0, whatever the folder")
            << QStringLiteral("0") << QStringLiteral("ERP") << folder;
    }

    // A slip in a property stops the installation instead of opening a drive, or whatever
    // folder the installer happens to run in, to every user.
    void refused()
    {
        QFETCH(QString, usersCanUpdate);
        QFETCH(QString, installDir);
        QFETCH(QString, named);
        const std::string siteIni = "[site]\r\ninstall_dir=" + installDir.toStdString() + "\r\n";
        try {
            packaging::folderPlan(usersCanUpdate.toStdWString(), siteIni);
            // Reached only when folderPlan() returns normally; QFAIL records the failure and
            // leaves the test.
            QFAIL("not refused");
        } catch (const packaging::FolderRightsError& error) {
            // The message must name the setting at fault, so that whoever installs knows which one
            // to correct.
            QVERIFY2(QString::fromUtf8(error.what()).contains(named), error.what());
        }
    }

    // The users' writable files are made where missing, empty; one already there keeps its bytes.
    void folderMadeWithItsParentsAndTheUsersFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Neither the folder nor its parent exists yet, so both have to be made.
        const QString folder = QDir::toNativeSeparators(dir.filePath(QStringLiteral("전산/ZELVORA/")));
        packaging::prepareFolder({folder.toStdWString(), packaging::UsersMay::Read});
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("전산/ZELVORA"))).isDir());
        for (const wchar_t* name : packaging::kUsersWritableFiles) {
            const QFileInfo file(dir.filePath(QStringLiteral("전산/ZELVORA/") + QString::fromWCharArray(name)));
            QVERIFY2(file.isFile() && file.size() == 0, qPrintable(file.filePath()));
        }
    }

    void folderThereKeepsItsFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeFile(dir.filePath(QStringLiteral("ExZelvora.exe")), "main program");
        // One of the users' files, holding settings as text despite its ending.
        writeFile(dir.filePath(QStringLiteral("delsl.dll")), "[LOGIN]\r\nSNO=1001\r\n");
        const std::wstring folder = QDir::toNativeSeparators(dir.path()).toStdWString();
        // The second call meets the entries left by the first and takes the users' wider rights
        // back; neither may touch the contents.
        packaging::prepareFolder({folder, packaging::UsersMay::Update});
        packaging::prepareFolder({folder, packaging::UsersMay::Read});
        QCOMPARE(readFile(dir.filePath(QStringLiteral("ExZelvora.exe"))), QByteArray("main program"));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("delsl.dll"))), QByteArray("[LOGIN]\r\nSNO=1001\r\n"));
        // This file was not planted above, so it is there because prepareFolder() made it.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("handoff.lock"))), QByteArray());
    }

    void entryInTheWayRefused_data()
    {
        QTest::addColumn<QString>("file"); // a file where a folder or a users' file should be
        QTest::newRow("the folder is a file") << QStringLiteral("ZELVORA");
        QTest::newRow("delsl.dll is a folder") << QStringLiteral("ZELVORA/delsl.dll/");
    }

    void entryInTheWayRefused()
    {
        QFETCH(QString, file);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A final slash in the row marks a folder. For the second row mkpath() also makes ZELVORA,
        // so only delsl.dll is of the wrong kind.
        if (file.endsWith(QLatin1Char('/')))
            QVERIFY(QDir(dir.path()).mkpath(file));
        else
            writeFile(dir.filePath(file), "");
        const std::wstring folder = QDir::toNativeSeparators(dir.filePath(QStringLiteral("ZELVORA"))).toStdWString();
        QVERIFY_THROWS_EXCEPTION(packaging::FolderRightsError,
                                 packaging::prepareFolder({folder, packaging::UsersMay::Read}));
        // What stood in the way must be reported, not deleted to make room.
        QVERIFY(QFileInfo::exists(dir.filePath(file)));
    }
};

// The tests show no windows, so an application without a GUI is enough. The class is declared in
// this source file, so moc's output has to be included below it.
QTEST_GUILESS_MAIN(FolderRightsTest)
#include "FolderRightsTest.moc"
