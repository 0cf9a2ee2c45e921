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

// A file that is replaced whole or not at all. It is written into a temporary file beside the
// target, and commit() moves it over the target. Until then the target stays exactly as it was,
// and a file that is never committed leaves nothing behind. Every write is checked to the last
// byte, because a full disk must make the commit fail instead of truncating the file.
//
// The temporary file is named "<target>.zltmp-" followed by six letters or digits
// (TemporaryName.h). It is held for as long as it exists (by an flock on POSIX, by an open handle
// on Windows), so that removeAbandoned() can tell the leftovers of a killed launcher from the
// files of one that is still running. Signals that end the process also remove it (see
// TerminationCleanUp.h).
//
// Windows will not replace the file of a running program (the main program, open in another
// window or in another user's session), but it lets the file be renamed. commit() then moves the
// old file aside under such a temporary name, the program keeps running from it, and the new file
// takes its place. The running program holds the old file until it ends, and removeAbandoned()
// removes it afterwards. The old file is never registered for removal at termination, because
// until the new file is in place it is the only copy of the program.
//
// When another program holds the target or the new file (such as a virus scanner reading what was
// just written), we wait for as long as the given Patience allows, and then FileHeldError names
// that program.
//
// The files that AtomicFile::keepAs keeps on purpose, to be continued later. They are our files
// whose names end in one of ends instead of the random letters. The clean-up spares them until
// their last write is longer ago than keptFor.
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
        Program, // made executable on a system where that is a separate permission
    };

    // Throws core::Error when the temporary file cannot be created (a missing folder, no rights).
    explicit AtomicFile(QString target, Kind kind = Kind::Data);
    // Takes up again the file that keepAs left at kept, to be put in place of target as if it had
    // just been written. If it is dropped without a commit, it is removed. Throws core::Error when
    // it is not a regular file with a single name or another launcher has it.
    static std::unique_ptr<AtomicFile> reopenKept(const QString& kept, QString target, Kind kind);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::string_view bytes);
    // Flushes to disk and puts the file in place of the target. When somebody holds the target or
    // the new file without letting it be renamed, we wait within patience. A file held for longer
    // throws FileHeldError, and any other failure throws core::Error. In both cases the target
    // stays as it was: it never ends up missing or holding part of a file.
    void commit(Patience& patience);
    // The same, with the patience that a small file gets.
    void commit();

    // Where the bytes are until commit().
    const QString& temporaryPath() const { return m_temporary; }
    // How many bytes the file holds now. Throws core::Error when the system cannot tell.
    std::int64_t size() const;
    // The bytes written so far, for checks that read them back: read through a handle of its own
    // on this very file, never by the name, which another user of the folder could make lead to
    // another file meanwhile. Named by temporaryPath(). Throws core::Error.
    std::unique_ptr<QFile> reader() const;

    // Keeps the bytes written so far at kept instead of removing them, replacing whatever was
    // there. kept is a name beside the target that is ours in the sense of TemporaryName.h, and it
    // ends in one of KeptFiles::ends. A program that holds the file is waited for as in commit().
    // Throws core::Error when the bytes cannot be kept; the file is then removed like any file that
    // is not committed.
    void keepAs(const QString& kept, Patience& patience);

    // Removes from folder the files that the AtomicFiles of these targets left behind and that
    // nobody holds. These are the temporary files of a killed process, the old files set aside for
    // a program that has ended since, and files kept on purpose once they are older than kept
    // allows. The targets are file names, matched without regard to case as Windows matches them.
    // Only such files are removed, never a folder, a link or a file with a second name (a hard
    // link). Anything that is held or fails to go stays without a word, because a leftover must not
    // stop a start.
    static void removeAbandoned(const QString& folder, const QStringList& targets, const KeptFiles& kept = {});

    // How long we wait for a small file. A scanner holds one for a few hundred milliseconds.
    static constexpr std::chrono::seconds kSmallFilePatience{10};

private:
    // The open temporary file, as this system holds it (AtomicFile_posix.cpp, AtomicFile_windows.cpp).
    struct Native;

    AtomicFile(QString target, Kind kind, std::unique_ptr<Native> native, QString temporary);

    // Called once the temporary file has its final name, the target's or the kept one, so that
    // nothing removes it any more.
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

// Writes the whole file in one step. Throws core::Error naming the target when it fails.
void writeFileAtomically(const QString& target, std::string_view bytes, Patience& patience);
void writeFileAtomically(const QString& target, std::string_view bytes);

// Does the same where this user may create files beside the target. Where the user may not, but
// may write the target itself (an administrators' folder whose installer left that one file
// writable to the users), a target of at most maxOldBytes is rewritten in place, as Windows'
// profile functions do. The file is grown first, so that a full disk fails before any byte
// changes, and it is put back as it was when the write fails. A link is never followed.
void replaceFileContent(const QString& target, std::string_view bytes, qint64 maxOldBytes, Patience& patience);

// Removes the file, waiting within patience for a program that holds it. Returns false when the
// file is still there; a missing file counts as removed.
bool removeFile(const QString& path, Patience& patience);

} // namespace platform
