#include "platform/AtomicFile.h"

#include <QDir>

#include <algorithm>

namespace platform {

void AtomicFile::removeAbandoned(const QString& folder, const QStringList& targets)
{
    const QLatin1String marker(kMarker);
    const auto isOurs = [&](QStringView name) {
        if (name.size() <= marker.size() + kRandomLength)
            return false;
        const QStringView random = name.right(kRandomLength);
        const QStringView prefix = name.chopped(kRandomLength);
        return prefix.endsWith(marker) &&
               targets.contains(prefix.chopped(marker.size()).toString(), Qt::CaseInsensitive) &&
               std::all_of(random.begin(), random.end(),
                           [](QChar c) { return QLatin1String(kRandomLetters).contains(c); });
    };
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks))
        if (isOurs(name))
            removeUnlessHeld(dir.filePath(name));
}

void writeFileAtomically(const QString& target, std::string_view bytes)
{
    AtomicFile file(target);
    file.write(bytes);
    file.commit();
}

} // namespace platform
