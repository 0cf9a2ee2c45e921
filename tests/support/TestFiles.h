#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

// The file's bytes, or "<missing>" so that a missing file never passes for an empty one.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes the file whole; a test that cannot lay out its files stops there.
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The key line ("RW...") of a minisign public key file, as site.ini takes it.
inline QByteArray minisignKeyLine(const QString& publicKeyFile)
{
    return readFile(publicKeyFile).split('\n').value(1).trimmed();
}
