#include "platform/AtomicFile.h"

#include "platform/Error.h"

#include <QDir>

#include <windows.h>

namespace platform {

namespace {

[[noreturn]] void fail(const QString& target, const char* what)
{
    throw Error(std::string(what) + " " + QDir::toNativeSeparators(target).toStdString() + " (error " +
                std::to_string(GetLastError()) + ")");
}

HANDLE handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

} // namespace

AtomicFile::AtomicFile(QString target, Kind kind)
    : m_target(QDir::toNativeSeparators(target)), m_kind(kind),
      m_handle(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE))
{
    for (int attempt = 0; attempt < 100 && handle(m_handle) == INVALID_HANDLE_VALUE; ++attempt) {
        m_temporary = QStringLiteral("%1.%2.tmp").arg(m_target).arg(GetTickCount64() + DWORD(attempt), 0, 16);
        m_handle = reinterpret_cast<std::intptr_t>(CreateFileW(reinterpret_cast<LPCWSTR>(m_temporary.utf16()),
                                                               GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (handle(m_handle) == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (handle(m_handle) == INVALID_HANDLE_VALUE)
        fail(m_target, "cannot create a file beside");
}

AtomicFile::~AtomicFile()
{
    if (handle(m_handle) != INVALID_HANDLE_VALUE)
        CloseHandle(handle(m_handle));
    if (!m_committed)
        DeleteFileW(reinterpret_cast<LPCWSTR>(m_temporary.utf16()));
}

void AtomicFile::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(handle(m_handle), bytes.data(), chunk, &written, nullptr) || written == 0)
            fail(m_target, "cannot write");
        bytes.remove_prefix(written);
    }
}

void AtomicFile::commit()
{
    (void)m_kind; // Windows runs any file it is asked to.
    if (!FlushFileBuffers(handle(m_handle)))
        fail(m_target, "cannot write");
    CloseHandle(handle(m_handle));
    m_handle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    // A running main program holds its file open: the move fails and the old file stays.
    if (!MoveFileExW(reinterpret_cast<LPCWSTR>(m_temporary.utf16()), reinterpret_cast<LPCWSTR>(m_target.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(m_target, "cannot replace");
    m_committed = true;
}

} // namespace platform
