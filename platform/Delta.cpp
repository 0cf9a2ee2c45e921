#include "platform/Delta.h"

#include "platform/DeltaShared.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace {

using delta::check;
using delta::Mapped;
using delta::nameOf;
using delta::windowLogFor;

// The longest frame header zstd writes.
constexpr qint64 kMaxFrameHeaderBytes = 18;

struct DCtxDeleter
{
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

} // namespace

std::optional<std::int64_t> deltaTargetSize(const QString& delta)
{
    QFile file(delta);
    if (!file.open(QIODevice::ReadOnly))
        throw core::Error("Cannot open " + nameOf(delta) + ": " + file.errorString().toStdString());
    const QByteArray head = file.read(kMaxFrameHeaderBytes);
    const unsigned long long size = ZSTD_getFrameContentSize(head.constData(), std::size_t(head.size()));
    if (size == ZSTD_CONTENTSIZE_ERROR)
        throw core::Error(nameOf(delta) + " is no delta");
    if (size == ZSTD_CONTENTSIZE_UNKNOWN)
        return std::nullopt;
    return std::int64_t(size);
}

void applyDelta(QFile& from, const QString& delta, std::int64_t maxBytes,
                const std::function<void(std::string_view)>& sink)
{
    const std::optional<std::int64_t> size = deltaTargetSize(delta);
    if (!size || (maxBytes >= 0 && *size > maxBytes))
        throw core::Error(nameOf(delta) + " would make " +
                          (size ? std::to_string(*size) : std::string("an unknown number of")) +
                          " bytes, more than the " + std::to_string(maxBytes) + " a program may have");
    const Mapped old(from);
    QFile deltaFile(delta);
    if (!deltaFile.open(QIODevice::ReadOnly))
        throw core::Error("Cannot open " + nameOf(delta) + ": " + deltaFile.errorString().toStdString());
    const std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context(ZSTD_createDCtx());
    if (!context)
        throw core::Error("ZSTD_createDCtx failed");
    ZSTD_DCtx* const dctx = context.get();
    // Allow only the window needed to reach back over the larger of the two files, because the
    // window is the memory that applying takes.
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
            throw core::Error("Cannot read " + nameOf(delta) + ": " + deltaFile.errorString().toStdString());
        if (got == 0)
            break;
        ZSTD_inBuffer input{in.data(), std::size_t(got), 0};
        while (input.pos < input.size) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            lastResult = ZSTD_decompressStream(dctx, &output, &input);
            if (ZSTD_isError(lastResult))
                throw core::Error(nameOf(delta) + " does not make a file of " + nameOf(from.fileName()) + ": " +
                                  ZSTD_getErrorName(lastResult));
            made += std::int64_t(output.pos);
            if (made > *size)
                throw core::Error(nameOf(delta) + " makes more than the " + std::to_string(*size) +
                                  " bytes it announces");
            sink(std::string_view(out.data(), output.pos));
            if (lastResult == 0 && input.pos < input.size)
                throw core::Error(nameOf(delta) + " goes on after its frame");
        }
    }
    if (lastResult != 0 || made != *size)
        throw core::Error(nameOf(delta) + " ends before the file it makes");
}

} // namespace platform
