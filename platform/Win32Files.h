#pragma once

// Replaces files whole, using standard C++ and Win32 only, so that the launcher (AtomicFile) and
// the installer's custom actions, which load no Qt, do it the same way.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

#include "platform/File.h"
#include "platform/Win32.h"

namespace platform::win32 {

// A new file beside target, named as TemporaryName.h describes and open for reading back and
// writing. It lets other readers in, and this process's own removal at the end of a session.
// Throws core::Error ("Cannot create a file beside <target>: <why>").
class TemporaryFile final
{
public:
    explicit TemporaryFile(const std::wstring& target);
    // Opens again, in the same way as a new one, a file of ours kept beside target under another
    // name (path). Throws core::Error ("Cannot open <path>: <why>") when it is missing, a link or
    // a folder, has a second name, or another launcher has it.
    static TemporaryFile reopen(const std::wstring& target, const std::wstring& path);

    const std::wstring& path() const { return m_file->path(); }
    HANDLE handle() const { return m_file->handle(); }
    std::int64_t size() const { return m_file->size(); }

    // Writes every byte after those already written, or throws core::Error ("Cannot write
    // <target>: <why>").
    void write(std::string_view bytes);
    // Makes sure the bytes are on the disk, or throws core::Error as write() does.
    void flush();

private:
    TemporaryFile(std::wstring target, File file);

    std::wstring m_target;
    std::optional<File> m_file;
};

// A free name beside target for a file of ours, as TemporaryFile chooses one.
std::wstring temporaryNameBeside(const std::wstring& target);

// Writes the whole file in one step: beside target first, then in its place. Throws core::Error
// naming target and the system's reason. target then stays as it was, and nothing is left beside
// it.
void writeFileAtomically(const std::wstring& target, std::string_view bytes);

} // namespace platform::win32
