#pragma once

// Win32 helpers in standard C++ only, so that the installer's custom actions, which load no Qt,
// share them with the launcher.

#include <algorithm>
#include <cstddef>
#include <cwctype>
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>

namespace platform::win32 {

// Closes the handle it owns. INVALID_HANDLE_VALUE and null mean that it owns nothing.
class Handle final
{
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle()
    {
        if (valid())
            CloseHandle(m_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle& operator=(Handle&&) = delete;
    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }

private:
    HANDLE m_handle;
};

// Closes the service control manager's handle it owns. Null means that it owns nothing.
class ServiceHandle final
{
public:
    explicit ServiceHandle(SC_HANDLE handle) : m_handle(handle) {}
    ~ServiceHandle()
    {
        if (m_handle)
            CloseServiceHandle(m_handle);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ServiceHandle(ServiceHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    ServiceHandle& operator=(ServiceHandle&&) = delete;
    SC_HANDLE get() const { return m_handle; }

private:
    SC_HANDLE m_handle;
};

// Opens the installed service of that name for these rights. Returns null when it cannot be
// opened, and GetLastError() says why.
inline ServiceHandle openService(const wchar_t* name, DWORD access)
{
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.get())
        return ServiceHandle(nullptr);
    return ServiceHandle(OpenServiceW(manager.get(), name, access));
}

// Writes until every byte is written, continuing with the rest after a short write. Returns false,
// with GetLastError() set, when the system takes no more.
inline bool writeAll(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// Puts the file from in the place of to, replacing it, and makes sure it is on the disk before
// returning. Returns false, with GetLastError() set, when it fails; to then stays as it was.
inline bool replaceFile(const wchar_t* from, const wchar_t* to)
{
    return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// The system's own words for a GetLastError() code, in the user's language.
inline std::wstring systemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    while (!message.empty() && std::iswspace(message.back()))
        message.pop_back();
    while (!message.empty() && std::iswspace(message.front()))
        message.erase(0, 1);
    return message.empty() ? L"error " + std::to_wstring(error) : message;
}

inline std::string utf8(std::wstring_view text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

// systemMessage() as UTF-8, for error messages.
inline std::string systemMessageUtf8(DWORD error)
{
    return utf8(systemMessage(error));
}

inline std::wstring wide(std::string_view text)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size);
    return result;
}

namespace detail {

// Calls a query such as GetFullPathNameW, GetLongPathNameW or GetFinalPathNameByHandleW with a
// buffer, and grows the buffer to the size the query asks for. Returns empty when the query fails.
template <typename Query> std::wstring askedForPath(Query query)
{
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = query(path.data(), DWORD(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);
    }
    return {};
}

} // namespace detail

// The path as Windows resolves it when opening it: full, with "/" as "\", ".." resolved and short
// 8.3 names made long. Links are not resolved. Returns empty when this fails, for example because
// the long form needs the entry to exist.
inline std::wstring fullLongPath(const std::wstring& path)
{
    const std::wstring full = detail::askedForPath(
        [&](wchar_t* out, DWORD size) { return GetFullPathNameW(path.c_str(), size, out, nullptr); });
    return full.empty() ? full : detail::askedForPath([&](wchar_t* out, DWORD size) {
        return GetLongPathNameW(full.c_str(), out, size);
    });
}

// The path of an open handle, with every link on the way resolved, in the form a program uses
// ("C:\x", "\\server\share\x"). Returns empty when the system cannot tell.
inline std::wstring finalPath(HANDLE handle)
{
    std::wstring path = detail::askedForPath([&](wchar_t* out, DWORD size) {
        return GetFinalPathNameByHandleW(handle, out, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    if (path.starts_with(L"\\\\?\\UNC\\"))
        return L"\\\\" + path.substr(8);
    if (path.starts_with(L"\\\\?\\"))
        return path.substr(4);
    return path;
}

// Whether two paths name the same entry when compared as Windows compares names, that is without
// regard to case and with or without a trailing separator.
inline bool samePath(std::wstring_view a, std::wstring_view b)
{
    const auto trimmed = [](std::wstring_view path) {
        while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
            path.remove_suffix(1);
        return path;
    };
    a = trimmed(a);
    b = trimmed(b);
    return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

} // namespace platform::win32
