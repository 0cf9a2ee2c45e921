#include "platform/Process.h"

#include "core/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <chrono>
#include <csignal>
#include <thread>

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

struct StartedProgram::Native
{
    qint64 pid;
};

StartedProgram::StartedProgram(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
StartedProgram::~StartedProgram() = default;
StartedProgram::StartedProgram(StartedProgram&&) noexcept = default;
StartedProgram& StartedProgram::operator=(StartedProgram&&) noexcept = default;

void StartedProgram::waitUntilReady() const
{
    // A detached program is not our child, so we treat it as running for as long as it can be
    // signalled.
    constexpr auto kPatience = std::chrono::seconds(2);
    constexpr auto kPause = std::chrono::milliseconds(20);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (::kill(pid_t(m_native->pid), 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kPause);
}

StartedProgram startDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    qint64 pid = 0;
    if (process.startDetached(&pid))
        return StartedProgram(std::make_unique<StartedProgram::Native>(StartedProgram::Native{pid}));
    QString reason = process.errorString();
    // The system reports "No such file or directory" for a script whose interpreter is missing, so
    // we check the interpreter ourselves.
    if (const QString interpreter = interpreterOf(program); !interpreter.isEmpty() && !QFileInfo::exists(interpreter))
        reason = QStringLiteral("its interpreter %1 is missing").arg(interpreter);
    throw core::Error(
        QStringLiteral("Cannot start %1: %2").arg(QDir::toNativeSeparators(program), reason).toStdString());
}

} // namespace platform
