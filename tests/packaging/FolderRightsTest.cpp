#include "packaging/FolderRights.h"
#include "app/SiteSettings.h"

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
    auto* acl = const_cast<ACL*>(dacl);
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace))
            return {QStringLiteral("unreadable entry %1").arg(i)};
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Allowed and denied entries hold their mask and SID alike.
        const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        wchar_t* sid = nullptr;
        ConvertSidToStringSidW(const_cast<DWORD*>(&entry->SidStart), &sid);
        const QString type = header->AceType == ACCESS_ALLOWED_ACE_TYPE  ? QStringLiteral("allow")
                             : header->AceType == ACCESS_DENIED_ACE_TYPE ? QStringLiteral("deny")
                                                                         : QString::number(header->AceType);
        result << QStringLiteral("%1 0x%2 0x%3 %4")
                      .arg(type)
                      .arg(header->AceFlags, 2, 16, QLatin1Char('0'))
                      .arg(entry->Mask, 8, 16, QLatin1Char('0'))
                      .arg(QString::fromWCharArray(sid));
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
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t*>(sddl.utf16()),
                                                                  SDDL_REVISION_1, &m_descriptor, nullptr))
            qFatal("cannot read %s", qPrintable(sddl));
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        GetSecurityDescriptorDacl(m_descriptor, &present, &m_dacl, &defaulted);
    }
    ~Dacl() { LocalFree(m_descriptor); }
    Dacl(const Dacl&) = delete;
    Dacl& operator=(const Dacl&) = delete;
    const ACL* get() const { return m_dacl; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    PACL m_dacl = nullptr;
};

// BUILTIN\Users may modify (icacls says "(OI)(CI)(M)") the folder, its subfolders and files.
const QString kUsersMayModify = QStringLiteral("allow 0x03 0x001301bf S-1-5-32-545");

} // namespace

class FolderRightsTest : public QObject
{
    Q_OBJECT
private slots:
    void usersEntryAdded_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("position"); // of the users' new entry
        QTest::newRow("entries of its own: after them") << QStringLiteral("D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)") << 2;
        QTest::newRow("inherited entries: before them")
            << QStringLiteral("D:(A;OICI;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)") << 1;
        QTest::newRow("inherited entries only") << QStringLiteral("D:(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)") << 0;
        QTest::newRow("empty: nobody may do anything") << QStringLiteral("D:") << 0;
        QTest::newRow("a denial stays first") << QStringLiteral("D:(D;OICI;WD;;;BU)(A;OICI;FA;;;BA)") << 2;
        QTest::newRow("users may only read") << QStringLiteral("D:(A;OICI;0x1200a9;;;BU)") << 1;
        QTest::newRow("users may modify the folder, not its files")
            << QStringLiteral("D:(A;;0x1301bf;;;BU)(A;OICI;FA;;;SY)") << 2;
        QTest::newRow("users may modify the files, not the folder")
            << QStringLiteral("D:(A;OICIIO;0x1301bf;;;BU)") << 1;
        QTest::newRow("users may modify one level down only") << QStringLiteral("D:(A;OICINP;0x1301bf;;;BU)") << 1;
        QTest::newRow("users may modify as long as the parent says so")
            << QStringLiteral("D:(A;OICIID;0x1301bf;;;BU)") << 0;
        QTest::newRow("authenticated users may modify") << QStringLiteral("D:(A;OICI;0x1301bf;;;AU)") << 1;
    }

    // Every entry there stays, in its order; the users' one goes where Windows' order puts it.
    void usersEntryAdded()
    {
        QFETCH(QString, before);
        QFETCH(int, position);
        const Dacl dacl(before);
        const packaging::LocalAcl after = packaging::withUsersMayModify(dacl.get());
        QVERIFY(after);
        QVERIFY(IsValidAcl(after.get()));
        QStringList expected = entries(dacl.get());
        expected.insert(position, kUsersMayModify);
        QCOMPARE(entries(after.get()), expected);
        QVERIFY2(!packaging::withUsersMayModify(after.get()), "a second installation adds the entry again");
    }

    void nothingToAdd_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("users may modify") << QStringLiteral("D:(A;OICI;0x1301bf;;;BU)(A;OICIID;FA;;;SY)");
        QTest::newRow("users have full control") << QStringLiteral("D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BU)");
    }

    void nothingToAdd()
    {
        QFETCH(QString, before);
        const Dacl dacl(before);
        QVERIFY(!packaging::withUsersMayModify(dacl.get()));
    }

    // A folder without a DACL (on a FAT drive, say) lets everyone do anything already; an entry
    // would take that from all but the users.
    void noDaclLeftAlone() { QVERIFY(!packaging::withUsersMayModify(nullptr)); }

    void folder_data()
    {
        QTest::addColumn<QString>("usersCanUpdate");
        QTest::addColumn<QByteArray>("siteIni");
        QTest::addColumn<QString>("folder"); // null: left alone
        const QByteArray erp("[site]\r\ninstall_dir=D:\\ERP\\\r\n");
        QTest::newRow("no site.ini: the launcher's default")
            << QString() << QByteArray() << QStringLiteral("C:\\ZELVORA\\");
        QTest::newRow("install_dir") << QString() << erp << QStringLiteral("D:\\ERP\\");
        QTest::newRow("USERS_CAN_UPDATE=1") << QStringLiteral("1") << erp << QStringLiteral("D:\\ERP\\");
        QTest::newRow("slashes") << QString() << QByteArray("[site]\r\ninstall_dir=D:/ERP/\r\n")
                                 << QStringLiteral("D:\\ERP\\");
        QTest::newRow("dots") << QString() << QByteArray("[site]\r\ninstall_dir=C:\\ZELVORA\\..\\ERP\r\n")
                              << QStringLiteral("C:\\ERP");
        QTest::newRow("network share") << QString()
                                       << QByteArray("[site]\r\ninstall_dir=\\\\server\\erp\\ZELVORA\\\r\n")
                                       << QStringLiteral("\\\\server\\erp\\ZELVORA\\");
        QTest::newRow("Korean name") << QString() << QByteArray("[site]\r\ninstall_dir=C:\\전산실\\\r\n")
                                     << QStringLiteral("C:\\전산실\\");
        QTest::newRow("USERS_CAN_UPDATE=0") << QStringLiteral("0") << QByteArray() << QString();
        QTest::newRow("USERS_CAN_UPDATE=0, whatever the folder")
            << QStringLiteral("0") << QByteArray("[site]\r\ninstall_dir=ERP\r\n") << QString();
    }

    void folder()
    {
        QFETCH(QString, usersCanUpdate);
        QFETCH(QByteArray, siteIni);
        QFETCH(QString, folder);
        const std::optional<std::wstring> found =
            packaging::folderForUsers(usersCanUpdate.toStdWString(), siteIni.toStdString());
        QCOMPARE(found ? QString::fromStdWString(*found) : QString(), folder);
    }

    void defaultIsTheLaunchers()
    {
        QCOMPARE(QString::fromStdWString(packaging::folderForUsers(L"", "").value()),
                 app::SiteSettings::defaults().installDir);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("usersCanUpdate");
        QTest::addColumn<QString>("installDir");
        QTest::addColumn<QString>("named"); // in the message
        const QString folder = QStringLiteral("install_dir");
        QTest::newRow("relative") << QString() << QStringLiteral("ERP") << folder;
        QTest::newRow("relative to the current folder") << QString() << QStringLiteral(".\\ERP") << folder;
        QTest::newRow("relative to drive C's current folder") << QString() << QStringLiteral("C:ERP") << folder;
        QTest::newRow("relative to the current drive") << QString() << QStringLiteral("\\ERP") << folder;
        QTest::newRow("empty") << QString() << QString() << folder;
        QTest::newRow("a drive") << QString() << QStringLiteral("C:\\") << folder;
        QTest::newRow("a drive, with slashes") << QString() << QStringLiteral("C://") << folder;
        QTest::newRow("a drive, climbed back to") << QString() << QStringLiteral("C:\\ZELVORA\\..") << folder;
        QTest::newRow("a share") << QString() << QStringLiteral("\\\\server\\erp\\") << folder;
        QTest::newRow("a server") << QString() << QStringLiteral("\\\\server") << folder;
        const QString usersCanUpdate = QStringLiteral("USERS_CAN_UPDATE");
        QTest::newRow("USERS_CAN_UPDATE=yes") << QStringLiteral("yes") << QStringLiteral("C:\\ERP\\") << usersCanUpdate;
        QTest::newRow("USERS_CAN_UPDATE=2") << QStringLiteral("2") << QStringLiteral("C:\\ERP\\") << usersCanUpdate;
        QTest::newRow("USERS_CAN_UPDATE with a blank")
            << QStringLiteral("0 ") << QStringLiteral("C:\\ERP\\") << usersCanUpdate;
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
            packaging::folderForUsers(usersCanUpdate.toStdWString(), siteIni);
            QFAIL("not refused");
        } catch (const packaging::FolderRightsError& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(named), error.what());
        }
    }

    void folderMadeWithItsParents()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = QDir::toNativeSeparators(dir.filePath(QStringLiteral("전산/ZELVORA/")));
        packaging::letUsersModify(folder.toStdWString());
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("전산/ZELVORA"))).isDir());
    }

    void folderThereKeepsItsFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile program(dir.filePath(QStringLiteral("ExZelvora.exe")));
        QVERIFY(program.open(QIODevice::WriteOnly));
        QVERIFY(program.write("main program") == 12);
        program.close();
        packaging::letUsersModify(QDir::toNativeSeparators(dir.path()).toStdWString());
        packaging::letUsersModify(QDir::toNativeSeparators(dir.path()).toStdWString());
        QVERIFY(program.open(QIODevice::ReadOnly));
        QCOMPARE(program.readAll(), QByteArray("main program"));
    }

    void fileInTheWayRefused()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("ZELVORA")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY_THROWS_EXCEPTION(packaging::FolderRightsError,
                                 packaging::letUsersModify(QDir::toNativeSeparators(file.fileName()).toStdWString()));
        QVERIFY(QFileInfo(file.fileName()).isFile());
    }
};

QTEST_GUILESS_MAIN(FolderRightsTest)
#include "FolderRightsTest.moc"
