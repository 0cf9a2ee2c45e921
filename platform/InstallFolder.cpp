#include "platform/InstallFolder.h"

#include "platform/FolderPath.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

InstallFolder::InstallFolder(const QString& path)
    : m_path(QString::fromStdString(withTrailingSeparator(path.toStdString())))
{
}

QString InstallFolder::filePath(const QString& name) const
{
    const QString exact = m_path + name;
#ifndef _WIN32
    if (!QFileInfo::exists(exact)) {
        const QStringList entries =
            QDir(m_path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // The first match listed wins; with none, the exact path is returned although nothing
        // exists there.
        for (const QString& entry : entries) {
            if (entry.compare(name, Qt::CaseInsensitive) == 0)
                return m_path + entry;
        }
    }
#endif
    return exact;
}

} // namespace platform
