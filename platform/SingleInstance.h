#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <memory>

namespace platform {

// One running process per user under a name. The first to take a lock that only this user's
// processes can reach runs and listens; a later start knocks on it and leaves once a process of
// this same user answered. A start that finds no place of the user's own, or no answer it can
// trust, runs too: two windows are better than none.
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when a running process of this user answered the knock: this one has nothing left to do.
    bool isFirst() const { return m_first; }

signals:
    // A later start knocked.
    void knocked();

private:
    // The lock as this system holds it (see SingleInstance.cpp).
    struct Native;

    void listen(const QString& server);

    QLocalServer m_server;
    std::unique_ptr<Native> m_lock; // held while this process runs as the first
    bool m_first = true;
};

} // namespace platform
