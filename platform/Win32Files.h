#pragma once

// Standard C++ and Win32 alone: how files are replaced whole, one way for the launcher
// (AtomicFile) and for the installer's custom actions, which load no Qt.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

#include "platform/File.h"
#include "platform/Win32.h"

namespace platform::win32 {

// A new file beside target, named as TemporaryName.h says and open for reading back and writing; other readers, and
// this process's own removal at the end of a session, are let in. Throws core::Error ("Cannot
// create a file beside <target>: <why>").
class TemporaryFile final
{
public:
    explicit TemporaryFile(const std::wstring& target);
    // A file of ours kept beside target under another name (path), open again as a new one is.
    // Throws core::Error ("Cannot open <path>: <why>") when it is missing, a link, a folder, has
    // a second name, or another launcher has it.
    static TemporaryFile reopen(const std::wstring& target, const std::wstring& path);

    const std::wstring& path() const { return m_file->path(); }
    HANDLE handle() const { return m_file->handle(); }
    std::int64_t size() const { return m_file->size(); }

    // Every byte, after those already written, or core::Error ("Cannot write <target>: <why>").
    void write(std::string_view bytes);
    // On the disk, or core::Error as write().
    void flush();

private:
    TemporaryFile(std::wstring target, File file);

    std::wstring m_target;
    std::optional<File> m_file;
};

// A free name beside target for a file of ours, as TemporaryFile takes one.
std::wstring temporaryNameBeside(const std::wstring& target);

// The whole file in one step: written beside target, then put in its place. Throws
// core::Error naming target and the system's reason; target then stays as it was, and
// nothing is left beside it.
void writeFileAtomically(const std::wstring& target, std::string_view bytes);

} // namespace platform::win32
