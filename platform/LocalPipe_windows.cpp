#include "platform/LocalPipe.h"

#include "core/Error.h"
#include "platform/Win32.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <optional>

namespace platform {

namespace {

std::wstring pipePath(const QString& name)
{
    return L"\\\\.\\pipe\\" + name.toStdWString();
}

// Interactive users may read and write the pipe, but not create instances of it. GENERIC_WRITE
// would allow that, because FILE_CREATE_PIPE_INSTANCE is the same bit as FILE_APPEND_DATA. SYSTEM
// and the administrators may do anything. Nothing is inherited.
constexpr wchar_t kPipeSecurity[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x0012008b;;;IU)";

// One overlapped operation on a handle, waited for until a deadline and cancelled after it.
class Overlapped final
{
public:
    Overlapped() : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        if (!m_event.valid())
            throw core::Error("Cannot wait for the pipe: " + win32::systemMessageUtf8(GetLastError()));
        m_overlapped.hEvent = m_event.get();
    }
    OVERLAPPED* get() { return &m_overlapped; }

    // Waits for the operation that returned startError (ERROR_SUCCESS when it finished at once)
    // and returns the number of bytes moved. Returns nothing, and cancels the operation, when the
    // deadline or stop (when given) comes first.
    std::optional<DWORD> finish(HANDLE handle, DWORD startError, Deadline deadline, HANDLE stop = nullptr)
    {
        DWORD moved = 0;
        if (startError != ERROR_SUCCESS) {
            if (startError != ERROR_IO_PENDING)
                throw core::Error("The pipe broke: " + win32::systemMessageUtf8(startError));
            const HANDLE events[2] = {m_event.get(), stop};
            const DWORD waited =
                WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, DWORD(millisecondsUntil(deadline)));
            if (waited != WAIT_OBJECT_0) {
                CancelIoEx(handle, &m_overlapped);
                GetOverlappedResult(handle, &m_overlapped, &moved, TRUE);
                return std::nullopt;
            }
        }
        if (!GetOverlappedResult(handle, &m_overlapped, &moved, FALSE)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED)
                return 0;
            throw core::Error("The pipe broke: " + win32::systemMessageUtf8(error));
        }
        return moved;
    }

private:
    win32::Handle m_event;
    OVERLAPPED m_overlapped{};
};

} // namespace

// Each caller has an instance of its own, which is closed when done and never reused. Closing
// keeps what the caller still has to read, whereas DisconnectNamedPipe would throw it away.
struct PipeConnection::Native
{
    win32::Handle pipe;
};

PipeConnection::PipeConnection(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

PipeConnection::~PipeConnection() = default;

std::optional<std::string> PipeConnection::read(std::size_t maxBytes, Deadline deadline)
{
    std::string bytes(maxBytes, '\0');
    Overlapped reading;
    const DWORD error = ReadFile(m_native->pipe.get(), bytes.data(), DWORD(bytes.size()), nullptr, reading.get())
                            ? ERROR_SUCCESS
                            : GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED)
        return std::string();
    const std::optional<DWORD> got = reading.finish(m_native->pipe.get(), error, deadline);
    if (!got)
        return std::nullopt;
    bytes.resize(*got);
    return bytes;
}

void PipeConnection::write(std::string_view bytes, Deadline deadline)
{
    while (!bytes.empty()) {
        Overlapped writing;
        const DWORD error = WriteFile(m_native->pipe.get(), bytes.data(), DWORD(bytes.size()), nullptr, writing.get())
                                ? ERROR_SUCCESS
                                : GetLastError();
        const std::optional<DWORD> written = writing.finish(m_native->pipe.get(), error, deadline);
        if (!written)
            throw core::Error("The pipe did not take what was sent in time");
        if (*written == 0)
            throw core::Error("The pipe broke: the other end has closed it");
        bytes.remove_prefix(*written);
    }
}

std::uint32_t PipeConnection::serverProcessId() const
{
    ULONG process = 0;
    return GetNamedPipeServerProcessId(m_native->pipe.get(), &process) ? process : 0;
}

std::unique_ptr<PipeConnection> connectToPipe(const QString& name, Deadline deadline)
{
    const std::wstring path = pipePath(name);
    for (;;) {
        // Allow identification only, so that the server may learn who calls but never act as the
        // caller.
        win32::Handle pipe(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                       nullptr));
        if (pipe.valid())
            return std::make_unique<PipeConnection>(std::make_unique<PipeConnection::Native>(std::move(pipe)));
        const DWORD error = GetLastError();
        if (error != ERROR_PIPE_BUSY)
            throw core::Error("Nobody serves the pipe " + name.toStdString() + ": " + win32::systemMessageUtf8(error));
        // Every instance is taken, so wait for one within the deadline. The server makes the next
        // instance a moment after a caller connects, and in the meantime Wine's wait returns at
        // once.
        const DWORD left = DWORD(millisecondsUntil(deadline));
        if (left == 0)
            throw core::Error("The pipe " + name.toStdString() + " did not answer in time");
        if (!WaitNamedPipeW(path.c_str(), left))
            Sleep(std::min<DWORD>(left, 20));
    }
}

struct PipeServer::Native
{
    std::wstring path;
    PSECURITY_DESCRIPTOR security = nullptr;
    win32::Handle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE next = INVALID_HANDLE_VALUE; // the instance that waits for the next caller, owned by us
    std::atomic<bool> stopped = false;

    ~Native()
    {
        if (next != INVALID_HANDLE_VALUE)
            CloseHandle(next);
        LocalFree(security);
    }

    HANDLE newInstance(bool first)
    {
        SECURITY_ATTRIBUTES attributes{sizeof(attributes), security, FALSE};
        return CreateNamedPipeW(path.c_str(),
                                PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes);
    }
};

PipeServer::PipeServer(const QString& name) : m_native(std::make_unique<Native>())
{
    m_native->path = pipePath(name);
    if (!m_native->stop.valid() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1,
                                                                                         &m_native->security, nullptr))
        throw core::Error("Cannot serve the pipe " + name.toStdString() + ": " +
                          win32::systemMessageUtf8(GetLastError()));
    // The first instance must be ours, because a pipe that somebody else created first belongs to
    // them.
    m_native->next = m_native->newInstance(true);
    if (m_native->next == INVALID_HANDLE_VALUE)
        throw core::Error("Cannot serve the pipe " + name.toStdString() + ": " +
                          win32::systemMessageUtf8(GetLastError()));
}

PipeServer::~PipeServer() = default;

std::unique_ptr<PipeConnection> PipeServer::accept()
{
    while (!m_native->stopped) {
        Overlapped connecting;
        const DWORD error = ConnectNamedPipe(m_native->next, connecting.get()) ? ERROR_SUCCESS : GetLastError();
        if (error == ERROR_NO_DATA) {
            // A caller came and left before we looked, so the instance waits for the next one.
            DisconnectNamedPipe(m_native->next);
            continue;
        }
        // A caller that connected before we asked counts the same as one that connects now.
        if (error != ERROR_PIPE_CONNECTED) {
            const std::optional<DWORD> connected = connecting.finish(
                m_native->next, error, std::chrono::steady_clock::time_point::max(), m_native->stop.get());
            if (!connected)
                continue; // stopped, or an hour without a caller
        }
        const HANDLE another = m_native->newInstance(false);
        if (another == INVALID_HANDLE_VALUE)
            throw core::Error("Cannot serve another caller: " + win32::systemMessageUtf8(GetLastError()));
        // The connected instance goes to its caller, and the new one waits for the next caller.
        win32::Handle connected(std::exchange(m_native->next, another));
        return std::make_unique<PipeConnection>(std::make_unique<PipeConnection::Native>(std::move(connected)));
    }
    return nullptr;
}

void PipeServer::stop()
{
    m_native->stopped = true;
    SetEvent(m_native->stop.get());
}

} // namespace platform
