#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>

#include <optional>
#include <vector>

#ifdef Q_OS_WIN
#include "platform/Win32.h"

#include <windows.h>

#include <sddl.h>
#else
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// A running process answers at once, even a busy one: the system accepts on its behalf. One
// that has just taken the lock may need a moment more before it listens.
constexpr int kAnswerMs = 2000;
constexpr int kKnockForMs = 3000;
constexpr int kKnockPauseMs = 50;

// Where this user's processes meet: the lock that decides which one runs, and the server the
// others knock on.
struct Place
{
    QString lock;
    QString server;
};

#ifdef Q_OS_WIN

// The SID of the user a process runs as, as text ("S-1-5-21-...").
std::optional<QString> userSidOf(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return std::nullopt;
    const platform::win32::Handle owned(token);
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

std::optional<Place> userPlace(const QString& name)
{
    // Pipe names are seen by every user of the machine, so they carry the user's SID; the mutex
    // lives in the session's own namespace, where another session's user cannot take it first.
    const std::optional<QString> sid = userSidOf(GetCurrentProcess());
    if (!sid)
        return std::nullopt;
    return Place{QStringLiteral("Local\\") + name + QLatin1Char('-') + *sid, name + QLatin1Char('-') + *sid};
}

// Taken when no process of this user holds it yet; a mutex lives while any process has it open.
std::intptr_t takeLock(const QString& name)
{
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(name.utf16()));
    if (mutex && GetLastError() != ERROR_ALREADY_EXISTS)
        return reinterpret_cast<std::intptr_t>(mutex);
    if (mutex)
        CloseHandle(mutex);
    return 0;
}

void releaseLock(std::intptr_t lock)
{
    if (lock)
        CloseHandle(reinterpret_cast<HANDLE>(lock));
}

// Pipe names are the whole machine's: another user may have made ours first.
bool answeredByThisUser(const QLocalSocket& socket)
{
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(socket.socketDescriptor()), &pid))
        return false;
    const platform::win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid())
        return false;
    const std::optional<QString> server = userSidOf(process.get());
    return server && server == userSidOf(GetCurrentProcess());
}

#else

std::optional<Place> userPlace(const QString& name)
{
    // Qt makes the runtime folder when XDG_RUNTIME_DIR is not set, and gives none that is not
    // the user's own, private folder: nobody else can put a socket or a lock there.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return std::nullopt;
    const QString base = runtime + QLatin1Char('/') + name;
    return Place{base + QStringLiteral(".lock"), base};
}

// An flock belongs to the open file: a process that ends, however it ends, lets go of it.
std::intptr_t takeLock(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    ::close(fd);
    return -1;
}

void releaseLock(std::intptr_t lock)
{
    if (lock >= 0)
        ::close(int(lock));
}

bool answeredByThisUser(const QLocalSocket& socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::geteuid();
}

#endif

constexpr std::intptr_t kNoLock =
#ifdef Q_OS_WIN
    0;
#else
    -1;
#endif

// True when a running process of this user took the knock.
bool knock(const QString& server)
{
    QLocalSocket socket;
    socket.connectToServer(server);
    if (!socket.waitForConnected(kAnswerMs) || !answeredByThisUser(socket))
        return false;
#ifdef Q_OS_WIN
    // Windows lets only the program the user just started take the foreground; it passes that on.
    AllowSetForegroundWindow(ASFW_ANY);
#endif
    // The running process hangs up once it has taken the knock; leaving earlier could lose it.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kAnswerMs);
    return true;
}

} // namespace

namespace platform {

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent), m_lock(kNoLock)
{
    const std::optional<Place> place = userPlace(name);
    if (!place)
        return;
    // The lock holder may not listen yet, or may just have ended.
    const QDeadlineTimer deadline(kKnockForMs);
    for (;;) {
        m_lock = takeLock(place->lock);
        if (m_lock != kNoLock) {
            listen(place->server);
            return;
        }
        if (knock(place->server)) {
            m_first = false;
            return;
        }
        if (deadline.hasExpired())
            return;
        QThread::msleep(kKnockPauseMs);
    }
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    releaseLock(m_lock);
}

void SingleInstance::listen(const QString& server)
{
    // Whoever holds the lock owns the name: a socket left there is a killed process's.
    QLocalServer::removeServer(server);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromServer();
            emit knocked();
        }
    });
    // Only this user may open the pipe (Windows) or the socket.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.listen(server);
}

} // namespace platform
