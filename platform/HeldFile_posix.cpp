#include "platform/HeldFile.h"

#include "platform/Error.h"
#include "platform/Posix.h"

#include <QFile>

#include <cerrno>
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
        throw Error(QStringLiteral("Cannot hold %1 unchanged: %2").arg(path, qt_error_string(errno)).toStdString());
    m_handle = std::make_unique<Handle>(Handle{std::move(file)});
}

HeldFile::~HeldFile() = default;

} // namespace platform
