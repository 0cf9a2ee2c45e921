#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Starts program with exactly these arguments, no shell in between, and does not wait for it.
// Throws platform::Error naming the program and the system's reason when it cannot be started.
void startDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory);

} // namespace platform
