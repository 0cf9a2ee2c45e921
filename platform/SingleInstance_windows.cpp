#include "platform/SingleInstance.h"

#include "platform/Win32.h"

#include <QLocalSocket>

#include <windows.h>

#include <sddl.h>

#include <vector>

namespace platform {

namespace {

// The SID of the user a process runs as, as text ("S-1-5-21-...").
std::optional<QString> userSidOf(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return std::nullopt;
    const win32::Handle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    wchar_t* text = nullptr;
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return std::nullopt;
    const QString sid = QString::fromWCharArray(text);
    LocalFree(text);
    return sid;
}

} // namespace

// A mutex exists while any process has it open, so the lock goes when its last holder ends.
struct SingleInstance::Native
{
    win32::Handle lock;
};

void SingleInstance::NativeDeleter::operator()(Native* native) const
{
    delete native;
}

std::optional<SingleInstance::Place> SingleInstance::userPlace(const QString& name)
{
    // Every user of the machine sees pipe names, so they carry the user's SID. The mutex lives in
    // the session's own namespace, where another session's user cannot take it first.
    const std::optional<QString> sid = userSidOf(GetCurrentProcess());
    if (!sid)
        return std::nullopt;
    return Place{QStringLiteral("Local\\") + name + QLatin1Char('-') + *sid, name + QLatin1Char('-') + *sid, *sid};
}

SingleInstance::Lock SingleInstance::takeLock(const QString& lock)
{
    win32::Handle mutex(CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(lock.utf16())));
    if (!mutex.valid() || GetLastError() == ERROR_ALREADY_EXISTS)
        return nullptr;
    return Lock(new Native{std::move(mutex)});
}

// Pipe names are shared by the whole machine, so another user may have made ours first.
std::optional<QString> SingleInstance::userWhoAnswered(const QLocalSocket& socket)
{
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(socket.socketDescriptor()), &pid))
        return std::nullopt;
    const win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid())
        return std::nullopt;
    return userSidOf(process.get());
}

// Windows lets only the program that the user just started take the foreground, so this process
// passes that right on.
void SingleInstance::letAnswererComeToFront()
{
    AllowSetForegroundWindow(ASFW_ANY);
}

} // namespace platform
