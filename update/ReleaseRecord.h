#pragma once

#include "platform/InstallFolder.h"
#include "update/Release.h"

#include <QString>

#include <optional>
#include <string>

namespace update {

// The newest releases accepted for one main program's folder: no older one is installed or
// started there again, as an earlier release served again or copied back would be.
struct NewestRelease
{
    // The newest version list accepted (update_public_key): an older one is refused.
    std::optional<PublicationTime> list;
    // The newest program installed or started (update_public_key): an older one is not started.
    // Apart from the list's, so that a download that fails after a newer list leaves the
    // installed program usable.
    std::optional<PublicationTime> program;
    // The highest FileVersion installed or started (update_publisher alone, which binds no time).
    std::optional<Version> version;

    // Each field the newer of the two.
    NewestRelease newerOf(const NewestRelease& other) const;
    // The newest publication of either kind.
    std::optional<PublicationTime> newestPublication() const;
    bool operator==(const NewestRelease&) const = default;
};

// Where the launcher and the update service keep what they accepted: a file of "key=value" lines
// that only its owner writes. The launcher keeps its own in the user's profile and, where the
// update service installs the updates, also heeds the service's, in the main program's folder,
// which users only read.
class ReleaseRecord final
{
public:
    // The service's record, in the main program's folder.
    static constexpr char kServiceRecordName[] = "newest-release.ini";

    // ownFile is written; alsoHeeded, when given, is only read.
    explicit ReleaseRecord(QString ownFile, QString alsoHeeded = {});

    // The user's record of folder, in the folder of their own given (the launcher's in the
    // profile): one file per main program's folder, so that two sites on a PC never hold each
    // other back.
    static QString userFile(const QString& userFolder, const platform::InstallFolder& folder);
    static QString serviceFile(const platform::InstallFolder& folder);

    const QString& ownFile() const { return m_ownFile; }

    // The newer of each field of both files; nothing for a missing file. Throws platform::Error
    // naming a file that is not a small regular one: a link or a folder put in its place.
    NewestRelease newest() const;
    // Raises the own file's fields to those of release that are newer; writes nothing when none
    // is. Throws platform::Error when the file cannot be written; it then stays as it was.
    void accept(const NewestRelease& release) const;

private:
    QString m_ownFile;
    QString m_alsoHeeded;
};

} // namespace update
