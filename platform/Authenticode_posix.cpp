/*
 * Refuses every program by throwing, so a caller never receives a signer name here.
 */
#include "platform/Authenticode.h"

#include "platform/Error.h"

namespace platform {

QString authenticodeSigner(QFile& program)
{
    throw Error("Authenticode signatures are checked on Windows only; " + program.fileName().toStdString() +
                " is not checked here");
}

} // namespace platform
