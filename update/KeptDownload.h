#pragma once

#include "platform/AtomicFile.h"
#include "platform/File.h"
#include "platform/InstallFolder.h"
#include "update/Release.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace update {

// What is kept beside the main program to be gone on with later ends in one of these in place of
// the random letters of our temporary files (platform/TemporaryName.h): the download and its
// record. A start's clean-up spares them for a day.
inline constexpr char kKeptPartEnd[] = "kept00";
inline constexpr char kKeptRecordEnd[] = "kept01";
inline constexpr std::chrono::hours kKeptFor{24};

// What the clean-up of the main program's folder spares (AtomicFile::removeAbandoned).
platform::KeptFiles keptDownloads();

// A download cut short, kept beside the program under our temporary files' marker, with what it
// is: the release, the server's validator of the file then, and how many bytes came. The next
// download of the same release asks only for the rest. Or a whole program that was downloaded
// and checked but could not be installed, with its SHA-256 as it was checked: the next start
// checks it again and installs it without fetching it.
class KeptDownload final
{
public:
    explicit KeptDownload(const platform::InstallFolder& folder);

    struct Record
    {
        Release release;
        std::string validator; // for If-Range
        std::int64_t bytes = 0;
        std::string checked; // a whole program's SHA-256 as it passed its checks; empty for a part
    };

    // What is kept, open for reading, and its record.
    struct Kept
    {
        Record record;
        platform::File part;
    };

    // What is kept for this release, none when nothing is or it is no longer of use (another
    // release, a day old, or not what its record says).
    std::optional<Kept> keptFor(const Release& release) const;

    const QString& partPath() const { return m_part; }

    // Keeps what file holds for the next start; a download that cannot keep it simply starts
    // over then.
    void keep(platform::AtomicFile& file, const Record& record) const noexcept;

    // What is kept goes, once whoever holds it lets go; what cannot go yet, the clean-up of a
    // later start takes.
    void remove() const noexcept;

    // The record alone, of a part taken up again: dropped without being installed, it goes with
    // its own AtomicFile.
    void removeRecord() const noexcept;

private:
    QString m_part;
    QString m_record;
};

} // namespace update
