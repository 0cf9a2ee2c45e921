#pragma once

// What making a delta (DeltaMaker.cpp) and applying one (Delta.cpp) share. They are built into
// separate libraries, so that a program that only applies deltas links only zstd's decoder.

#include "core/Error.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <zstd.h>

#include <cstddef>
#include <string>

namespace platform::delta {

// zstd takes windows of 1 KiB to 2 GiB on 64-bit systems, and a program is far smaller.
constexpr int kMinWindowLog = 10;
constexpr int kMaxWindowLog = 31;

inline std::string nameOf(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

inline void check(std::size_t result, const char* what)
{
    if (ZSTD_isError(result))
        throw core::Error(std::string(what) + ": " + ZSTD_getErrorName(result));
}

// A whole file, mapped for reading.
class Mapped final
{
public:
    explicit Mapped(QFile& file) : m_file(file)
    {
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
            throw core::Error("Cannot open " + nameOf(file.fileName()) + ": " + file.errorString().toStdString());
        m_size = file.size();
        if (m_size > 0) {
            m_data = file.map(0, m_size);
            if (!m_data)
                throw core::Error("Cannot read " + nameOf(file.fileName()) + ": " + file.errorString().toStdString());
        }
    }
    ~Mapped()
    {
        if (m_data)
            m_file.unmap(m_data);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;

    const void* data() const { return m_data; }
    std::size_t size() const { return std::size_t(m_size); }

private:
    QFile& m_file;
    uchar* m_data = nullptr;
    qint64 m_size = 0;
};

// The smallest window, as a power of two, that reaches back over size bytes.
inline int windowLogFor(std::size_t size)
{
    int log = kMinWindowLog;
    while (log < kMaxWindowLog && (std::size_t(1) << log) < size)
        ++log;
    return log;
}

} // namespace platform::delta
