#include "platform/SingleInstance.h"

#include <QLocalSocket>

#ifdef Q_OS_WIN
#include <QCryptographicHash>

#include <windows.h>

#include <lmcons.h>
#else
#include <QStandardPaths>

#include <unistd.h>
#endif

namespace {

// A running process answers at once, even a busy one: the system accepts on its behalf.
constexpr int kAnswerMs = 2000;

QString userServerName(const QString& name)
{
#ifdef Q_OS_WIN
    // Every user of the machine sees the same pipe names.
    wchar_t user[UNLEN + 1];
    DWORD size = UNLEN + 1;
    if (!GetUserNameW(user, &size))
        return name;
    const QByteArray userName = QString::fromWCharArray(user, int(size) - 1).toUtf8();
    return name + QLatin1Char('-') +
           QString::fromLatin1(QCryptographicHash::hash(userName, QCryptographicHash::Sha256).toHex().left(16));
#else
    // The runtime folder is the user's own; without one, the user's number keeps users apart.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return name + QLatin1Char('-') + QString::number(getuid());
    return runtime + QLatin1Char('/') + name;
#endif
}

// True when a running process took the knock.
bool knock(const QString& server)
{
    QLocalSocket socket;
    socket.connectToServer(server);
    if (!socket.waitForConnected(kAnswerMs))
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

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent)
{
    const QString server = userServerName(name);
    if (knock(server)) {
        m_first = false;
        return;
    }
    // No one answered: a socket left there is a killed process's.
    QLocalServer::removeServer(server);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromServer();
            emit knocked();
        }
    });
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // Should another start have won the race to listen, both run; that is no worse than before.
    m_server.listen(server);
}

} // namespace platform
