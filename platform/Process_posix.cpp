#include "platform/Process.h"

#include <QProcess>

namespace platform {

bool startDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    return QProcess::startDetached(program, arguments, workingDirectory);
}

} // namespace platform
