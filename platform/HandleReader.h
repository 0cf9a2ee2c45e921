#pragma once

#include "platform/File.h"

#include <QFile>
#include <QString>

#include <memory>

namespace platform {

// A file read through a handle of its own rather than by its name, which another user could make
// lead elsewhere meanwhile. Qt forgets the name of a file opened on a handle; this one keeps it
// for the checks' messages (fileName()).
class HandleReader final : public QFile
{
public:
    // Takes handle, a new handle open for reading that nothing else uses, and reads through it;
    // it is closed with this object, or at once when it cannot be read. Throws core::Error
    // ("Cannot read <name>: <why>").
    HandleReader(NativeHandle handle, const QString& name);
    // Reads file, named name, through a duplicate of its handle, which shares its position.
    static std::unique_ptr<HandleReader> of(const File& file, const QString& name);
    QString fileName() const override { return m_name; }

private:
    QString m_name;
};

} // namespace platform
