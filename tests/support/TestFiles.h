#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#ifdef _WIN32
#include <windows.h>
#endif

// Returns the file's bytes, or "<missing>" so that a missing file never passes for an empty one.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes the whole file. A test that cannot lay out its files stops there.
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// What the support log at path gained since it was size bytes long, even if it was rotated in
// between.
inline QByteArray supportLogSince(const QString& path, qint64 size)
{
    const QByteArray now = readFile(path);
    return now.size() >= size ? now.mid(size) : readFile(path + QStringLiteral(".1")).mid(size) + now;
}

// The name of a test's own local pipe for the given round. On Windows pipes have a namespace of
// their own, where the process id keeps test runs apart; elsewhere the pipe is a socket file in
// folder.
inline QString testPipeName(const QTemporaryDir& folder, int round)
{
#ifdef _WIN32
    Q_UNUSED(folder);
    return QStringLiteral("zelvora-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(round);
#else
    return folder.filePath(QStringLiteral("pipe-%1").arg(round));
#endif
}

// The key line ("RW...") of a minisign public key file, as site.ini takes it.
inline QByteArray minisignKeyLine(const QString& publicKeyFile)
{
    return readFile(publicKeyFile).split('\n').value(1).trimmed();
}

// Makes link a symbolic link to target, which is a path or a name in the link's folder. Returns
// false where the system makes no symbolic links for this user. On Windows QFile::link makes a
// shortcut, so the system's own call is used, and the result is checked because Wine's call
// reports success without making anything.
inline bool makeSymbolicLink(const QString& target, const QString& link)
{
#ifdef _WIN32
    return CreateSymbolicLinkW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(link).utf16()),
                               reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(target).utf16()),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
           QFileInfo(link).isSymLink();
#else
    return QFile::link(target, link);
#endif
}
