/*
 * Builds and parses the names, digests and version list lines that describe releases of the main
 * program, and starts the installed one. Writers and readers come in pairs that must change
 * together: deltaName with isDeltaName, and versionListText with listedDeltas. Starting runs in a
 * fixed order: hold the file, check it through that handle, confirm that its path still leads to
 * it, start it, and only then record the release. Where the trust settings check nothing, the
 * program is started straight away.
 */
#include "update/MainProgram.h"

#include "core/Error.h"
#include "platform/HeldFile.h"
#include "platform/SmallFile.h"
#include "update/ReleasePolicy.h"
#include "update/VersionResource.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <charconv>
#include <utility>

namespace update {

namespace {

// Reads the entry of the Korean version table as the system reads it, in code page 949.
template <typename File> std::optional<Version> koreanFileVersion(File& file)
{
    const auto found = readVersionString(file, "041203B5", "FileVersion");
    // No readable version information ends here as nothing, while an empty string goes on and
    // becomes an empty version.
    if (!found)
        return std::nullopt;
    return Version::fromText(QString::fromStdString(*found));
}

} // namespace

std::optional<Version> programVersion(const QString& path)
{
    return koreanFileVersion(path);
}

std::optional<Version> programVersion(QFile& program)
{
    return koreanFileVersion(program);
}

QString deltaName(std::string_view from, std::string_view to)
{
    return kMainProgramName + QLatin1Char('.') + QString::fromLatin1(from.data(), qsizetype(from.size())) +
           QLatin1Char('-') + QString::fromLatin1(to.data(), qsizetype(to.size())) + QStringLiteral(".zst");
}

std::string fileSha256(QFile& file)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The caller may have read from this file already, so hashing goes back to the start. It
    // leaves the position at the end, and a caller that reads on must seek first.
    if (!file.seek(0) || !hash.addData(&file))
        throw core::Error("Cannot read " + QDir::toNativeSeparators(file.fileName()).toStdString() + ": " +
                          file.errorString().toStdString());
    return hash.result().toHex().toStdString();
}

std::string fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw core::Error("Cannot open " + QDir::toNativeSeparators(path).toStdString() + ": " +
                          file.errorString().toStdString());
    return fileSha256(file);
}

std::string versionListText(const Version& version, const std::vector<DeltaOffer>& deltas)
{
    // For version 1.2 and one delta of 500 bytes the text is "1.2", then "delta FROM TO 500", each
    // line ended by CR LF.
    std::string text = version.bytes() + "\r\n";
    for (const DeltaOffer& delta : deltas)
        text += "delta " + delta.from + ' ' + delta.to + ' ' + std::to_string(delta.bytes) + "\r\n";
    return text;
}

bool isSha256Hex(std::string_view text)
{
    // Capitals are refused because digests are compared as plain strings with the lower-case
    // output of fileSha256.
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isDeltaName(const QString& name)
{
    const QString prefix = kMainProgramName + QLatin1Char('.');
    const QString suffix = QStringLiteral(".zst");
    // The middle is 64 digits, a hyphen and 64 digits, 129 characters in all. The exact length
    // also keeps the prefix and suffix from overlapping and makes the fixed positions below exist.
    if (!name.startsWith(prefix) || !name.endsWith(suffix) || name.size() != prefix.size() + 129 + suffix.size())
        return false;
    const std::string digests = name.mid(prefix.size(), 129).toStdString();
    return isSha256Hex(std::string_view(digests).substr(0, 64)) && digests[64] == '-' &&
           isSha256Hex(std::string_view(digests).substr(65));
}

std::vector<DeltaOffer> listedDeltas(std::string_view listText)
{
    std::vector<DeltaOffer> deltas;
    bool first = true;
    while (!listText.empty()) {
        // Either character ends a line, so CR LF yields an extra empty line, which is skipped like
        // any other that does not start with "delta ".
        const std::size_t end = listText.find_first_of("\r\n");
        const std::string_view line = listText.substr(0, end);
        listText = end == std::string_view::npos ? std::string_view() : listText.substr(end + 1);
        // The exchange stands on the left so that it runs for the first line whatever that holds:
        // the version is never taken for a delta.
        if (std::exchange(first, false) || !line.starts_with("delta "))
            continue;
        // The line is "delta " FROM " " TO " " BYTES.
        if (line.size() <= 136)
            continue;
        // FROM fills positions 6 to 69, a space is at 70, TO fills 71 to 134, a space is at 135,
        // and BYTES starts at 136. The length check above keeps these cuts inside the line and
        // leaves at least one character for BYTES.
        const std::string_view from = line.substr(6, 64);
        const std::string_view to = line.substr(71, 64);
        const std::string_view bytes = line.substr(136);
        std::int64_t size = 0;
        const auto [last, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), size);
        // The size must fill the rest of the line, so "500 " with a trailing space drops the
        // offer, as do zero, a negative number and an overflow.
        if (!isSha256Hex(from) || line.substr(70, 1) != " " || !isSha256Hex(to) || line.substr(135, 1) != " " ||
            ec != std::errc() || last != bytes.data() + bytes.size() || size <= 0)
            continue;
        deltas.push_back({std::string(from), std::string(to), size});
    }
    return deltas;
}

namespace {

// The minisign signature kept beside the installed program.
std::string installedSignature(const platform::InstallFolder& folder)
{
    const QString signatureFile = folder.filePath(kMainProgramName + kSignatureSuffix);
    // A missing file becomes an empty string here, so both cases end in the same error.
    std::string signature = platform::readSmallFile(signatureFile, kMaxSignatureBytes).value_or(std::string());
    if (signature.empty())
        throw core::Error(QDir::toNativeSeparators(signatureFile).toStdString() +
                          " is missing or empty, so the program cannot be checked");
    return signature;
}

} // namespace

StartedMainProgram startMainProgram(const platform::InstallFolder& folder, const ProgramTrust& trust,
                                    const ReleaseRecord& record)
{
    // This is the command line the main program has always been started with, capitals included.
    const QString program = folder.filePath(QStringLiteral("ExZelvora.EXE"));
    if (!trust.checksAnything())
        return {platform::startDetached(program, {QStringLiteral("/1")}, folder.path()), {}};
    // Declared outside the try block so that the file stays held until this function returns, past
    // the start below. Moving it inside would let go of the file between the check and the start.
    std::optional<platform::HeldFile> held;
    RollbackFloor raises;
    try {
        held.emplace(program);
        // The program is read through the handle that holds it. Its signature is the file beside
        // it, and its version is its own FileVersion.
        raises = ReleasePolicy(trust).acceptStart(
            held->content(), [&folder] { return installedSignature(folder); }, record);
        // The program is started by its path, which is looked up again, so the path must still lead
        // to the file that was read.
        held->requireNamedByItsPath();
    } catch (const core::Error& error) {
        throw core::Error(QDir::toNativeSeparators(program).toStdString() + " is not started", error.withCause());
    }
    // This is outside the try block above, so a failure of the start itself reaches the caller
    // without the "is not started" wrapping.
    StartedMainProgram started{platform::startDetached(program, {QStringLiteral("/1")}, folder.path()), {}};
    try {
        record.accept(raises);
    } catch (const core::Error& error) {
        // The program is running by now, so throwing would report a start that succeeded as
        // failed. The reason goes back with the result instead.
        started.unrecorded = error.withCause();
    }
    return started;
}

} // namespace update
