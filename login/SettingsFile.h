#pragma once

#include "platform/Patience.h"

#include <QString>

#include <chrono>
#include <utility>
#include <vector>

namespace login {

// The lock file beside the settings file. Its byte-range locks are seen by every session of the PC,
// and by other PCs when the folder is shared. Byte kHandOffLockByte lets one log-in at a time
// record its employee and start the main program, which reads that record. Byte kSettingsLockByte
// lets one launcher at a time change the settings file, from its read to its replacement. The two
// are separate so that remembering a field never waits for a colleague's main program to start.
inline const QString kLockFileName = QStringLiteral("handoff.lock");
inline constexpr int kHandOffLockByte = 0;
inline constexpr int kSettingsLockByte = 1;

// The settings file that the launcher shares with the main program. It is an INI file in code page
// 949, read and written with the rules of the Windows profile functions. Nothing is cached, and
// every call opens the file, so that every write reaches it at once.
class SettingsFile final
{
public:
    using Values = std::vector<std::pair<QString, QString>>;

    // How long a write waits for the lock and for a program that holds the file. A scanner
    // holds a new file for a few hundred milliseconds, and another launcher holds the lock for a
    // moment.
    static constexpr std::chrono::seconds kWritePatience{10};

    explicit SettingsFile(QString path);

    // Returns the stored text, cut to 2047 bytes at a character boundary, or defaultValue when the
    // file, section or key is missing. Throws core::Error naming the file when it cannot be
    // read, or when it is anything but a regular file of at most 1 MiB. A link is refused too,
    // because following it would let our writes land wherever it points.
    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;

    // Sets each key in section, in the order given, creating the file and section as needed. The
    // file is replaced whole or not at all, once for all the keys, and not at all when it already
    // holds the values. Writers in every session of the PC take turns through the lock beside the
    // file. Where that lock file cannot be opened at all (for lack of rights to create it), they go
    // on without it, as they did before the lock existed. Throws core::Error
    // "Unable to write to <path>" when the write fails, when the lock or the file is held past
    // patience, and for a file that readString refuses.
    void writeStrings(const QString& section, const Values& values, platform::Patience& patience);
    // Sets one key, waiting at most kWritePatience.
    void writeString(const QString& section, const QString& key, const QString& value);

private:
    QString m_path;
};

} // namespace login
