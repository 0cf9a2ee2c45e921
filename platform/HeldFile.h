#pragma once

#include <QString>

#include <memory>

namespace platform {

// Keeps a file as it is while it lives: on Windows nobody can write, replace, rename or delete
// it meanwhile (it is open with reads alone shared), so that the program that was checked is the
// program that is started, though other users may write its folder. POSIX has no such lock;
// there it only holds the file open. Throws platform::Error naming the file when it cannot be
// held, for instance because another program is writing it.
class HeldFile final
{
public:
    explicit HeldFile(const QString& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

} // namespace platform
