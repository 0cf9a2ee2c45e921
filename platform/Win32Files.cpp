#include "platform/Win32Files.h"

#include "core/Error.h"
#include "platform/TemporaryName.h"

#include <bcrypt.h>

#include <array>

namespace platform::win32 {

namespace {

[[noreturn]] void fail(std::string_view what, const std::wstring& path, std::string_view why)
{
    throw core::Error(std::string(what) + " " + utf8(path) + ": " + std::string(why));
}

[[noreturn]] void failWithSystemError(std::string_view what, const std::wstring& path, DWORD error = GetLastError())
{
    fail(what, path, systemMessageUtf8(error));
}

} // namespace

std::wstring temporaryNameBeside(const std::wstring& target)
{
    std::array<unsigned char, kTemporaryRandomLength> random{};
    // The system's generator gives names that another launcher cannot guess ahead.
    BCryptGenRandom(nullptr, random.data(), ULONG(random.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    constexpr std::string_view letters = kTemporaryRandomLetters;
    std::wstring name = target + wide(kTemporaryMarker);
    for (const unsigned char byte : random)
        name += wchar_t(letters[byte % letters.size()]);
    return name;
}

TemporaryFile::TemporaryFile(std::wstring target, File file) : m_target(std::move(target)), m_file(std::move(file)) {}

TemporaryFile::TemporaryFile(const std::wstring& target) : m_target(target)
{
    try {
        for (int attempt = 0; attempt < 100 && !m_file; ++attempt) {
            // Readers are let in, because the signature check reads a download back before it is
            // put in place. Deleting is let in for this process's own removal when the session
            // ends. Another launcher's clean-up asks for sole use of the file, which the open
            // handle refuses.
            m_file = File::open(temporaryNameBeside(target), {.failure = "Cannot write",
                                                              .access = File::Access::ReadWrite,
                                                              .opening = File::Opening::New,
                                                              .sharing = File::Sharing::ReadingAndDeleting});
        }
    } catch (const FileError& error) {
        fail("Cannot create a file beside", target, error.reason());
    }
    if (!m_file)
        failWithSystemError("Cannot create a file beside", target, ERROR_FILE_EXISTS);
}

TemporaryFile TemporaryFile::reopen(const std::wstring& target, const std::wstring& path)
{
    // Share it as a new file is shared, so that another launcher that has it open keeps us out.
    return TemporaryFile(target, *File::open(path, {.failure = "Cannot open",
                                                    .access = File::Access::ReadWrite,
                                                    .sharing = File::Sharing::ReadingAndDeleting,
                                                    .singleName = true}));
}

void TemporaryFile::write(std::string_view bytes)
{
    // At the end, wherever a reader of the same handle's file object left the position.
    const LARGE_INTEGER none{};
    if (!SetFilePointerEx(handle(), none, nullptr, FILE_END) || !writeAll(handle(), bytes))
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
