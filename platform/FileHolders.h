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

// The other processes that have any of these files open, as far as the system tells: the
// Restart Manager on Windows, the processes' open files under /proc elsewhere. Empty when it
// finds none or cannot tell; never fails, since it only helps to explain a failure.
std::vector<FileHolder> findFileHolders(const QStringList& paths);

// "scan.exe (pid 1234), backup.exe (pid 99)", for the support log and the error box: at most
// a few, and how many more.
QString describeFileHolders(const std::vector<FileHolder>& holders);

} // namespace platform
