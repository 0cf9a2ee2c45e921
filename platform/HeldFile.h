#pragma once

#include "platform/HandleReader.h"

#include <QFile>
#include <QString>

#include <memory>

namespace platform {

// Keeps a file as it is while it lives: on Windows nobody can write, replace, rename or delete
// it meanwhile (it is open with reads alone shared), so that the program that was checked is the
// program that is started, though other users may write its folder. POSIX has no such lock;
// there it only holds the file open. Throws core::Error naming the file when it cannot be
// held, for instance because another program is writing it.
class HeldFile final
{
public:
    explicit HeldFile(const QString& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // The held file itself, open for reading, named by its path (fileName(), for the checks'
    // messages): checks read through it, never by the path, which a link could make lead
    // elsewhere meanwhile.
    QFile& content() { return *m_content; }

    // Throws core::Error unless the path still leads to the held file, and through no link
    // on the way (Windows: the handle's final path is the path itself). Once it holds, the file
    // the path names is the file that was checked, for as long as it is held.
    void requireNamedByItsPath() const;

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
    std::unique_ptr<HandleReader> m_content;
};

} // namespace platform
