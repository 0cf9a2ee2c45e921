#include "platform/FileHolders.h"

#include "platform/Win32.h"

#include <QDir>

#include <string>
#include <vector>

#include <windows.h>

#include <restartmanager.h>

namespace platform {

namespace {

// The program's file name, for a holder whose registration gives no name of its own.
QString imageName(DWORD pid)
{
    const win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid())
        return QString::number(pid);
    std::wstring path(MAX_PATH, L'\0');
    DWORD size = DWORD(path.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size))
        return QString::number(pid);
    path.resize(size);
    return QString::fromStdWString(path.substr(path.find_last_of(L'\\') + 1));
}

} // namespace

std::vector<FileHolder> findFileHolders(const QStringList& paths)
{
    std::vector<FileHolder> holders;
    DWORD session = 0;
    wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS)
        return holders;
    std::vector<std::wstring> names;
    for (const QString& path : paths)
        names.push_back(QDir::toNativeSeparators(path).toStdWString());
    std::vector<LPCWSTR> files;
    for (const std::wstring& name : names)
        files.push_back(name.c_str());
    std::vector<RM_PROCESS_INFO> found;
    UINT needed = 0;
    UINT count = 0;
    DWORD reasons = 0;
    DWORD result = RmRegisterResources(session, UINT(files.size()), files.data(), 0, nullptr, 0, nullptr);
    if (result == ERROR_SUCCESS)
        result = RmGetList(session, &needed, &count, nullptr, &reasons);
    // The list may grow between asking for its size and reading it.
    for (int attempt = 0; result == ERROR_MORE_DATA && attempt < 3; ++attempt) {
        found.resize(needed);
        count = needed;
        result = RmGetList(session, &needed, &count, found.data(), &reasons);
    }
    RmEndSession(session);
    if (result != ERROR_SUCCESS)
        return holders;
    found.resize(count);
    for (const RM_PROCESS_INFO& process : found) {
        const DWORD pid = process.Process.dwProcessId;
        // Skip this process, because the file work that asks holds its own file open.
        if (pid == GetCurrentProcessId())
            continue;
        QString name = QString::fromWCharArray(process.strAppName);
        holders.push_back({name.isEmpty() ? imageName(pid) : name, qint64(pid)});
    }
    return holders;
}

} // namespace platform
