#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

// A program started on its own. It keeps running when this object goes.
class StartedProgram final
{
public:
    ~StartedProgram();
    StartedProgram(StartedProgram&&) noexcept;
    StartedProgram& operator=(StartedProgram&&) noexcept;

    // Waits until the program is ready for its user. On Windows that is until it waits for input
    // (WaitForInputIdle), for at most 10 s. Elsewhere a program gives no such sign, so it waits
    // until the program has ended or 2 s have passed.
    void waitUntilReady() const;

private:
    friend StartedProgram startDetached(const QString&, const QStringList&, const QString&);
    // What identifies the started process on this system (Process_posix.cpp, Process_windows.cpp).
    struct Native;

    explicit StartedProgram(std::unique_ptr<Native> native);

    std::unique_ptr<Native> m_native;
};

// Starts program with exactly these arguments and no shell in between, and does not wait for it.
// Throws core::Error naming the program and the system's reason when it cannot be started.
StartedProgram startDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory);

} // namespace platform
