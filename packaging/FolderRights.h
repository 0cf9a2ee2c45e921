#pragma once

// The rights on the main program's folder that let each user's launcher update the program there.
// The installer's custom actions use it, and they load nothing but system DLLs: standard C++ and
// Win32 only, no Qt.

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

// The folder the installed launcher will update: install_dir of the site.ini the installer leaves
// (UTF-8), else the launcher's default, as Windows resolves it. None when the administrator said
// USERS_CAN_UPDATE=0. Throws FolderRightsError for another USERS_CAN_UPDATE than 0 or 1 and for a
// folder that is not an absolute path below a drive or a network share, so that a slip in a
// property never opens the current folder or a whole drive to every user.
std::optional<std::wstring> folderForUsers(std::wstring_view usersCanUpdate, std::string_view siteIni);

struct LocalFreeDeleter
{
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalAcl = std::unique_ptr<ACL, LocalFreeDeleter>;

// The DACL with an entry of its own that lets BUILTIN\Users modify the folder, its subfolders and
// their files, between the DACL's own entries and those it inherits; every entry it had stays.
// Null when it has such an entry already, or when it is null itself (everyone may do anything).
LocalAcl withUsersMayModify(const ACL* dacl);

// Creates the folder with any parent missing, then gives it that entry.
void letUsersModify(const std::wstring& folder);

} // namespace packaging
