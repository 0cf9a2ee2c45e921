// The installer's custom actions: the properties an administrator gives msiexec become keys of
// the installed site.ini, and the main program's folder gets its rights. Windows Installer runs
// them from the package, so they never stay on the PC.
//
//   PrepareSiteSettings  immediate: checks the values, and that updates will be signed or the
//                        administrator allows unsigned ones, and hands them on, with the text of the
//                        site.ini installed now, as CustomActionData; and hands on the main
//                        program's folder, as site.ini will name it, with what USERS_CAN_UPDATE
//                        lets the users do there
//   WriteSiteSettings    deferred, as the system, after the package it replaces is gone: writes
//                        that text back with those keys set
//   RemoveSiteSettings   deferred, on uninstall: removes site.ini, which no table of the package
//                        names, so that the launcher's folder goes with it
//   PrepareMainProgramFolder
//                        deferred, as the system, after the files: creates the folder that
//                        PrepareSiteSettings handed on, or takes the one there, without following
//                        links, and sets its rights (FolderRights.h); uninstalling leaves it
//   ConfigureUpdateService
//                        deferred, as the system, between InstallServices and StartServices: the
//                        update service's own SID and its rights (UpdateServiceSetup.h)
//
// Windows Installer loads this DLL into a host process that must end with the installation:
// plain Win32 and standard C++ only. Static Qt inside kept that process from ending.
#include "core/Error.h"
#include "packaging/FolderRights.h"
#include "packaging/SiteIni.h"
#include "packaging/UpdateServiceSetup.h"
#include "platform/File.h"
#include "platform/FolderPath.h"
#include "platform/Win32.h"
#include "platform/Win32Files.h"
#include "site/SiteIniSyntax.h"

#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <wincrypt.h>

#include <cstdint>
#include <string>

namespace {

// The public properties, in the order the file lists them.
const std::pair<const wchar_t*, const char*> kProperties[] = {
    {L"INSTALL_DIR", "install_dir"},
    {L"UPDATE_SERVER", "update_server"},
    {L"DB_SERVER", "db_server"},
    {L"DB_PASSWORD", "db_password"},
    {L"UPDATE_PUBLIC_KEY", "update_public_key"},
    {L"UPDATE_PUBLISHER", "update_publisher"},
    {L"ALLOW_UNSIGNED_UPDATES", "allow_unsigned_updates"},
};

using platform::win32::utf8;
using platform::win32::wide;

using platform::win32::systemMessageUtf8;

std::wstring property(MSIHANDLE session, const wchar_t* name)
{
    wchar_t probe[1] = L"";
    DWORD size = 0;
    if (MsiGetPropertyW(session, name, probe, &size) != ERROR_MORE_DATA)
        return {};
    std::wstring value(size + 1, L'\0');
    size = DWORD(value.size());
    if (MsiGetPropertyW(session, name, value.data(), &size) != ERROR_SUCCESS)
        return {};
    value.resize(size);
    return value;
}

// Goes to the installer's log, and to the user when the installation has a user interface.
UINT fail(MSIHANDLE session, const std::string& text)
{
    PMSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, L"[1]");
    MsiRecordSetStringW(record, 1, wide(text).c_str());
    MsiProcessMessage(session, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK), record);
    return ERROR_INSTALL_FAILURE;
}

std::wstring siteFile(const std::wstring& folder)
{
    return wide(platform::withTrailingSeparator(utf8(folder))) + L"site.ini";
}

// False when there is no such file.
bool readSiteFile(const std::wstring& path, std::string& bytes)
{
    try {
        const std::optional<std::string> read = platform::readSmallFile(path, site::kSiteIniMaxBytes);
        bytes = read.value_or(std::string());
        return read.has_value();
    } catch (const core::Error& error) {
        throw core::Error("설정 파일을 읽을 수 없습니다", error.withCause());
    }
}

// Replaces the file whole or not at all: a failed write leaves the old settings.
void writeSiteFile(const std::wstring& path, const std::string& bytes)
{
    try {
        platform::win32::writeFileAtomically(path, bytes);
    } catch (const core::Error& error) {
        throw core::Error("설정 파일을 쓸 수 없습니다", error.withCause());
    }
}

std::string toBase64(const std::string& bytes)
{
    if (bytes.empty())
        return {};
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD size = 0;
    std::string text;
    if (CryptBinaryToStringA(data, DWORD(bytes.size()), flags, nullptr, &size)) {
        text.assign(size, '\0');
        if (CryptBinaryToStringA(data, DWORD(bytes.size()), flags, text.data(), &size)) {
            text.resize(size);
            return text;
        }
    }
    throw std::runtime_error("site.ini: " + systemMessageUtf8(GetLastError()));
}

std::string fromBase64(const std::string& text)
{
    if (text.empty())
        return {};
    DWORD size = 0;
    std::string bytes;
    if (CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) {
        bytes.assign(size, '\0');
        if (CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64,
                                 reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr)) {
            bytes.resize(size);
            return bytes;
        }
    }
    throw std::runtime_error("CustomActionData: " + systemMessageUtf8(GetLastError()));
}

// Hands data on to a deferred action of that name.
void setProperty(MSIHANDLE session, const wchar_t* name, const std::wstring& value)
{
    if (const UINT error = MsiSetPropertyW(session, name, value.c_str()); error != ERROR_SUCCESS)
        throw std::runtime_error(utf8(name) + ": " + systemMessageUtf8(error));
}

} // namespace

// CustomActionData, in lines: the launcher's folder; the installed site.ini in Base64, or "-"
// for none; then "key=value" for each property given, which holds no line end (withSiteValues
// refuses control characters).
//
// The installed text travels with the data because the package being replaced removes its
// site.ini on the way out (Windows tells it that it is being upgraded, Wine does not), and an
// upgrade must not lose what the site set.
extern "C" __declspec(dllexport) UINT __stdcall PrepareSiteSettings(MSIHANDLE session)
{
    packaging::SiteValues values;
    for (const auto& [name, key] : kProperties) {
        const std::wstring value = property(session, name);
        if (!value.empty())
            values.emplace_back(key, utf8(value));
    }
    const std::wstring folder = property(session, L"APPLICATIONFOLDER");
    std::string data = utf8(folder) + '\n';
    packaging::FolderPlan mainProgramFolder;
    try {
        std::string installed;
        data += readSiteFile(siteFile(folder), installed) ? toBase64(installed) : "-";
        // It refuses what cannot be written; what it writes is the site.ini the launcher will read.
        const std::string after = packaging::withSiteValues(installed, values);
        packaging::requireUpdateTrust(after);
        mainProgramFolder = packaging::folderPlan(property(session, L"USERS_CAN_UPDATE"), after);
    } catch (const std::exception& error) {
        return fail(session, core::withCause(error));
    }
    for (const auto& [key, value] : values)
        data += '\n' + key + '=' + value;
    try {
        setProperty(session, L"WriteSiteSettings", wide(data));
        setProperty(session, L"PrepareMainProgramFolder",
                    (mainProgramFolder.users == packaging::UsersMay::Update ? L"update\n" : L"read\n") +
                        mainProgramFolder.folder);
    } catch (const std::exception& error) {
        return fail(session, core::withCause(error));
    }
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall WriteSiteSettings(MSIHANDLE session)
{
    std::vector<std::string> lines;
    const std::string data = utf8(property(session, L"CustomActionData"));
    for (size_t start = 0;;) {
        const size_t end = data.find('\n', start);
        lines.push_back(data.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (lines.size() < 2)
        return fail(session, "WriteSiteSettings: no CustomActionData");
    const bool hadFile = lines[1] != "-";
    packaging::SiteValues values;
    for (size_t i = 2; i < lines.size(); ++i) {
        const size_t equals = lines[i].find('=');
        values.emplace_back(lines[i].substr(0, equals), lines[i].substr(equals + 1));
    }
    if (!hadFile && values.empty())
        return ERROR_SUCCESS; // the launcher's defaults serve
    try {
        const std::wstring path = siteFile(wide(lines[0]));
        const std::string after = packaging::withSiteValues(hadFile ? fromBase64(lines[1]) : std::string(), values);
        std::string now;
        if (readSiteFile(path, now) && now == after)
            return ERROR_SUCCESS;
        writeSiteFile(path, after);
    } catch (const std::exception& error) {
        return fail(session, core::withCause(error));
    }
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall RemoveSiteSettings(MSIHANDLE session)
{
    // Never fails the uninstallation: a file that stays is only a file.
    const std::wstring folder = property(session, L"CustomActionData");
    if (!folder.empty())
        DeleteFileW(siteFile(folder).c_str());
    return ERROR_SUCCESS;
}

// CustomActionData: "read" or "update" (what the users may do), a line end, the folder.
extern "C" __declspec(dllexport) UINT __stdcall PrepareMainProgramFolder(MSIHANDLE session)
{
    const std::wstring data = property(session, L"CustomActionData");
    const std::size_t lineEnd = data.find(L'\n');
    if (lineEnd == std::wstring::npos || lineEnd + 1 == data.size())
        return fail(session, "PrepareMainProgramFolder: no CustomActionData");
    const packaging::UsersMay users =
        data.substr(0, lineEnd) == L"update" ? packaging::UsersMay::Update : packaging::UsersMay::Read;
    try {
        packaging::prepareFolder({data.substr(lineEnd + 1), users});
    } catch (const std::exception& error) {
        return fail(session, core::withCause(error));
    }
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall ConfigureUpdateService(MSIHANDLE session)
{
    try {
        packaging::configureUpdateService();
    } catch (const std::exception& error) {
        return fail(session, core::withCause(error));
    }
    return ERROR_SUCCESS;
}
