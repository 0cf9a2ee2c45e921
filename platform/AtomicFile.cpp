#include "platform/AtomicFile.h"

#include <QDir>
#include <QRegularExpression>

namespace platform {

void AtomicFile::removeAbandoned(const QString& folder)
{
    static const QRegularExpression ours(QStringLiteral("^.+%1[A-Za-z0-9]{%2}$")
                                             .arg(QRegularExpression::escape(QLatin1String(kMarker)))
                                             .arg(kRandomLength));
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks))
        if (ours.match(name).hasMatch())
            removeUnlessHeld(dir.filePath(name));
}

void writeFileAtomically(const QString& target, std::string_view bytes)
{
    AtomicFile file(target);
    file.write(bytes);
    file.commit();
}

} // namespace platform
