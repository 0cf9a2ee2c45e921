#include "platform/Process.h"

#include "platform/Error.h"

#include <QDir>
#include <QProcess>

namespace platform {

void startDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    if (!process.startDetached())
        throw Error(QStringLiteral("cannot start %1: %2")
                        .arg(QDir::toNativeSeparators(program), process.errorString())
                        .toStdString());
}

} // namespace platform
