#include "platform/SingleInstance.h"

#include "platform/NativePath.h"

#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

// An flock belongs to the open file, so a process lets go of it however it ends.
struct SingleInstance::Native
{
    File lock;
};

void SingleInstance::NativeDeleter::operator()(Native* native) const
{
    delete native;
}

std::optional<SingleInstance::Place> SingleInstance::userPlace(const QString& name)
{
    // Qt makes the runtime folder when XDG_RUNTIME_DIR is not set, and only ever gives the user's
    // own private folder, so nobody else can put a socket or a lock there.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return std::nullopt;
    const QString base = runtime + QLatin1Char('/') + name;
    return Place{base + QStringLiteral(".lock"), base, QString::number(::geteuid())};
}

SingleInstance::Lock SingleInstance::takeLock(const QString& lock)
{
    try {
        File file = *File::open(
            nativePath(lock),
            {.failure = "Cannot lock", .access = File::Access::ReadWrite, .opening = File::Opening::CreatedIfMissing});
        if (::flock(file.handle(), LOCK_EX | LOCK_NB) != 0)
            return nullptr;
        return Lock(new Native{std::move(file)});
    } catch (const FileError&) {
        return nullptr;
    }
}

std::optional<QString> SingleInstance::userWhoAnswered(const QLocalSocket& socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::nullopt;
    return QString::number(peer.uid);
}

void SingleInstance::letAnswererComeToFront() {}

} // namespace platform
