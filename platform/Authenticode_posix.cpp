#include "platform/Authenticode.h"

#include "core/Error.h"

namespace platform {

QString authenticodeSigner(QFile& program)
{
    throw core::Error("Authenticode signatures are checked on Windows only; " + program.fileName().toStdString() +
                      " is not checked here");
}

} // namespace platform
