#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace platform {

// One running process per user under a name: the first listens, a later start knocks on it.
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    // Knocks when a process of this user already listens under name; listens otherwise.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);

    // False when another process answered the knock: this one has nothing left to do.
    bool isFirst() const { return m_first; }

signals:
    // A later start knocked.
    void knocked();

private:
    QLocalServer m_server;
    bool m_first = true;
};

} // namespace platform
