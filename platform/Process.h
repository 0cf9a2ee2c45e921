#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Starts program with exactly these arguments, no shell in between, and does not wait for it.
// Returns whether it started; the launcher hands over and leaves either way.
bool startDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory);

} // namespace platform
