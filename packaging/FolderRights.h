#pragma once

// The main program's folder as the installer leaves it: the administrators' folder, which the
// update service may change and the users may read, or, where the administrator says
// USERS_CAN_UPDATE=1, one whose files the users may change too. The installer's custom actions
// use it, and they load nothing but system DLLs: standard C++ and Win32 only, no Qt.

#include <windows.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace packaging {

class FolderRightsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The Windows service that installs updates into the folder (update/ServiceName.h).
inline constexpr wchar_t kUpdateServiceName[] = L"zelvora-update";

// The files of the folder that every user's launcher writes, and that the installer makes
// writable for the users where they may not create files: the hand-off's settings file and its lock.
inline constexpr const wchar_t* kUsersWritableFiles[] = {L"delsl.dll", L"handoff.lock"};

enum class UsersMay {
    Read,   // and run the program
    Update, // USERS_CAN_UPDATE=1: change, create and remove its files and subfolders too
};

struct FolderPlan
{
    std::wstring folder;
    UsersMay users = UsersMay::Read;
};

// The folder the installed launcher will use: install_dir of the site.ini the installer leaves
// (UTF-8), else the launcher's default, as Windows resolves it, and what USERS_CAN_UPDATE lets
// the users do there (empty: Read, since the update service installs the updates). Throws
// FolderRightsError for another USERS_CAN_UPDATE than 0 or 1 and for a folder that is not an
// absolute path below a drive or a network share, so that a slip in a property never opens the
// current folder or a whole drive.
FolderPlan folderPlan(std::wstring_view usersCanUpdate, std::string_view siteIni);

struct LocalFreeDeleter
{
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalAcl = std::unique_ptr<ACL, LocalFreeDeleter>;

// A SID in a buffer of its own.
class Sid final
{
public:
    static Sid wellKnown(WELL_KNOWN_SID_TYPE type);
    // NT SERVICE\<name>: S-1-5-80- and the SHA-1 of the name in capitals, as Windows derives it.
    static Sid ofService(std::wstring_view name);
    PSID get() const { return const_cast<BYTE*>(m_sid); }
    std::wstring text() const;

private:
    Sid() = default;
    alignas(DWORD) BYTE m_sid[SECURITY_MAX_SID_SIZE]{};
};

// The DACL of a folder the installer creates, protected from what its parent hands down:
// Administrators and SYSTEM have full control, the update service Modify, Users read and execute,
// and with UsersMay::Update Users also modify what lies inside (inherit-only) and may create files
// and subfolders, but never delete the folder or change its rights. Applies to what lies inside.
LocalAcl newFolderDacl(UsersMay users);

// An existing folder's DACL with the same entries for the service and the users added, its other
// entries kept in their order, but for the one that earlier installers gave Users (Modify on the
// folder itself, so Users could delete it or make it a link), which goes. Null when it has them
// all already, or when it is null itself (a FAT drive, where everyone may do anything).
LocalAcl existingFolderDacl(const ACL* dacl, UsersMay users);

// The DACL of the users' writable files, beside what their folder hands down: Users read and
// write (never delete).
LocalAcl usersWritableFileDacl();

// Whether the installer may take an existing folder as it is: its owner is Administrators,
// SYSTEM, TrustedInstaller, or the account that runs the installation.
bool isTrustedOwner(PSID owner);

// Creates the folder, with any parent missing, or takes the one there, and gives it those
// rights; then creates the users' writable files that are missing and lets Users write them.
// Nothing is followed: the folder and each parent are opened as they are, held until the end, and
// a link (or a folder whose final path is another) stops the installation with its name, as does
// an existing folder of another owner. The rights are set through the held handles, never by name.
void prepareFolder(const FolderPlan& plan);

} // namespace packaging
