#include "packaging/FolderRights.h"

#include "app/SiteDefaults.h"
#include "app/SiteIniSyntax.h"
#include "packaging/SiteIni.h"
#include "platform/Win32.h"

#include <aclapi.h>

#include <cstddef>

namespace packaging {

namespace {

using platform::win32::utf8;
using platform::win32::wide;

// What Explorer and icacls call Modify: all but changing the rights and taking the ownership.
constexpr ACCESS_MASK kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
constexpr BYTE kToFilesAndSubfolders = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

std::string systemMessage(DWORD error)
{
    return utf8(platform::win32::systemMessage(error));
}

// BUILTIN\Users by its SID, which is the same on every Windows; its name is not.
class UsersSid final
{
public:
    UsersSid()
    {
        DWORD size = sizeof(m_sid);
        if (!CreateWellKnownSid(WinBuiltinUsersSid, nullptr, m_sid, &size))
            throw FolderRightsError("BUILTIN\\Users: " + systemMessage(GetLastError()));
    }
    PSID get() { return m_sid; }

private:
    alignas(DWORD) BYTE m_sid[SECURITY_MAX_SID_SIZE];
};

bool isUsersModifyOfItsOwn(const ACE_HEADER* ace, PSID users)
{
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE)
        return false;
    const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
    const BYTE flags = ace->AceFlags;
    return (flags & kToFilesAndSubfolders) == kToFilesAndSubfolders &&
           !(flags & (INHERITED_ACE | INHERIT_ONLY_ACE | NO_PROPAGATE_INHERIT_ACE)) &&
           (allowed->Mask & kModify) == kModify && EqualSid(const_cast<DWORD*>(&allowed->SidStart), users);
}

} // namespace

std::optional<std::wstring> folderForUsers(std::wstring_view usersCanUpdate, std::string_view siteIni)
{
    if (usersCanUpdate == L"0")
        return std::nullopt;
    if (!usersCanUpdate.empty() && usersCanUpdate != L"1")
        throw FolderRightsError("USERS_CAN_UPDATE 의 값 \"" + utf8(usersCanUpdate) +
                                "\" 을(를) 쓸 수 없습니다: 0 또는 1 이어야 합니다");
    const std::wstring folder = wide(siteValue(siteIni, "install_dir").value_or(app::kDefaultInstallDir));
    const auto refused = [&] {
        return FolderRightsError("install_dir 의 값 \"" + utf8(folder) +
                                 "\" 을(를) 쓸 수 없습니다: 드라이브나 네트워크 공유 아래 폴더의 절대 경로여야 합니다");
    };
    if (!app::isAbsoluteFolder(utf8(folder)))
        throw refused();
    // Windows turns "/" into "\" and resolves ".." in every path it opens, the launcher's too.
    std::wstring full(GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD length = GetFullPathNameW(folder.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size())
        throw refused();
    full.resize(length);
    const std::string fullText = utf8(full);
    const std::optional<std::string_view> below = app::belowWindowsRoot(fullText);
    if (!below || below->find_first_not_of("\\/") == std::string_view::npos)
        throw refused();
    return full;
}

LocalAcl withUsersMayModify(const ACL* dacl)
{
    if (!dacl)
        return nullptr;
    UsersSid users;
    auto* acl = const_cast<ACL*>(dacl); // the ACL functions read it through a pointer to non-const
    const auto failed = [] {
        return FolderRightsError("폴더 권한을 만들 수 없습니다: " + systemMessage(GetLastError()));
    };
    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(acl, &size, sizeof(size), AclSizeInformation))
        throw failed();

    // Ours goes before the inherited entries, where Windows' own order puts an entry of the
    // folder's own that allows.
    const BYTE* const begin = reinterpret_cast<const BYTE*>(dacl) + sizeof(ACL);
    const BYTE* const end = reinterpret_cast<const BYTE*>(dacl) + size.AclBytesInUse;
    const BYTE* inherited = end;
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace))
            throw failed();
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (isUsersModifyOfItsOwn(header, users.get()))
            return nullptr;
        if ((header->AceFlags & INHERITED_ACE) && inherited == end)
            inherited = static_cast<const BYTE*>(ace);
    }

    const DWORD resultSize = size.AclBytesInUse + offsetof(ACCESS_ALLOWED_ACE, SidStart) + GetLengthSid(users.get());
    LocalAcl result(static_cast<ACL*>(LocalAlloc(LMEM_FIXED, resultSize)));
    if (!result)
        throw failed();
    const DWORD revision = std::max<DWORD>(dacl->AclRevision, ACL_REVISION);
    const auto copy = [&](const BYTE* from, const BYTE* to) {
        return from == to || AddAce(result.get(), revision, MAXDWORD, const_cast<BYTE*>(from), DWORD(to - from));
    };
    if (!InitializeAcl(result.get(), resultSize, revision) || !copy(begin, inherited) ||
        !AddAccessAllowedAceEx(result.get(), revision, kToFilesAndSubfolders, kModify, users.get()) ||
        !copy(inherited, end))
        throw failed();
    return result;
}

void letUsersModify(const std::wstring& folder)
{
    const auto failed = [&](const char* what, DWORD error) {
        return FolderRightsError("폴더 " + utf8(folder) + what + systemMessage(error));
    };
    // CreateDirectoryW makes one level: the parents first. One that cannot be made shows in the
    // folder's own failure.
    for (size_t at = folder.find_first_of(L"\\/", 2); at != std::wstring::npos;
         at = folder.find_first_of(L"\\/", at + 1))
        CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS)
            throw failed(" 을(를) 만들 수 없습니다: ", error);
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throw failed(" 을(를) 열 수 없습니다: ", GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw failed(" 을(를) 만들 수 없습니다: ", ERROR_ALREADY_EXISTS);

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        throw failed(" 의 권한을 읽을 수 없습니다: ", error);
    const std::unique_ptr<void, LocalFreeDeleter> ownedDescriptor(descriptor);
    const LocalAcl withUsers = withUsersMayModify(dacl);
    if (!withUsers)
        return;
    // Windows hands the new entry on to the files and subfolders already there.
    std::wstring name = folder;
    error = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  withUsers.get(), nullptr);
    if (error != ERROR_SUCCESS)
        throw failed(" 에 사용자의 수정 권한을 줄 수 없습니다: ", error);
}

} // namespace packaging
