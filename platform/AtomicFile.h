#pragma once

#include "platform/Patience.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

// A file that is replaced whole or not at all: written into a temporary file beside the
// target and moved over it by commit(). Until then the target stays exactly as it was, and a
// file that is never committed leaves nothing behind. Every write is checked to the last byte:
// a full disk must fail the commit, not truncate the file.
//
// The temporary file is named "<target>.zltmp-" and six letters or digits (TemporaryName.h), and is held while it
// lives (an flock on POSIX, an open handle on Windows), so that removeAbandoned() can tell the
// leftovers of a killed launcher from the files of one still running. Signals that end the
// process remove it too (see TerminationCleanUp.h).
//
// Windows will not replace the file of a running program (the main program, open in another
// window or in another user's session), but lets it be renamed: commit() then moves the old file
// aside under such a name, where the program runs on from it, and puts the new one in its place.
// The running program holds the old file until it ends, and removeAbandoned() removes it after.
// It is never registered for removal at termination: until the new file is in place it is the
// only copy of the program.
//
// Another program that holds the target or the new file (a virus scanner reading what was just
// written) is waited out for as long as the Patience given allows; then FileHeldError names it.
// What is kept on purpose (AtomicFile::keepAs) to be gone on with later: the files of ours whose
// names end in one of ends in place of the random letters, which the clean-up spares until they
// were last written longer ago than keptFor.
struct KeptFiles
{
    QStringList ends;
    std::chrono::hours keptFor{};
};

class AtomicFile final
{
public:
    enum class Kind {
        Data,
        Program, // made executable where that is a permission of its own
    };

    // Throws core::Error when the temporary file cannot be made (folder missing, no rights).
    explicit AtomicFile(QString target, Kind kind = Kind::Data);
    // The file kept at kept (keepAs) taken up again, to be put in place of target as if it had just
    // been written; dropped uncommitted, it goes. Throws core::Error when it is not a file of
    // its own or another launcher has it.
    static std::unique_ptr<AtomicFile> reopenKept(const QString& kept, QString target, Kind kind);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::string_view bytes);
    // Flushes to disk and puts the file in place of the target. A target or new file that
    // somebody holds without letting it be renamed is waited out within patience; one held longer
    // throws FileHeldError, any other failure core::Error, and the target then stays as it
    // was: it never ends up missing or holding part of a file.
    void commit(Patience& patience);
    // The same within the patience a small file gets.
    void commit();

    // Where the bytes are until commit().
    const QString& temporaryPath() const { return m_temporary; }
    // How many bytes the file holds now. Throws core::Error when the system cannot tell.
    std::int64_t size() const;
    // The bytes written so far, for checks that read them back: read through a handle of its own
    // on this very file, never by the name, which another user of the folder could make lead to
    // another file meanwhile. Named by temporaryPath(). Throws core::Error.
    std::unique_ptr<QFile> reader() const;

    // Instead of going, the bytes written so far stay at kept, a name beside the target that is
    // ours as TemporaryName.h says (its end one of KeptFiles::ends), replacing what was there; a holder
    // is waited out as in commit(). Throws core::Error when they cannot; the file then goes as
    // any that is not committed.
    void keepAs(const QString& kept, Patience& patience);

    // Removes from folder what the AtomicFiles of these targets (file names, matched without regard
    // to case, as Windows matches them) left and nobody holds: the temporary files of a killed
    // process, and the old files set aside for a program that has ended since; what was kept on
    // purpose once it is older than kept says. Only such files go, never a folder, a link or a file
    // with a second name (a hard link); anything held or failing stays, silently: a leftover must
    // not stop a start.
    static void removeAbandoned(const QString& folder, const QStringList& targets, const KeptFiles& kept = {});

    // What a small file waits for: a scanner holds one for a few hundred milliseconds.
    static constexpr std::chrono::seconds kSmallFilePatience{10};

private:
    // The open temporary file, as this system holds it (AtomicFile_posix.cpp, AtomicFile_windows.cpp).
    struct Native;

    AtomicFile(QString target, Kind kind, std::unique_ptr<Native> native, QString temporary);

    // The temporary file has a name of its own now, the target's or the kept one: nothing
    // removes it any more.
    void settled();
    // Removes the file unless somebody holds it.
    static void removeUnlessHeld(const QString& path);

    QString m_target;
    QString m_temporary;
    Kind m_kind;
    std::unique_ptr<Native> m_native;
    int m_terminationTicket = -1;
    bool m_committed = false;
};

// The whole file in one step; throws core::Error naming the target when it fails.
void writeFileAtomically(const QString& target, std::string_view bytes, Patience& patience);
void writeFileAtomically(const QString& target, std::string_view bytes);

// The same where this user may create files beside the target. Where they may not, but may write
// the target itself (an administrators' folder whose installer left that one file writable to
// the users), the target of at most maxOldBytes is rewritten in place, as Windows' profile
// functions write: grown first, so that a full disk fails before a byte changes, and put back as
// it was when the write fails. Never through a link.
void replaceFileContent(const QString& target, std::string_view bytes, qint64 maxOldBytes, Patience& patience);

// Removes the file, waiting out a program that holds it within patience. False when it is still
// there; a missing file is removed.
bool removeFile(const QString& path, Patience& patience);

} // namespace platform
