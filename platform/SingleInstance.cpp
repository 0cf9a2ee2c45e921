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
#include "platform/Posix.h"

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
// others knock on; and who this process runs as, in the system's words, which a process that
// answers a knock must run as too.
struct Place
{
    QString lock;
    QString server;
    QString user;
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
    return Place{QStringLiteral("Local\\") + name + QLatin1Char('-') + *sid, name + QLatin1Char('-') + *sid, *sid};
}

// Taken when no process of this user holds it yet; a mutex lives while any process has it open.
platform::win32::Handle takeLock(const QString& name)
{
    platform::win32::Handle mutex(CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(name.utf16())));
    if (mutex.valid() && GetLastError() != ERROR_ALREADY_EXISTS)
        return mutex;
    return platform::win32::Handle(nullptr);
}

// Pipe names are the whole machine's: another user may have made ours first.
std::optional<QString> userWhoAnswered(const QLocalSocket& socket)
{
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(socket.socketDescriptor()), &pid))
        return std::nullopt;
    const platform::win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid())
        return std::nullopt;
    return userSidOf(process.get());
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
    return Place{base + QStringLiteral(".lock"), base, QString::number(::geteuid())};
}

// An flock belongs to the open file: a process that ends, however it ends, lets go of it.
platform::posix::Descriptor takeLock(const QString& path)
{
    platform::posix::Descriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.valid() && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0)
        return file;
    return platform::posix::Descriptor();
}

std::optional<QString> userWhoAnswered(const QLocalSocket& socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::nullopt;
    return QString::number(peer.uid);
}

#endif

// True when a running process of this user took the knock.
bool knock(const Place& place)
{
    QLocalSocket socket;
    socket.connectToServer(place.server);
    if (!socket.waitForConnected(kAnswerMs) || userWhoAnswered(socket) != place.user)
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

struct SingleInstance::Native
{
#ifdef Q_OS_WIN
    win32::Handle lock;
#else
    posix::Descriptor lock;
#endif
};

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent)
{
    const std::optional<Place> place = userPlace(name);
    if (!place)
        return;
    // The lock holder may not listen yet, or may just have ended.
    const QDeadlineTimer deadline(kKnockForMs);
    for (;;) {
        if (auto lock = takeLock(place->lock); lock.valid()) {
            m_lock = std::make_unique<Native>(Native{std::move(lock)});
            listen(place->server);
            return;
        }
        if (knock(*place)) {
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
    // Closed before the lock goes, with the members: a start that takes the lock next must not
    // find this process still answering.
    m_server.close();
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
    // Still the first: later starts find nobody to answer and, once they have knocked long
    // enough, run too, as they would beside a launcher that cannot be reached.
    if (!m_server.listen(server))
        qWarning("Cannot listen on %s: %s; later starts will run beside this one", qPrintable(server),
                 qPrintable(m_server.errorString()));
}

} // namespace platform
