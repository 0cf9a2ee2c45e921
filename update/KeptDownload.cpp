/*
 * Stores a program download beside the installed program as two files, the bytes and a short text
 * record, and hands them back later for the same release. The record is what makes the bytes
 * usable: keep writes it last, remove takes it first, and keptFor accepts the bytes only when the
 * record parses and agrees with the release and the file size. An interruption between the two
 * steps therefore leaves bytes that keptFor ignores. A core::Error while reading counts as nothing
 * kept.
 */
#include "update/KeptDownload.h"

#include "core/Error.h"
#include "platform/NativePath.h"
#include "platform/SmallFile.h"
#include "platform/TemporaryName.h"
#include "update/KeyValueLines.h"
#include "update/MainProgram.h"

#include <charconv>
#include <string_view>

namespace update {

namespace {

// A few short lines.
constexpr std::size_t kMaxRecordBytes = 4096;
// Keeping comes after a download or an install that has waited already.
constexpr std::chrono::seconds kKeepPatience{2};

QString keptName(const platform::InstallFolder& folder, const char* end)
{
    return folder.filePath(kMainProgramName + QLatin1String(platform::kTemporaryMarker) + QLatin1String(end));
}

// A missing publication time is written as an empty value, which parse reads back as missing. The
// checked line is written only for a whole program, and its presence is how parse tells the two
// kinds apart.
std::string text(const KeptDownload::Record& record)
{
    return "version=" + record.release.version.bytes() + "\n" +
           "published=" + (record.release.published ? record.release.published->text() : std::string()) + "\n" +
           "validator=" + record.validator + "\n" + "bytes=" + std::to_string(record.bytes) + "\n" +
           (record.checked.empty() ? std::string() : "checked=" + record.checked + "\n");
}

std::optional<KeptDownload::Record> parse(std::string_view text)
{
    KeptDownload::Record record;
    bool hasVersion = false, hasBytes = false, timeReadable = true;
    const bool allPairs = forEachKeyValue(text, [&](std::string_view key, std::string_view value) {
        if (key == "version") {
            record.release.version = Version(std::string(value));
            hasVersion = true;
        } else if (key == "published" && !value.empty()) {
            record.release.published = PublicationTime::parse(value);
            timeReadable = timeReadable && record.release.published;
        } else if (key == "validator") {
            record.validator = std::string(value);
        } else if (key == "bytes") {
            // The whole value must be a number: 1000 is taken, while 1000x stops before the end
            // and an overflowing number sets ec. A negative number passes here and is turned away
            // by keptFor.
            const auto [last, ec] = std::from_chars(value.data(), value.data() + value.size(), record.bytes);
            hasBytes = ec == std::errc() && last == value.data() + value.size();
        } else if (key == "checked") {
            record.checked = std::string(value);
        }
    });
    // A part goes on with the server's validator; a whole program is taken as it was checked.
    const bool whole = !record.checked.empty();
    if (!allPairs || !timeReadable || !hasVersion || !hasBytes || (whole && !isSha256Hex(record.checked)) ||
        (!whole && record.validator.empty()))
        return std::nullopt;
    return record;
}

} // namespace

platform::KeptFiles keptDownloads()
{
    return {{QLatin1String(kKeptPartEnd), QLatin1String(kKeptRecordEnd)}, kKeptFor};
}

KeptDownload::KeptDownload(const platform::InstallFolder& folder)
    : m_part(keptName(folder, kKeptPartEnd)), m_record(keptName(folder, kKeptRecordEnd))
{
}

std::optional<KeptDownload::Kept> KeptDownload::keptFor(const Release& release) const
{
    try {
        const std::optional<std::string> text = platform::readSmallFile(m_record, kMaxRecordBytes);
        if (!text)
            return std::nullopt;
        std::optional<platform::File> part =
            platform::File::open(platform::nativePath(m_part),
                                 {.failure = "Cannot read", .opening = platform::File::Opening::ExistingOrNone});
        // The age counts from the last write to the bytes, and a file exactly 24 hours old is
        // already refused.
        if (!part || part->lastWritten() <= std::chrono::system_clock::now() - kKeptFor)
            return std::nullopt;
        const std::optional<Record> record = parse(*text);
        if (!record || record->release != release || record->bytes != part->size() || record->bytes <= 0)
            return std::nullopt;
        return Kept{*record, std::move(*part)};
    } catch (const core::Error&) {
        return std::nullopt;
    }
}

void KeptDownload::keep(platform::AtomicFile& file, const Record& record) const noexcept
{
    try {
        // The old pair goes first, so that an old record cannot describe the new bytes if this
        // stops halfway.
        remove();
        platform::Patience patience(kKeepPatience);
        // One Patience serves both steps, so the record gets no fresh allowance of its own.
        file.keepAs(m_part, patience);
        platform::writeFileAtomically(m_record, text(record), patience);
    } catch (const core::Error&) {
        remove();
    }
}

void KeptDownload::remove() const noexcept
{
    removeRecord();
    platform::Patience patience(kKeepPatience);
    platform::removeFile(m_part, patience);
}

void KeptDownload::removeRecord() const noexcept
{
    platform::Patience patience(kKeepPatience);
    platform::removeFile(m_record, patience);
}

} // namespace update
