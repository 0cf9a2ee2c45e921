#include "platform/HeldFile.h"

#include "platform/Error.h"
#include "platform/Posix.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace platform {

struct HeldFile::Handle
{
    posix::Descriptor file;
};

HeldFile::HeldFile(const QString& path)
{
    posix::Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        throw Error("Cannot hold " + path.toStdString() + " unchanged: " + std::strerror(errno));
    m_handle = std::make_unique<Handle>(Handle{std::move(file)});
}

HeldFile::~HeldFile() = default;

} // namespace platform
