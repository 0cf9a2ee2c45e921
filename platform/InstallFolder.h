#pragma once

#include <QString>

namespace platform {

// The folder the main program, its settings and the version list live in. Windows matches
// file names there without regard to case, and the launcher and the main program spell them
// differently ("ExZelvora.exe", "ExZelvora.EXE"); elsewhere an existing file whose name
// differs only in case is taken for the one asked for.
class InstallFolder final
{
public:
    explicit InstallFolder(const QString& path);

    // With a trailing separator, as given in the site settings.
    const QString& path() const { return m_path; }

    // The file called name in this folder: the existing entry when there is one.
    QString filePath(const QString& name) const;

private:
    QString m_path;
};

} // namespace platform
