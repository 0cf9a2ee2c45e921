#include "platform/Authenticode.h"

#include "platform/Error.h"

namespace platform {

QString authenticodeSigner(const QString& program)
{
    throw Error("Authenticode signatures are checked on Windows only; " + program.toStdString() +
                " is not checked here");
}

} // namespace platform
