#include "platform/Delta.h"

#include "platform/Error.h"

#include <QDir>

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace {

// zstd takes windows of 1 KiB to 2 GiB on 64-bit systems; a program is far smaller.
constexpr int kMinWindowLog = 10;
constexpr int kMaxWindowLog = 31;
// The longest frame header zstd writes.
constexpr qint64 kMaxFrameHeaderBytes = 18;
// Long matches at the highest level that still compresses a 100 MiB program in about a minute.
constexpr int kCompressionLevel = 19;

struct CCtxDeleter
{
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DCtxDeleter
{
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

std::string nameOf(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

void check(std::size_t result, const char* what)
{
    if (ZSTD_isError(result))
        throw Error(std::string(what) + ": " + ZSTD_getErrorName(result));
}

// A file mapped for reading, whole.
class Mapped final
{
public:
    explicit Mapped(QFile& file) : m_file(file)
    {
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
            throw Error("Cannot open " + nameOf(file.fileName()) + ": " + file.errorString().toStdString());
        m_size = file.size();
        if (m_size > 0) {
            m_data = file.map(0, m_size);
            if (!m_data)
                throw Error("Cannot read " + nameOf(file.fileName()) + ": " + file.errorString().toStdString());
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
int windowLogFor(std::size_t size)
{
    int log = kMinWindowLog;
    while (log < kMaxWindowLog && (std::size_t(1) << log) < size)
        ++log;
    return log;
}

} // namespace

void makeDelta(const QString& from, const QString& to, const std::function<void(std::string_view)>& sink)
{
    QFile fromFile(from);
    QFile toFile(to);
    const Mapped old(fromFile);
    const Mapped updated(toFile);
    const std::unique_ptr<ZSTD_CCtx, CCtxDeleter> context(ZSTD_createCCtx());
    if (!context)
        throw Error("ZSTD_createCCtx failed");
    ZSTD_CCtx* const cctx = context.get();
    // The window covers the old file, so that every part of the new one may point into it.
    check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kCompressionLevel), "zstd level");
    check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, windowLogFor(std::max(old.size(), updated.size()))),
          "zstd window");
    check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1), "zstd long matching");
    // A delta applied to another file than it was made from then fails instead of making junk.
    check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1), "zstd checksum");
    check(ZSTD_CCtx_setPledgedSrcSize(cctx, updated.size()), "zstd size");
    check(ZSTD_CCtx_refPrefix(cctx, old.data(), old.size()), "zstd prefix");

    std::vector<char> buffer(ZSTD_CStreamOutSize());
    ZSTD_inBuffer input{updated.data(), updated.size(), 0};
    for (;;) {
        ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
        const std::size_t left = ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_end);
        check(left, "zstd compression");
        sink(std::string_view(buffer.data(), output.pos));
        if (left == 0)
            return;
    }
}

std::optional<std::int64_t> deltaTargetSize(const QString& delta)
{
    QFile file(delta);
    if (!file.open(QIODevice::ReadOnly))
        throw Error("Cannot open " + nameOf(delta) + ": " + file.errorString().toStdString());
    const QByteArray head = file.read(kMaxFrameHeaderBytes);
    const unsigned long long size = ZSTD_getFrameContentSize(head.constData(), std::size_t(head.size()));
    if (size == ZSTD_CONTENTSIZE_ERROR)
        throw Error(nameOf(delta) + " is no delta");
    if (size == ZSTD_CONTENTSIZE_UNKNOWN)
        return std::nullopt;
    return std::int64_t(size);
}

void applyDelta(QFile& from, const QString& delta, std::int64_t maxBytes,
                const std::function<void(std::string_view)>& sink)
{
    const std::optional<std::int64_t> size = deltaTargetSize(delta);
    if (!size || (maxBytes >= 0 && *size > maxBytes))
        throw Error(nameOf(delta) + " would make " +
                    (size ? std::to_string(*size) : std::string("an unknown number of")) + " bytes, more than the " +
                    std::to_string(maxBytes) + " a program may have");
    const Mapped old(from);
    QFile deltaFile(delta);
    if (!deltaFile.open(QIODevice::ReadOnly))
        throw Error("Cannot open " + nameOf(delta) + ": " + deltaFile.errorString().toStdString());
    const std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context(ZSTD_createDCtx());
    if (!context)
        throw Error("ZSTD_createDCtx failed");
    ZSTD_DCtx* const dctx = context.get();
    // A window no larger than reaching over the larger of the two files needs: the memory it takes.
    check(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, windowLogFor(std::max(old.size(), std::size_t(*size)))),
          "zstd window");
    check(ZSTD_DCtx_refPrefix(dctx, old.data(), old.size()), "zstd prefix");

    std::vector<char> in(ZSTD_DStreamInSize());
    std::vector<char> out(ZSTD_DStreamOutSize());
    std::int64_t made = 0;
    std::size_t lastResult = 1;
    for (;;) {
        const qint64 got = deltaFile.read(in.data(), qint64(in.size()));
        if (got < 0)
            throw Error("Cannot read " + nameOf(delta) + ": " + deltaFile.errorString().toStdString());
        if (got == 0)
            break;
        ZSTD_inBuffer input{in.data(), std::size_t(got), 0};
        while (input.pos < input.size) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            lastResult = ZSTD_decompressStream(dctx, &output, &input);
            if (ZSTD_isError(lastResult))
                throw Error(nameOf(delta) + " does not make a file of " + nameOf(from.fileName()) + ": " +
                            ZSTD_getErrorName(lastResult));
            made += std::int64_t(output.pos);
            if (made > *size)
                throw Error(nameOf(delta) + " makes more than the " + std::to_string(*size) + " bytes it announces");
            sink(std::string_view(out.data(), output.pos));
            if (lastResult == 0 && input.pos < input.size)
                throw Error(nameOf(delta) + " goes on after its frame");
        }
    }
    if (lastResult != 0 || made != *size)
        throw Error(nameOf(delta) + " ends before the file it makes");
}

} // namespace platform
