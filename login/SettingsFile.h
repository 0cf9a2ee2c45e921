#pragma once

#include <QString>

namespace login {

// The settings file the launcher shares with the main program: an INI file in code page 949,
// read and written with the rules of the Windows profile functions. Nothing is cached: every
// call opens the file, so every write reaches it at once.
class SettingsFile final
{
public:
    explicit SettingsFile(QString path);

    // The stored text, cut to 2047 bytes at a character boundary, or defaultValue when the
    // file, section or key is missing. Throws platform::Error naming the file when it cannot be
    // read, or when it is anything but a regular file of at most 1 MiB: a link too is refused,
    // since following it would let our writes land wherever it points.
    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;

    // Sets key in section, creating the file and section as needed. The file is replaced whole
    // or not at all, and not at all when it already holds the value; launchers writing at the
    // same time take turns. Throws platform::Error "Unable to write to <path>" when that fails,
    // and for a file that readString refuses.
    void writeString(const QString& section, const QString& key, const QString& value);

private:
    QString m_path;
};

} // namespace login
