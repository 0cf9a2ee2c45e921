#pragma once

#include <QString>

class QCoreApplication;

namespace platform {

// Files that must go even when the process is ended before their owners can remove them: the
// temporary files of AtomicFile while they live. The table behind these functions is the one
// piece of process-wide state in the launcher, because a signal handler has nothing else to
// reach; it has a fixed size and takes no locks. A file that does not fit (table full, path
// very long) is left to the clean-up of the next start.

// Returns the ticket for forgetAtTermination(), or -1 when the file did not fit.
int removeAtTermination(const QString& path);
void forgetAtTermination(int ticket);

// Removes the registered files now, for a process about to be ended. A file still open in this
// process goes once it is closed (Windows) or at once (POSIX).
void removeRegisteredFiles() noexcept;

// SIGTERM, SIGINT and SIGHUP (POSIX) remove the registered files and then end the process as
// the signal would have; signals the process was started with ignored stay ignored. The
// application's aboutToQuit removes them too: Qt sends it when a Windows session ends, and the
// system then ends the process without unwinding anything.
void removeRegisteredFilesWhenEnded(QCoreApplication& app);

} // namespace platform
