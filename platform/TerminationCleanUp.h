#pragma once

#include <QString>

class QCoreApplication;

namespace platform {

// Files that must be removed even when the process is ended before their owners can remove them,
// such as the temporary files of AtomicFile while they exist. The table behind these functions is
// the only process-wide state in the launcher, because a signal handler can reach nothing else. It
// has a fixed size and takes no locks. A file that does not fit (a full table, a very long path) is
// left to the clean-up of the next start.

// Returns the ticket for forgetAtTermination(), or -1 when the file did not fit.
int removeAtTermination(const QString& path);
void forgetAtTermination(int ticket);

// Removes the registered files now, for a process that is about to be ended. A file that is still
// open in this process goes once it is closed (Windows) or at once (POSIX).
void removeRegisteredFiles() noexcept;

// Makes SIGTERM, SIGINT and SIGHUP (POSIX) remove the registered files and then end the process as
// the signal would have. Signals that were ignored when the process started stay ignored. The
// application's aboutToQuit also removes the files, because Qt sends it when a Windows session
// ends, and the system then ends the process without unwinding anything.
void removeRegisteredFilesWhenEnded(QCoreApplication& app);

} // namespace platform
