#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace platform {

namespace {

// A running process answers at once, even when it is busy, because the system accepts on its
// behalf. A process that has just taken the lock may need a moment more before it listens.
constexpr int kAnswerMs = 2000;
constexpr int kKnockForMs = 3000;
constexpr int kKnockPauseMs = 50;

} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent), m_server(std::make_unique<QLocalServer>())
{
    const std::optional<Place> place = userPlace(name);
    if (!place)
        return;
    // The lock holder may not listen yet, or may just have ended.
    const QDeadlineTimer deadline(kKnockForMs);
    for (;;) {
        if (Lock lock = takeLock(place->lock)) {
            m_lock = std::move(lock);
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
    // Close the server before the lock goes, so that a start that takes the lock next does not
    // find this process still answering.
    m_server->close();
}

bool SingleInstance::knock(const Place& place)
{
    QLocalSocket socket;
    socket.connectToServer(place.server);
    if (!socket.waitForConnected(kAnswerMs) || userWhoAnswered(socket) != place.user)
        return false;
    letAnswererComeToFront();
    // Wait for the running process to hang up once it has taken the knock, because leaving earlier
    // could lose the knock.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kAnswerMs);
    return true;
}

void SingleInstance::listen(const QString& server)
{
    // Whoever holds the lock owns the name, so a socket left there belongs to a killed process.
    QLocalServer::removeServer(server);
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromServer();
            emit knocked();
        }
    });
    // Only this user may open the pipe (Windows) or the socket.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // This process is still the first. Later starts find nobody to answer and, once they have
    // knocked long enough, run too, as they would beside a launcher that cannot be reached.
    if (!m_server->listen(server))
        m_notAnswering = QStringLiteral("Cannot listen on %1: %2").arg(server, m_server->errorString());
}

} // namespace platform
