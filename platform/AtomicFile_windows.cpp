#include "platform/AtomicFile.h"

#include "core/Error.h"
#include "platform/HandleReader.h"
#include "platform/NativePath.h"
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

// The error is read at the call, before anything that allocates can overwrite it.
[[noreturn]] void fail(const QString& target, const char* what, DWORD error = GetLastError())
{
    throw core::Error(QStringLiteral("%1 %2: %3")
                          .arg(QLatin1String(what), QDir::toNativeSeparators(target),
                               QString::fromStdWString(win32::systemMessage(error)))
                          .toStdString());
}

const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// Whether the error means that another program holds the file. It may have opened the file
// without letting others delete it (a virus scanner reading it, a backup agent), locked a part of
// it, or left it in a state in which the system refuses us access, such as a file being deleted.
bool heldByAnother(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Tries until attempt succeeds, fails for a reason other than a holder, or patience runs out.
// Returns ERROR_SUCCESS, or the error of the last attempt.
template <typename Attempt> DWORD untilLetGo(Patience& patience, Attempt attempt)
{
    for (;;) {
        const DWORD error = attempt();
        if (error == ERROR_SUCCESS || !heldByAnother(error) || !patience.pause())
            return error;
    }
}

// Throws the failure of a rename or removal that untilLetGo gave up on.
[[noreturn]] void failAfterWaiting(const QString& path, const char* what, DWORD error, const QStringList& files,
                                   const Patience& patience)
{
    if (!heldByAnother(error))
        fail(path, what, error);
    throw FileHeldError::naming(QStringLiteral("%1 %2: %3")
                                    .arg(QLatin1String(what), QDir::toNativeSeparators(path),
                                         QString::fromStdWString(win32::systemMessage(error)))
                                    .toStdString(),
                                files, patience);
}

bool moveOver(const QString& from, const QString& to)
{
    return win32::replaceFile(wide(from), wide(to));
}

// Renames the open file, whatever name it has now. Fails when the new name is taken.
bool renameOpenFile(HANDLE file, const QString& to)
{
    const std::u16string name = to.toStdU16String();
    // The structure ends with the name, so it is allocated with room for it.
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return SetFileInformationByHandle(file, FileRenameInfo, info, DWORD(buffer.size()));
}

// Windows will not replace a running program's file, but it lets the file be renamed. The old file
// is moved aside, the program keeps running from it, and the new file takes its name. The old file
// is renamed through a handle of ours. That handle lets the program and other launchers share the
// file but keeps their clean-up away, and a move back takes the very file we moved, whatever
// another launcher renamed in the meantime. Returns ERROR_SUCCESS, or the error of the step that
// failed. The old file is then back at its name, unless another launcher's new file has taken it.
DWORD replaceAside(const QString& from, const QString& to, const QString& aside)
{
    // This fails while somebody holds the old file without letting it be renamed, and then
    // nothing moves.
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
    explicit Native(win32::TemporaryFile file) : file(std::move(file)) {}
    win32::TemporaryFile file;
};

AtomicFile::AtomicFile(QString target, Kind kind)
    : m_target(QDir::toNativeSeparators(target)), m_kind(kind),
      m_native(std::make_unique<Native>(win32::TemporaryFile(m_target.toStdWString())))
{
    m_temporary = QString::fromStdWString(m_native->file.path());
    m_terminationTicket = removeAtTermination(m_temporary);
}

AtomicFile::AtomicFile(QString target, Kind kind, std::unique_ptr<Native> native, QString temporary)
    : m_target(QDir::toNativeSeparators(target)), m_temporary(std::move(temporary)), m_kind(kind),
      m_native(std::move(native))
{
}

std::unique_ptr<AtomicFile> AtomicFile::reopenKept(const QString& kept, QString target, Kind kind)
{
    const QString path = QDir::toNativeSeparators(kept);
    auto native = std::make_unique<Native>(
        win32::TemporaryFile::reopen(QDir::toNativeSeparators(target).toStdWString(), path.toStdWString()));
    return std::unique_ptr<AtomicFile>(new AtomicFile(std::move(target), kind, std::move(native), path));
}

AtomicFile::~AtomicFile()
{
    // The members close the file after this, so the handle keeps other launchers' clean-up away
    // until the file is gone.
    if (!m_committed)
        DeleteFileW(wide(m_temporary));
    forgetAtTermination(m_terminationTicket);
}

std::int64_t AtomicFile::size() const
{
    return m_native->file.size();
}

std::unique_ptr<QFile> AtomicFile::reader() const
{
    // A second handle on the very file this one writes, whatever its name now leads to. It shares
    // this handle's position, which is why every write goes to the end (TemporaryFile::write).
    // ReOpenFile would give one of its own, but Wine opens the name again for it.
    HANDLE reading = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), m_native->file.handle(), GetCurrentProcess(), &reading, GENERIC_READ,
                         FALSE, 0))
        throw core::Error("Cannot read " + m_temporary.toStdString() + ": " + win32::systemMessageUtf8(GetLastError()));
    auto reader = std::make_unique<HandleReader>(reading, m_temporary);
    if (!reader->seek(0))
        throw core::Error("Cannot read " + m_temporary.toStdString() + ": " + reader->errorString().toStdString());
    return reader;
}

void AtomicFile::write(std::string_view bytes)
{
    m_native->file.write(bytes);
}

void AtomicFile::commit(Patience& patience)
{
    (void)m_kind; // Windows runs any file it is asked to.
    m_native->file.flush();
    // Move it while it is still open, so that no clean-up can remove it on the way. A running
    // program's file cannot be replaced but can be set aside, while a file that somebody holds
    // refuses both until it is let go. Which error a held file gives depends on how it is held
    // (and on Wine's version).
    const DWORD error = untilLetGo(patience, [this] {
        DWORD refused = ERROR_SUCCESS;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (moveOver(m_temporary, m_target))
                return DWORD(ERROR_SUCCESS);
            refused = GetLastError();
            if (refused != ERROR_SHARING_VIOLATION && refused != ERROR_ACCESS_DENIED)
                return refused;
            const QString aside = QString::fromStdWString(win32::temporaryNameBeside(m_target.toStdWString()));
            const DWORD setAside = replaceAside(m_temporary, m_target, aside);
            if (setAside == ERROR_SUCCESS) {
                // This removes it now if its program has just ended, and otherwise a later
                // start does.
                removeUnlessHeld(aside);
                return DWORD(ERROR_SUCCESS);
            }
            // There is no old file to set aside. Either another launcher has set it aside for a
            // moment and the name is free again at once, or there was none and the held file is the
            // new one.
            if (setAside != ERROR_FILE_NOT_FOUND)
                return setAside;
        }
        return refused;
    });
    if (error != ERROR_SUCCESS)
        failAfterWaiting(m_target, "Cannot replace", error, {m_temporary, m_target}, patience);
    settled();
}

void AtomicFile::keepAs(const QString& kept, Patience& patience)
{
    m_native->file.flush();
    const QString to = QDir::toNativeSeparators(kept);
    // A file that was taken up again and is kept again stays where it is.
    if (to.compare(m_temporary, Qt::CaseInsensitive) != 0) {
        // Rename the open file itself, whose handle allows deleting, which renaming needs.
        const DWORD error =
            untilLetGo(patience, [&] { return moveOver(m_temporary, to) ? DWORD(ERROR_SUCCESS) : GetLastError(); });
        if (error != ERROR_SUCCESS)
            failAfterWaiting(kept, "Cannot keep", error, {m_temporary, to}, patience);
    }
    m_temporary = to;
    settled();
}

void AtomicFile::removeUnlessHeld(const QString& path)
{
    try {
        // Asking for sole use of the file fails while anyone has it open, such as a live AtomicFile
        // or a reader.
        const std::optional<File> file = File::open(nativePath(path), {.failure = "Cannot remove",
                                                                       .access = File::Access::Remove,
                                                                       .opening = File::Opening::ExistingOrNone,
                                                                       .sharing = File::Sharing::Nothing,
                                                                       .singleName = true});
        FILE_DISPOSITION_INFO dispose{};
        dispose.DeleteFile = TRUE;
        if (file)
            SetFileInformationByHandle(file->handle(), FileDispositionInfo, &dispose, sizeof dispose);
    } catch (const FileError&) {
        // A file that is not ours, is held, or cannot be opened, stays.
    }
}

bool removeFile(const QString& path, Patience& patience)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const DWORD error = untilLetGo(patience, [&] {
        if (DeleteFileW(name.c_str()))
            return DWORD(ERROR_SUCCESS);
        const DWORD refused = GetLastError();
        return refused == ERROR_FILE_NOT_FOUND ? DWORD(ERROR_SUCCESS) : refused;
    });
    return error == ERROR_SUCCESS;
}

} // namespace platform
