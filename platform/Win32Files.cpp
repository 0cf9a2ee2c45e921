#include "platform/Win32Files.h"

#include "platform/Error.h"
#include "platform/ReadUpTo.h"
#include "platform/TemporaryName.h"

#include <bcrypt.h>

#include <array>

namespace platform::win32 {

namespace {

[[noreturn]] void fail(std::string_view what, const std::wstring& path, std::string_view why)
{
    throw Error(std::string(what) + " " + utf8(path) + ": " + std::string(why));
}

[[noreturn]] void failWithSystemError(std::string_view what, const std::wstring& path, DWORD error = GetLastError())
{
    fail(what, path, systemMessageUtf8(error));
}

} // namespace

std::optional<std::string> readSmallFile(const std::wstring& path, std::size_t maxBytes)
{
    // The link itself, not what it names; folders open too, so that they can be told apart. A
    // device name such as "NUL" or a pipe opens as the device, which is never a disk file.
    const Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr));
    constexpr std::string_view kCannotRead = "Cannot read";
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        failWithSystemError(kCannotRead, path, error);
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        fail(kCannotRead, path, "it is not a regular file");
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information))
        failWithSystemError(kCannotRead, path);
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        fail(kCannotRead, path, "it is a symbolic link");
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        fail(kCannotRead, path, "it is not a regular file");
    const std::string tooLarge = "it is larger than " + std::to_string(maxBytes) + " bytes";
    if (information.nFileSizeHigh != 0 || information.nFileSizeLow > maxBytes)
        fail(kCannotRead, path, tooLarge);

    std::string bytes = readUpTo(information.nFileSizeLow, maxBytes, [&](char* data, std::size_t n) {
        DWORD got = 0;
        if (!ReadFile(file.get(), data, DWORD(n), &got, nullptr))
            failWithSystemError(kCannotRead, path);
        return std::size_t(got);
    });
    if (bytes.size() > maxBytes)
        fail(kCannotRead, path, tooLarge);
    return bytes;
}

std::wstring temporaryNameBeside(const std::wstring& target)
{
    std::array<unsigned char, kTemporaryRandomLength> random{};
    // The system's generator: names another launcher cannot guess ahead.
    BCryptGenRandom(nullptr, random.data(), ULONG(random.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    constexpr std::string_view letters = kTemporaryRandomLetters;
    std::wstring name = target + wide(kTemporaryMarker);
    for (const unsigned char byte : random)
        name += wchar_t(letters[byte % letters.size()]);
    return name;
}

TemporaryFile::TemporaryFile(const std::wstring& target) : m_target(target)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_path = temporaryNameBeside(target);
        // Readers are let in: the signature check reads a download back before it is put in
        // place. Deleting is let in for this process's own removal when the session ends; another
        // launcher's clean-up asks for the file alone, which the open handle refuses.
        m_file.emplace(CreateFileW(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (m_file->valid())
            return;
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    failWithSystemError("Cannot create a file beside", target);
}

TemporaryFile TemporaryFile::reopen(const std::wstring& target, const std::wstring& path)
{
    TemporaryFile file;
    file.m_target = target;
    file.m_path = path;
    // Shared as a new file is: another launcher that has it open keeps us out.
    file.m_file.emplace(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    constexpr std::string_view kCannotOpen = "Cannot open";
    if (!file.m_file->valid())
        failWithSystemError(kCannotOpen, path);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.handle(), &information))
        failWithSystemError(kCannotOpen, path);
    if (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY) ||
        information.nNumberOfLinks != 1 || GetFileType(file.handle()) != FILE_TYPE_DISK)
        fail(kCannotOpen, path, "it is not a file of its own");
    return file;
}

void TemporaryFile::write(std::string_view bytes)
{
    if (!writeAll(handle(), bytes))
        failWithSystemError("Cannot write", m_target);
}

void TemporaryFile::flush()
{
    if (!FlushFileBuffers(handle()))
        failWithSystemError("Cannot write", m_target);
}

void writeFileAtomically(const std::wstring& target, std::string_view bytes)
{
    std::wstring written;
    try {
        TemporaryFile file(target);
        written = file.path();
        file.write(bytes);
        file.flush();
    } catch (...) {
        if (!written.empty())
            DeleteFileW(written.c_str());
        throw;
    }
    if (!replaceFile(written.c_str(), target.c_str())) {
        const DWORD error = GetLastError();
        DeleteFileW(written.c_str());
        failWithSystemError("Cannot replace", target, error);
    }
}

} // namespace platform::win32
