#include "platform/Process.h"

#include "core/Error.h"
#include "platform/Win32.h"

#include <QDir>

#include <algorithm>

#include <windows.h>

namespace platform {

namespace {

// Quotes one argument so that the C runtime's command-line parser reads it back as it was. It is
// quoted when it holds a blank or a quote, and backslashes are doubled only before a quote.
QString quotedArgument(const QString& argument)
{
    const auto needsQuotes = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('"');
    };
    if (!argument.isEmpty() && std::none_of(argument.begin(), argument.end(), needsQuotes))
        return argument;
    QString out = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        out += QString(c == QLatin1Char('"') ? backslashes * 2 + 1 : backslashes, QLatin1Char('\\'));
        out += c;
        backslashes = 0;
    }
    out += QString(backslashes * 2, QLatin1Char('\\'));
    out += QLatin1Char('"');
    return out;
}

} // namespace

struct StartedProgram::Native
{
    win32::Handle process;
};

StartedProgram::StartedProgram(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
StartedProgram::~StartedProgram() = default;
StartedProgram::StartedProgram(StartedProgram&&) noexcept = default;
StartedProgram& StartedProgram::operator=(StartedProgram&&) noexcept = default;

void StartedProgram::waitUntilReady() const
{
    // The wait returns at once for a program without a window, or one that has ended.
    constexpr DWORD kPatienceMs = 10000;
    WaitForInputIdle(m_native->process.get(), kPatienceMs);
}

StartedProgram startDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    const QString application = QDir::toNativeSeparators(program);
    QString commandLine = quotedArgument(application);
    for (const QString& argument : arguments)
        commandLine += QLatin1Char(' ') + quotedArgument(argument);
    const QString folder = QDir::toNativeSeparators(workingDirectory);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // The application is named outright, so no search path and no shell decides what runs.
    if (!CreateProcessW(reinterpret_cast<LPCWSTR>(application.utf16()), reinterpret_cast<LPWSTR>(commandLine.data()),
                        nullptr, nullptr, FALSE, 0, nullptr,
                        folder.isEmpty() ? nullptr : reinterpret_cast<LPCWSTR>(folder.utf16()), &startup, &started)) {
        const DWORD error = GetLastError();
        throw core::Error(QStringLiteral("Cannot start %1: %2")
                              .arg(application, QString::fromStdWString(win32::systemMessage(error)))
                              .toStdString());
    }
    // The program is left to run on its own. The handle is kept only to tell when it is ready.
    const win32::Handle thread(started.hThread);
    return StartedProgram(
        std::make_unique<StartedProgram::Native>(StartedProgram::Native{win32::Handle(started.hProcess)}));
}

} // namespace platform
