/*
 * Joins a name to the folder path and, outside Windows, falls back to an entry that differs only
 * in case.
 */
#include "platform/InstallFolder.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

InstallFolder::InstallFolder(QString path) : m_path(std::move(path))
{
    if (!m_path.endsWith(QLatin1Char('/')) && !m_path.endsWith(QLatin1Char('\\')))
        m_path += QLatin1Char('/');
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
