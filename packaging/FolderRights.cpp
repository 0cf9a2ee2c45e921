/*
 * Makes the installation folder and sets its rights. folderPlan turns the installer's option and
 * the site's ini text into a full path and a choice for Users, and prepareFolder carries that plan
 * out from the root down. Missing folders are made with their DACL already on them, while an
 * existing last folder has its own DACL merged with our entries. The users' writable files inside
 * come last, because they need the folder. Handles to the folders stay open to the end, so that
 * what was checked is still what the path names. Failures surface as FolderRightsError, and steps
 * already taken stay in place.
 */
#include "packaging/FolderRights.h"

#include "packaging/SiteIni.h"
#include "platform/File.h"
#include "platform/Win32.h"
#include "site/SiteDefaults.h"
#include "site/SiteIniSyntax.h"
#include "site/SiteTexts.h"
#include "update/ServiceName.h"

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

namespace packaging {

namespace {

// Stops at the first difference or at the end of the wide name, and then both must be at their
// zero. "ab" against "abc" stops with the narrow side at "c" and gives false. Widening each char
// by a cast suits ASCII names.
constexpr bool sameName(const wchar_t* wide, const char* narrow)
{
    while (*wide && *wide == wchar_t(*narrow)) {
        ++wide;
        ++narrow;
    }
    return *wide == 0 && *narrow == 0;
}
// The rights go to a SID computed from the service's name, so a spelling that differed from the
// service's own would give them to an account that nobody runs as. This stops the build instead.
static_assert(sameName(kUpdateServiceName, update::service::kServiceName));

using platform::win32::utf8;
using platform::win32::wide;

// What Explorer and icacls call Modify: all but changing the rights and taking the ownership.
constexpr ACCESS_MASK kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
// Lacks every right to write, so whoever holds just this can run the program but not change it.
constexpr ACCESS_MASK kReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
// Creating entries in the folder itself; removing or replacing them takes DELETE on each.
constexpr ACCESS_MASK kCreateEntries = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
// Unlike kModify it has neither DELETE nor execute.
constexpr ACCESS_MASK kReadAndWrite = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
// Without INHERIT_ONLY_ACE beside them, these flags make an entry count for the folder itself as
// well as for what lies inside.
constexpr BYTE kToFilesAndSubfolders = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

using platform::win32::systemMessageUtf8;

// An allowing entry that we want in a DACL. aclOf writes it and isEntry looks for it, both from
// the same three values, so an entry we wrote is recognised at the next installation.
struct Entry
{
    BYTE flags;
    ACCESS_MASK mask;
    Sid sid;
};

// The full set that a folder should carry of its own. New folders get exactly this list, and
// existingFolderDacl strikes off what is already there.
std::vector<Entry> folderEntries(UsersMay users)
{
    const Sid usersSid = Sid::wellKnown(WinBuiltinUsersSid);
    std::vector<Entry> entries{
        {kToFilesAndSubfolders, FILE_ALL_ACCESS, Sid::wellKnown(WinLocalSystemSid)},
        {kToFilesAndSubfolders, FILE_ALL_ACCESS, Sid::wellKnown(WinBuiltinAdministratorsSid)},
        {kToFilesAndSubfolders, kModify, Sid::ofService(kUpdateServiceName)},
        {kToFilesAndSubfolders, kReadAndExecute, usersSid},
    };
    // Modify is split in two for Users. The inherit-only entry gives it on the files and
    // subfolders but not on the folder itself, where the second entry allows just the creation of
    // new ones. These entries therefore give Users no DELETE on the installation folder, and so no
    // right to rename or remove it.
    if (users == UsersMay::Update) {
        entries.push_back({kToFilesAndSubfolders | INHERIT_ONLY_ACE, kModify, usersSid});
        entries.push_back({0, kCreateEntries, usersSid});
    }
    return entries;
}

// Gives null for entries of other types, such as denying ones, whose meaning or layout differs.
// isEntry then reports no match, and existingFolderDacl keeps them as they are.
const ACCESS_ALLOWED_ACE* allowed(const void* ace)
{
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    return header->AceType == ACCESS_ALLOWED_ACE_TYPE ? static_cast<const ACCESS_ALLOWED_ACE*>(ace) : nullptr;
}

// The SID starts in SidStart and runs on past the end of the struct, so its address is what
// counts. The cast is there because EqualSid takes a pointer to non-const.
PSID sidOf(const ACCESS_ALLOWED_ACE* ace)
{
    return const_cast<DWORD*>(&ace->SidStart);
}

// Flags, mask and SID must all be equal. An entry that grants more, or the same with other
// inheritance flags, is no match, and ours is then added beside it.
bool isEntry(const void* ace, const Entry& entry)
{
    const ACCESS_ALLOWED_ACE* allow = allowed(ace);
    return allow && allow->Header.AceFlags == entry.flags && allow->Mask == entry.mask &&
           EqualSid(sidOf(allow), entry.sid.get());
}

// What earlier installers gave Users: Modify on the folder, its subfolders and files.
bool isEarlierUsersEntry(const void* ace)
{
    return isEntry(ace, {kToFilesAndSubfolders, kModify, Sid::wellKnown(WinBuiltinUsersSid)});
}

// Reads the calling thread's last error, so call it straight after the Windows call that failed,
// before anything else can overwrite the code.
FolderRightsError cannotBuild()
{
    return FolderRightsError("폴더 권한을 만들 수 없습니다: " + systemMessageUtf8(GetLastError()));
}

// A DACL of these raw entries, in order, then the entries to add.
LocalAcl aclOf(const std::vector<const ACE_HEADER*>& before, const std::vector<Entry>& added,
               const std::vector<const ACE_HEADER*>& after, DWORD revision)
{
    // The buffer is sized exactly. A new entry takes 8 bytes for its header and mask plus its SID.
    // The Users SID has two sub-authorities and takes 16 bytes, so a DACL with one Users entry
    // needs 8 + 24 = 32 bytes.
    DWORD size = sizeof(ACL);
    for (const auto* list : {&before, &after})
        for (const ACE_HEADER* ace : *list)
            size += ace->AceSize;
    for (const Entry& entry : added)
        size += DWORD(offsetof(ACCESS_ALLOWED_ACE, SidStart)) + GetLengthSid(entry.sid.get());
    LocalAcl result(static_cast<ACL*>(LocalAlloc(LMEM_FIXED, size)));
    if (!result || !InitializeAcl(result.get(), size, revision))
        throw cannotBuild();
    // MAXDWORD appends at the end, so the entries keep the order in which they are given. Windows
    // evaluates a DACL in order, which makes that order part of its meaning.
    const auto copy = [&](const std::vector<const ACE_HEADER*>& aces) {
        for (const ACE_HEADER* ace : aces)
            if (!AddAce(result.get(), revision, MAXDWORD, const_cast<ACE_HEADER*>(ace), ace->AceSize))
                throw cannotBuild();
    };
    copy(before);
    for (const Entry& entry : added)
        if (!AddAccessAllowedAceEx(result.get(), revision, entry.flags, entry.mask, entry.sid.get()))
            throw cannotBuild();
    copy(after);
    return result;
}

// A security descriptor for creating with: this owner and DACL, the DACL protected or not.
class CreationDescriptor final
{
public:
    // The descriptor stores pointers to the DACL and the owner and copies neither, so both must
    // outlive it. The attributes in turn point at this object's own descriptor, which is why it is
    // handed on by reference.
    CreationDescriptor(const ACL* dacl, PSID owner, bool isProtected)
    {
        // A null owner leaves the choice to Windows. Protection keeps the parent's inheritable
        // entries out, so that a folder made with it has just the entries listed here.
        if (!InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&m_descriptor, TRUE, const_cast<ACL*>(dacl), FALSE) ||
            (owner && !SetSecurityDescriptorOwner(&m_descriptor, owner, FALSE)) ||
            (isProtected && !SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)))
            throw cannotBuild();
        m_attributes.lpSecurityDescriptor = &m_descriptor;
    }
    SECURITY_ATTRIBUTES* attributes() { return &m_attributes; }

private:
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// Opens a folder as it is, a link itself rather than what it leads to, shared for reading and
// writing but not deleting: while held it cannot be renamed, removed or replaced by a link.
platform::win32::Handle openFolderAsItIs(const std::wstring& path, DWORD access)
{
    // Windows opens a folder through CreateFileW just when FILE_FLAG_BACKUP_SEMANTICS is given. A
    // failure comes back as an invalid handle, with the reason in GetLastError, which
    // prepareFolder examines.
    return platform::win32::Handle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                               nullptr));
}

// The target goes into the message when it is known; usersWritableFile has none to give and passes
// an empty one.
FolderRightsError linkRefused(const std::wstring& path, const std::wstring& reached)
{
    return FolderRightsError(utf8(path) + " 은(는) 링크입니다" + (reached.empty() ? "" : " (" + utf8(reached) + ")") +
                             ": 링크를 따라 권한을 주지 않습니다. 링크를 지우고 다시 설치하십시오");
}

FolderRightsError notOfItsKind(const std::wstring& path, bool folder)
{
    return FolderRightsError(utf8(path) + (folder ? " 은(는) 폴더가 아닙니다" : " 은(는) 파일이 아닙니다"));
}

// Refuses a link (a reparse point), and anything whose final path is not its own: Wine shows a
// Unix link's handle as what it leads to.
void requireNoLink(HANDLE handle, const std::wstring& path, bool folder)
{
    // The attributes come from the handle and not from the path, so they describe the very object
    // that is held open and will get the rights.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag)))
        throw FolderRightsError(utf8(path) + " 을(를) 확인할 수 없습니다: " + systemMessageUtf8(GetLastError()));
    const std::wstring named = platform::win32::fullLongPath(path);
    const std::wstring reached = platform::win32::finalPath(handle);
    // An empty name means that Windows could not tell the path, and that counts as a link too.
    // Rights are given where both names are known and agree.
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || named.empty() || reached.empty() ||
        !platform::win32::samePath(named, reached))
        throw linkRefused(path, reached);
    // Comes after the link test, so that a link is reported as a link whatever its kind.
    if (bool(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != folder)
        throw notOfItsKind(path, folder);
}

// One of the users' writable files, made with these rights where it is missing, else the one there
// opened as it is: a link, a folder or another name of some other file stops the installation.
// Shared for reading and writing but not deleting: while held it cannot be renamed, removed or
// replaced by a link. None when it was made.
std::optional<platform::File> usersWritableFile(const std::wstring& path, CreationDescriptor& descriptor)
{
    // The first attempt creates, with the descriptor's rights in place from the start. A false
    // result without an exception means that something is already there, and the second attempt
    // opens that.
    platform::File::Options options{.access = platform::File::Access::Rights,
                                    .opening = platform::File::Opening::New,
                                    .sharing = platform::File::Sharing::ReadingAndWriting,
                                    .security = descriptor.attributes()};
    try {
        // CREATE_NEW fails on anything there, a link too.
        if (platform::File::open(path, options))
            return std::nullopt;
    } catch (const platform::FileError& error) {
        throw FolderRightsError(utf8(path) + " 을(를) 만들 수 없습니다: " + error.reason());
    }
    options.opening = platform::File::Opening::Existing;
    // An existing file keeps its DACL here; prepareFolder replaces it once the file has been
    // checked.
    options.security = nullptr;
    // A second name of another file would hand that file to the users.
    options.singleName = true;
    try {
        return platform::File::open(path, options);
    } catch (const platform::FileError& error) {
        switch (error.refusal()) {
        case platform::FileRefusal::Link:
            throw linkRefused(path, {});
        case platform::FileRefusal::NotRegularFile:
            throw notOfItsKind(path, false);
        case platform::FileRefusal::SecondName:
            throw FolderRightsError(utf8(path) + " 은(는) 다른 파일의 또 다른 이름입니다: 권한을 주지 않습니다");
        // These refusals have no message of their own and fall through to the general one below,
        // which carries the reason.
        case platform::FileRefusal::SystemError:
        case platform::FileRefusal::NotSmall:
            break;
        }
        throw FolderRightsError(utf8(path) + " 을(를) 열 수 없습니다: " + error.reason());
    }
}

// "S-1-5-…"; empty when the system cannot tell.
std::wstring sidText(PSID sid)
{
    // The system allocates the string, so it is copied and then released with LocalFree.
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return {};
    std::wstring result(text);
    LocalFree(text);
    return result;
}

std::wstring accountName(PSID sid)
{
    // Gives "DOMAIN\name", or the bare name when the domain is empty. An owner whose account has
    // been deleted has no name to look up, so the SID's text stands in, and "?" when even that
    // fails.
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return domainSize > 0 && domain[0] ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    const std::wstring text = sidText(sid);
    return text.empty() ? L"?" : text;
}

// Sets the DACL through the handle; Windows hands its inheritable entries on to what lies inside.
void setDacl(HANDLE handle, const std::wstring& path, const ACL* dacl, SECURITY_INFORMATION protection)
{
    // SetSecurityInfo returns its error code and does not promise to set the last error, so the
    // message is built from the returned value.
    const DWORD error = SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr,
                                        nullptr, const_cast<ACL*>(dacl), nullptr);
    if (error != ERROR_SUCCESS)
        throw FolderRightsError(utf8(path) + " 에 권한을 줄 수 없습니다: " + systemMessageUtf8(error));
}

// The entries of a path: "C:\", "C:\a", "C:\a\b"; a share's root stands for its first two.
std::vector<std::wstring> pathSteps(const std::wstring& folder)
{
    // Trailing separators go first, so that "C:\a\" and "C:\a" give the same steps. The limit of
    // three characters keeps the root "C:\" whole.
    std::wstring path = folder;
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    std::size_t start = 3; // after "C:\"
    // For "\\srv\pub\x" the server's name ends at 5 and the share's at 9, so start is 10 and the
    // first step is "\\srv\pub\". With no separator after the share, the whole path is the first
    // step.
    if (path.starts_with(L"\\\\")) {
        const std::size_t server = path.find(L'\\', 2);
        const std::size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
        start = share == std::wstring::npos ? path.size() : share + 1;
    }
    std::vector<std::wstring> steps{path.substr(0, start)};
    // For "C:\a\b" the first step is "C:\", the separator at 4 adds "C:\a", and the whole path
    // follows below.
    for (std::size_t at = path.find(L'\\', start); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        steps.push_back(path.substr(0, at));
    // A bare root is already in the list as the first step and must not appear twice.
    if (steps.back() != path)
        steps.push_back(path);
    return steps;
}

} // namespace

// The size goes in as the room in m_sid. The message names the SID by its number in the
// enumeration.
Sid Sid::wellKnown(WELL_KNOWN_SID_TYPE type)
{
    Sid sid;
    DWORD size = sizeof(sid.m_sid);
    if (!CreateWellKnownSid(type, nullptr, sid.m_sid, &size))
        throw FolderRightsError("SID " + std::to_string(int(type)) + ": " + systemMessageUtf8(GetLastError()));
    return sid;
}

// A service's SID is S-1-5-80 followed by the SHA-1 of its upper-cased UTF-16 name, as five 32-bit
// numbers. Computing it here works before the service is registered, when looking the account up
// by name would fail. TrustedInstaller, for one, gives
// S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464.
Sid Sid::ofService(std::wstring_view name)
{
    std::wstring capitals(name);
    // The invariant locale keeps the result the same on a PC of any language; another upper-casing
    // would give another hash. An empty name is left out because LCMapStringEx fails on a length
    // of zero.
    if (!capitals.empty() &&
        !LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, capitals.data(), int(capitals.size()), capitals.data(),
                       int(capitals.size()), nullptr, nullptr, 0))
        throw FolderRightsError("NT SERVICE\\" + utf8(name) + ": " + systemMessageUtf8(GetLastError()));
    std::array<BYTE, 20> digest{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Each call runs only if the one before it succeeded, and a handle that was not obtained stays
    // null. The clean-up below relies on that, and it destroys the hash before closing its
    // provider.
    const bool hashed = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0) == 0 &&
                        BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
                        BCryptHashData(hash, reinterpret_cast<BYTE*>(capitals.data()),
                                       ULONG(capitals.size() * sizeof(wchar_t)), 0) == 0 &&
                        BCryptFinishHash(hash, digest.data(), ULONG(digest.size()), 0) == 0;
    if (hash)
        BCryptDestroyHash(hash);
    if (algorithm)
        BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!hashed)
        throw FolderRightsError("NT SERVICE\\" + utf8(name) + ": SHA-1 failed");
    // Five numbers of four bytes take up exactly the 20 bytes of the digest.
    DWORD parts[5];
    std::memcpy(parts, digest.data(), sizeof(parts)); // little-endian, as Windows reads them
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID made = nullptr;
    // Six sub-authorities: the service base number 80 and the five parts. The two zeros fill
    // unused places.
    if (!AllocateAndInitializeSid(&nt, 6, SECURITY_SERVICE_ID_BASE_RID, parts[0], parts[1], parts[2], parts[3],
                                  parts[4], 0, 0, &made))
        throw FolderRightsError("NT SERVICE\\" + utf8(name) + ": " + systemMessageUtf8(GetLastError()));
    Sid sid;
    // Copied into the Sid's own buffer, so that the allocated one can be freed at once.
    CopySid(sizeof(sid.m_sid), sid.m_sid, made);
    FreeSid(made);
    return sid;
}

std::wstring Sid::text() const
{
    return sidText(get());
}

// Checks and resolves without touching the disk's contents, so a wrong option or path stops the
// installation before prepareFolder has made anything.
FolderPlan folderPlan(std::wstring_view usersCanUpdate, std::string_view siteIni)
{
    // An empty option counts as "0". Anything else, such as "yes", is an error and is not read as
    // a refusal.
    if (!usersCanUpdate.empty() && usersCanUpdate != L"0" && usersCanUpdate != L"1")
        throw FolderRightsError(site::texts::notZeroOrOne("USERS_CAN_UPDATE", utf8(usersCanUpdate)));
    const std::wstring folder = wide(siteValue(siteIni, "install_dir").value_or(site::kDefaultInstallDir));
    const auto refused = [&] {
        return FolderRightsError(site::texts::notAnAbsoluteFolder("install_dir", utf8(folder)));
    };
    // Must come before the path is resolved, because GetFullPathNameW would complete a relative
    // path from the current directory and hide the mistake.
    if (!site::isAbsoluteFolder(utf8(folder)))
        throw refused();
    // Windows turns "/" into "\" and resolves ".." in every path it opens, the launcher's too.
    std::wstring full(GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr), L'\0');
    // On success the length leaves out the terminating zero, so it is smaller than the buffer. A
    // length equal to the buffer's size or above means that the result did not fit.
    const DWORD length = GetFullPathNameW(folder.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size())
        throw refused();
    full.resize(length);
    const std::string fullText = utf8(full);
    const std::optional<std::string_view> below = site::belowWindowsRoot(fullText);
    // Looks at the resolved path, because ".." can climb: "C:\a\.." resolves to "C:\", which has
    // nothing below the root. Going on would change the rights of a whole drive.
    if (!below || below->find_first_not_of("\\/") == std::string_view::npos)
        throw refused();
    return {full, usersCanUpdate == L"1" ? UsersMay::Update : UsersMay::Read};
}

LocalAcl newFolderDacl(UsersMay users)
{
    return aclOf({}, folderEntries(users), {}, ACL_REVISION);
}

// Returns null when there is nothing to change, so that prepareFolder leaves the folder alone.
// Entries made by others stay, in their order.
LocalAcl existingFolderDacl(const ACL* dacl, UsersMay users)
{
    if (!dacl)
        return nullptr;
    auto* acl = const_cast<ACL*>(dacl); // the ACL functions read it through a pointer to non-const
    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(acl, &size, sizeof(size), AclSizeInformation))
        throw cannotBuild();
    // Ours go before the inherited entries, where Windows' own order puts entries of the folder's
    // own that allow.
    std::vector<const ACE_HEADER*> own;
    // Both lists point into the given DACL, which must therefore live until aclOf has copied them.
    std::vector<const ACE_HEADER*> inherited;
    std::vector<Entry> missing = folderEntries(users);
    bool dropped = false;
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace))
            throw cannotBuild();
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Inherited entries are copied as they stand and do not count as ours, since a change to
        // the parent could take them away.
        if (header->AceFlags & INHERITED_ACE) {
            inherited.push_back(header);
            continue;
        }
        // Left out of the new DACL. The Users entry of UsersMay::Update also carries
        // INHERIT_ONLY_ACE, so it does not match here and survives a repeated installation.
        if (isEarlierUsersEntry(ace)) {
            dropped = true;
            continue;
        }
        own.push_back(header);
        // What is left in missing after the loop gets added. If the folder already has our SYSTEM
        // and Administrators entries, the service's and the Users' remain to be written.
        std::erase_if(missing, [&](const Entry& entry) { return isEntry(ace, entry); });
    }
    // A dropped entry calls for a new DACL even when none of ours is missing.
    if (missing.empty() && !dropped)
        return nullptr;
    // Object entries need a higher ACL revision than ordinary ones, and AddAce refuses them in a
    // list of a lower one. The old revision is kept when it is the higher.
    return aclOf(own, missing, inherited, std::max<DWORD>(dacl->AclRevision, ACL_REVISION));
}

LocalAcl usersWritableFileDacl()
{
    return aclOf({}, {{0, kReadAndWrite, Sid::wellKnown(WinBuiltinUsersSid)}}, {}, ACL_REVISION);
}

// The owner of a folder can rewrite its DACL whatever the entries say, so prepareFolder asks this
// before it gives an existing folder any rights.
bool isTrustedOwner(PSID owner)
{
    for (const WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid})
        if (EqualSid(owner, Sid::wellKnown(type).get()))
            return true;
    if (EqualSid(owner, Sid::ofService(L"TrustedInstaller").get()))
        return true;
    // The account that runs the installation: SYSTEM for Windows Installer's deferred actions.
    HANDLE token = nullptr;
    // When the process's own account cannot be read, the answer is no and the installation stops.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    const platform::win32::Handle ownToken(token);
    // Windows writes a TOKEN_USER and puts the SID it points to behind it in the same buffer,
    // hence the room for the longest SID and the alignment.
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    return GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) &&
           EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

// Expects the resolved path of folderPlan. Running it again on a finished folder finds every
// folder entry in place and leaves the folder's DACL as it is.
void prepareFolder(const FolderPlan& plan)
{
    const std::vector<std::wstring> steps = pathSteps(plan.folder);
    // Folders made on the way down give Users no more than reading, even when the plan lets them
    // update the last one.
    const LocalAcl parentDacl = newFolderDacl(UsersMay::Read);
    const Sid administrators = Sid::wellKnown(WinBuiltinAdministratorsSid);
    // Each held until the end: nobody can rename one away and put a link in its place meanwhile.
    std::vector<platform::win32::Handle> held;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::wstring& path = steps[i];
        const bool last = i + 1 == steps.size();
        // The right to change the DACL is requested for the last folder alone. Folders above it
        // that already exist are checked for links but keep their rights.
        const DWORD access = READ_CONTROL | FILE_READ_ATTRIBUTES | (last ? WRITE_DAC : 0);
        bool created = false;
        platform::win32::Handle folder = [&] {
            platform::win32::Handle there = openFolderAsItIs(path, access);
            // A root cannot be made, and an error other than a missing path, such as a denied
            // access, would not be cured by creating. The invalid handle goes back and is reported
            // below.
            if (there.valid() || i == 0 ||
                (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND))
                return there;
            const LocalAcl dacl = last ? newFolderDacl(plan.users) : nullptr;
            CreationDescriptor descriptor(last ? dacl.get() : parentDacl.get(), administrators.get(), true);
            created = CreateDirectoryW(path.c_str(), descriptor.attributes());
            // Someone else may have made the folder since the failed opening. created then stays
            // false, so the folder goes through the owner check and the merge like one that was
            // there before.
            if (!created && GetLastError() != ERROR_ALREADY_EXISTS)
                throw FolderRightsError("폴더 " + utf8(path) +
                                        " 을(를) 만들 수 없습니다: " + systemMessageUtf8(GetLastError()));
            return openFolderAsItIs(path, access);
        }();
        if (!folder.valid())
            throw FolderRightsError("폴더 " + utf8(path) +
                                    " 을(를) 열 수 없습니다: " + systemMessageUtf8(GetLastError()));
        // A folder just created is checked as well, because it was opened again by its path.
        requireNoLink(folder.get(), path, true);
        // A folder made here got its owner and DACL at creation and needs no merge.
        if (last && !created) {
            PSID owner = nullptr;
            PACL dacl = nullptr;
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            const DWORD error =
                GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                &owner, nullptr, &dacl, nullptr, &descriptor);
            // owner and dacl point into this one allocation, so it must stay alive until the merge
            // below is done.
            const std::unique_ptr<void, LocalFreeDeleter> ownedDescriptor(descriptor);
            if (error != ERROR_SUCCESS)
                throw FolderRightsError("폴더 " + utf8(path) +
                                        " 의 권한을 읽을 수 없습니다: " + systemMessageUtf8(error));
            if (!owner || !isTrustedOwner(owner))
                throw FolderRightsError("폴더 " + utf8(path) + " 의 소유자가 " +
                                        (owner ? utf8(accountName(owner)) : std::string("없음")) +
                                        " 입니다: Administrators, SYSTEM 또는 TrustedInstaller 가 소유한 폴더에만 "
                                        "권한을 줍니다");
            if (const LocalAcl updated = existingFolderDacl(dacl, plan.users))
                setDacl(folder.get(), path, updated.get(), 0);
        }
        // Kept open while the next step is opened below it.
        held.push_back(std::move(folder));
    }

    const LocalAcl fileDacl = usersWritableFileDacl();
    // Not protected, unlike the folders' descriptors.
    CreationDescriptor descriptor(fileDacl.get(), administrators.get(), false);
    for (const wchar_t* name : kUsersWritableFiles) {
        // pathSteps has removed any trailing separator, so exactly one stands before the name.
        const std::wstring path = steps.back() + L"\\" + name;
        const std::optional<platform::File> existing = usersWritableFile(path, descriptor);
        // Made just now, with its rights already on it.
        if (!existing)
            continue;
        requireNoLink(existing->handle(), path, false);
        // An existing file loses all entries of its own, where the folder keeps those of others.
        // The flag turns inheritance on, which brings in the folder's entries for SYSTEM,
        // Administrators and the service beside the Users entry.
        setDacl(existing->handle(), path, fileDacl.get(), UNPROTECTED_DACL_SECURITY_INFORMATION);
    }
}

} // namespace packaging
