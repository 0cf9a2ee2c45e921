#include "platform/AtomicFile.h"

#include "platform/Error.h"
#include "platform/TerminationCleanUp.h"
#include "platform/Win32.h"
#include "platform/Win32Files.h"

#include <QDir>

#include <cstddef>
#include <cstring>
#include <vector>

#include <windows.h>

namespace platform {

namespace {

// The error is taken at the call, before anything that allocates can overwrite it.
[[noreturn]] void fail(const QString& target, const char* what, DWORD error = GetLastError())
{
    throw Error(QStringLiteral("%1 %2: %3")
                    .arg(QLatin1String(what), QDir::toNativeSeparators(target),
                         QString::fromStdWString(win32::systemMessage(error)))
                    .toStdString());
}

const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

bool moveOver(const QString& from, const QString& to)
{
    return win32::replaceFile(wide(from), wide(to));
}

// Renames the open file, under whatever name it has now; refused when the new name is taken.
bool renameOpenFile(HANDLE file, const QString& to)
{
    const std::u16string name = to.toStdU16String();
    // The structure ends in the name.
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return SetFileInformationByHandle(file, FileRenameInfo, info, DWORD(buffer.size()));
}

// Windows will not replace a running program's file but lets it be renamed: the old file goes
// aside, where the program runs on, and the new one takes its name. The old file is renamed
// through a handle of ours: it lets the program and other launchers share the file but keeps
// their clean-up away, and the move back takes the very file we moved, whatever another launcher
// renamed meanwhile. Returns ERROR_SUCCESS, or the error of the step that failed, with the old
// file back at its name unless another launcher's new one has taken it.
DWORD replaceAside(const QString& from, const QString& to, const QString& aside)
{
    // Refused while somebody holds the old file without letting it be renamed: nothing moves.
    const win32::Handle old(CreateFileW(wide(to), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!old.valid() || !renameOpenFile(old.get(), aside))
        return GetLastError();
    if (moveOver(from, to))
        return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    renameOpenFile(old.get(), to);
    return error;
}

} // namespace

struct AtomicFile::Native
{
    explicit Native(const QString& target) : file(target.toStdWString()) {}
    win32::TemporaryFile file;
};

AtomicFile::AtomicFile(QString target, Kind kind)
    : m_target(QDir::toNativeSeparators(target)), m_kind(kind), m_native(std::make_unique<Native>(m_target))
{
    m_temporary = QString::fromStdWString(m_native->file.path());
    m_terminationTicket = removeAtTermination(m_temporary);
}

AtomicFile::~AtomicFile()
{
    // The file is closed after this, with the members: the handle keeps other launchers' clean-up
    // away until it is gone.
    if (!m_committed)
        DeleteFileW(wide(m_temporary));
    forgetAtTermination(m_terminationTicket);
}

void AtomicFile::write(std::string_view bytes)
{
    m_native->file.write(bytes);
}

void AtomicFile::commit()
{
    (void)m_kind; // Windows runs any file it is asked to.
    m_native->file.flush();
    // Moved while still open, so that no clean-up can take it on the way. A virus scanner holds a
    // fresh file for a moment after it is written, and a program that is just ending lets go of
    // its file soon after; somebody who keeps the file from being renamed makes us give up. Which
    // of the two errors a held file gives depends on how it is held (and on Wine's version).
    constexpr int kAttempts = 20;
    constexpr DWORD kPause = 50; // ms
    for (int attempt = 1;; ++attempt) {
        if (moveOver(m_temporary, m_target))
            break;
        DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
            fail(m_target, "Cannot replace", error);
        const QString aside = QString::fromStdWString(win32::temporaryNameBeside(m_target.toStdWString()));
        error = replaceAside(m_temporary, m_target, aside);
        if (error == ERROR_SUCCESS) {
            // Gone now if its program has just ended, else at a later start.
            removeUnlessHeld(aside);
            break;
        }
        if (attempt == kAttempts)
            fail(m_target, "Cannot replace", error);
        Sleep(kPause);
    }
    settled();
}

void AtomicFile::keepAs(const QString& kept)
{
    m_native->file.flush();
    // The open file moves: it lets deleting in, which renaming needs.
    if (!moveOver(m_temporary, QDir::toNativeSeparators(kept)))
        fail(kept, "Cannot keep");
    settled();
}

void AtomicFile::removeUnlessHeld(const QString& path)
{
    // Asking for the file alone fails while anyone has it open: a live AtomicFile, or a reader.
    const win32::Handle file(CreateFileW(wide(QDir::toNativeSeparators(path)), DELETE | FILE_READ_ATTRIBUTES, 0,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid())
        return;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    if (GetFileInformationByHandle(file.get(), &info) && info.nNumberOfLinks == 1 &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

} // namespace platform
