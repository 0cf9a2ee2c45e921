#pragma once

#include <QString>

namespace platform {

// The folder that holds the main program, its settings and the version list. Windows matches file
// names there without regard to case, and the launcher and the main program spell them differently
// ("ExZelvora.exe", "ExZelvora.EXE"). Elsewhere, an existing file whose name differs only in case
// is therefore taken for the one asked for.
class InstallFolder final
{
public:
    explicit InstallFolder(const QString& path);

    // The path with a trailing separator, as given in the site settings.
    const QString& path() const { return m_path; }

    // The file called name in this folder, using the existing entry's spelling when there is one.
    QString filePath(const QString& name) const;

private:
    QString m_path;
};

} // namespace platform
