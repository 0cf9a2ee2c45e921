#include "platform/TerminationCleanUp.h"
#include "platform/TerminationCleanUpNative.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace platform::termination {

namespace {

extern "C" void onTerminationSignal(int signal)
{
    const int savedErrno = errno;
    removeRegisteredFiles();
    // The handler was reset on entry, so the signal now ends the process the way it always would.
    ::raise(signal);
    errno = savedErrno;
}

} // namespace

std::basic_string<NativeChar> nativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

void removeFile(const NativeChar* path) noexcept
{
    ::unlink(path);
}

void removeOnTerminationSignals()
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old
        {
        };
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action
        {
        };
        action.sa_handler = onTerminationSignal;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

} // namespace platform::termination
