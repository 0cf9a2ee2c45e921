#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace platform {

// Keeps one running process per user under a name. The first process to take a lock that only
// this user's processes can reach runs and listens. A later start knocks on it and leaves once a
// process of the same user has answered. A start that finds no place of the user's own, or no
// answer it can trust, runs as well, because two windows are better than none.
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when a running process of this user answered the knock, so this one has nothing left
    // to do.
    bool isFirst() const { return m_first; }
    // Why this first process cannot answer knocks, which means later starts will run beside it.
    // Empty when it can answer. For the support log.
    const QString& notAnswering() const { return m_notAnswering; }

signals:
    // A later start knocked.
    void knocked();

private:
    // Where this user's processes meet: the lock that decides which one runs and the server that
    // the others knock on. It also holds the user this process runs as, in the system's words,
    // because a process that answers a knock must run as the same user.
    struct Place
    {
        QString lock;
        QString server;
        QString user;
    };

    // The system's part (SingleInstance_posix.cpp, SingleInstance_windows.cpp). It holds the lock,
    // finds this user's place and tells whom a knock reached.
    struct Native;
    struct NativeDeleter
    {
        void operator()(Native* native) const;
    };
    using Lock = std::unique_ptr<Native, NativeDeleter>;
    static std::optional<Place> userPlace(const QString& name);
    // Held while this process runs as the first. Returns no lock when another process holds it.
    static Lock takeLock(const QString& lock);
    // The user who runs the process that took this connection, or nothing when the system cannot
    // tell.
    static std::optional<QString> userWhoAnswered(const QLocalSocket& socket);
    // The process that answered may bring its window to the front.
    static void letAnswererComeToFront();

    // True when a running process of this user took the knock.
    static bool knock(const Place& place);
    void listen(const QString& server);

    std::unique_ptr<QLocalServer> m_server;
    Lock m_lock; // held while this process runs as the first
    bool m_first = true;
    QString m_notAnswering;
};

} // namespace platform
