#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace platform {

// A program that has a file open.
struct FileHolder
{
    QString name;
    qint64 pid = 0;
    bool operator==(const FileHolder&) const = default;
};

// The other processes that have any of these files open, as far as the system can tell. Windows
// asks the Restart Manager, and other systems look at the processes' open files under /proc.
// Returns empty when it finds none or cannot tell. It never fails, because it only helps to
// explain a failure.
std::vector<FileHolder> findFileHolders(const QStringList& paths);

// Describes holders as "scan.exe (pid 1234), backup.exe (pid 99)" for the support log and the
// error box. It names at most a few and says how many more there are.
QString describeFileHolders(const std::vector<FileHolder>& holders);

} // namespace platform
