#pragma once

#include "platform/InstallFolder.h"
#include "update/Release.h"

#include <QString>

#include <optional>
#include <string>

namespace update {

// The rollback floor of one main program's folder: the newest releases accepted there. Nothing
// older is installed or started again, so an earlier release that is served again or copied back
// is refused.
struct RollbackFloor
{
    // The newest version list accepted (with update_public_key). An older list is refused.
    std::optional<PublicationTime> list;
    // The newest program installed or started (with update_public_key). An older program is not
    // started. It is kept apart from the list's time, so that a download that fails after a newer
    // list leaves the installed program usable.
    std::optional<PublicationTime> program;
    // The highest FileVersion installed or started. It is used with update_publisher alone,
    // because Authenticode binds no time to a release.
    std::optional<Version> version;

    // Takes the newer of the two for each field.
    RollbackFloor newerOf(const RollbackFloor& other) const;
    // The newest publication of either kind.
    std::optional<PublicationTime> newestPublication() const;
    bool operator==(const RollbackFloor&) const = default;
};

// Where the launcher and the update service keep what they accepted: a file of "key=value" lines
// that only its owner writes. The launcher keeps its own record in the user's profile. Where the
// update service installs the updates, the launcher also heeds the service's record, which lies in
// the main program's folder and which users can only read.
class ReleaseRecord final
{
public:
    // The service's record, in the main program's folder.
    static constexpr char kServiceRecordName[] = "newest-release.ini";

    // ownFile is written, while alsoHeeded, when given, is only read.
    explicit ReleaseRecord(QString ownFile, QString alsoHeeded = {});

    // The user's record for folder, placed in userFolder (the launcher's folder in the profile).
    // There is one file per main program's folder, so that two sites on a PC never hold each
    // other back.
    static QString userFile(const QString& userFolder, const platform::InstallFolder& folder);
    static QString serviceFile(const platform::InstallFolder& folder);

    const QString& ownFile() const { return m_ownFile; }

    // The floor that both files hold, taking the newer of each field; a missing file adds nothing.
    // Throws core::Error naming a file that is not a small regular file, such as a link or a
    // folder put in its place.
    RollbackFloor floor() const;
    // Raises the own file's fields to those of accepted that are newer, and writes nothing when
    // none is newer. Throws core::Error when the file cannot be written, and the file then
    // stays as it was.
    void accept(const RollbackFloor& accepted) const;

private:
    QString m_ownFile;
    QString m_alsoHeeded;
};

} // namespace update
