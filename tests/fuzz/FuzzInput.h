#pragma once

// Helpers that the fuzz targets share. The readers under test take files, so each input is written
// to a file. A broken property stops the run as a sanitizer would, so that libFuzzer keeps the
// input.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

// One folder serves the whole run, because a new folder for every input would cost more than
// testing the input itself.
inline const QTemporaryDir& workFolder()
{
    static const QTemporaryDir folder;
    return folder;
}

// Writes the input to the file of this name in the work folder, replacing the previous input.
inline QString inputFile(const char* name, std::string_view bytes)
{
    const QString path = workFolder().filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

inline void require(bool holds, const char* property)
{
    if (holds)
        return;
    std::fprintf(stderr, "broken: %s\n", property);
    std::abort();
}

} // namespace fuzz
