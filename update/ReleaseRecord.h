#pragma once

#include "platform/InstallFolder.h"
#include "update/Release.h"

#include <QString>

#include <optional>
#include <string>

namespace update {

// The rollback floor of one main program's folder: the newest releases accepted there, below
// which nothing is installed or started again, as an earlier release served again or copied
// back would be.
struct RollbackFloor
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
    RollbackFloor newerOf(const RollbackFloor& other) const;
    // The newest publication of either kind.
    std::optional<PublicationTime> newestPublication() const;
    bool operator==(const RollbackFloor&) const = default;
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

    // The floor both files hold, the newer of each field; nothing for a missing file. Throws
    // platform::Error naming a file that is not a small regular one: a link or a folder put in
    // its place.
    RollbackFloor floor() const;
    // Raises the own file's fields to those of accepted that are newer; writes nothing when none
    // is. Throws platform::Error when the file cannot be written; it then stays as it was.
    void accept(const RollbackFloor& accepted) const;

private:
    QString m_ownFile;
    QString m_alsoHeeded;
};

} // namespace update
