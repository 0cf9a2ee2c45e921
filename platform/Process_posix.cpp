#include "platform/Process.h"

#include "platform/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace platform {

namespace {

// The interpreter a script names on its first line ("#!/bin/sh"), or nothing for any other file.
QString interpreterOf(const QString& program)
{
    QFile file(program);
    if (!QFileInfo(program).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = file.readLine(256);
    if (!line.startsWith("#!"))
        return {};
    const QByteArray named = line.mid(2).trimmed();
    return QFile::decodeName(named.left(named.indexOf(' ')));
}

} // namespace

void startDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    if (process.startDetached())
        return;
    QString reason = process.errorString();
    // The system says "No such file or directory" of a script whose interpreter is missing.
    if (const QString interpreter = interpreterOf(program); !interpreter.isEmpty() && !QFileInfo::exists(interpreter))
        reason = QStringLiteral("its interpreter %1 is missing").arg(interpreter);
    throw Error(QStringLiteral("cannot start %1: %2").arg(QDir::toNativeSeparators(program), reason).toStdString());
}

} // namespace platform
