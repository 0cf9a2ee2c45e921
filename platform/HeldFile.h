#pragma once

#include "platform/HandleReader.h"

#include <QFile>
#include <QString>

#include <memory>

namespace platform {

// Keeps a file unchanged for as long as this object exists. On Windows nobody can write, replace,
// rename or delete it in the meantime, because it is open with only reading shared. The program
// that was checked is then the program that is started, even though other users may write its
// folder. POSIX has no such lock, so there it only holds the file open. Throws core::Error naming
// the file when it cannot be held, for instance because another program is writing it.
class HeldFile final
{
public:
    explicit HeldFile(const QString& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // The held file itself, open for reading and named by its path (fileName(), for the checks'
    // messages). Checks read through it and never by the path, because a link could make the path
    // lead elsewhere in the meantime.
    QFile& content() { return *m_content; }

    // Throws core::Error unless the path still leads to the held file, without a link on the way
    // (on Windows, the handle's final path must be the path itself). Once this passes, the file
    // that the path names is the file that was checked, for as long as it is held.
    void requireNamedByItsPath() const;

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
    std::unique_ptr<HandleReader> m_content;
};

} // namespace platform
