#include "platform/Delta.h"

#include "platform/DeltaShared.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace platform {

namespace {

// Long matching at the highest level that still compresses a 100 MiB program in about a minute.
constexpr int kCompressionLevel = 19;

struct CCtxDeleter
{
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

} // namespace

void makeDelta(const QString& from, const QString& to, const std::function<void(std::string_view)>& sink)
{
    QFile fromFile(from);
    QFile toFile(to);
    const delta::Mapped old(fromFile);
    const delta::Mapped updated(toFile);
    const std::unique_ptr<ZSTD_CCtx, CCtxDeleter> context(ZSTD_createCCtx());
    if (!context)
        throw core::Error("ZSTD_createCCtx failed");
    ZSTD_CCtx* const cctx = context.get();
    // The window covers the old file, so that every part of the new file may refer back into it.
    delta::check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kCompressionLevel), "zstd level");
    delta::check(
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, delta::windowLogFor(std::max(old.size(), updated.size()))),
        "zstd window");
    delta::check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1), "zstd long matching");
    // With a checksum, a delta applied to a file other than the one it was made from fails instead
    // of making junk.
    delta::check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1), "zstd checksum");
    delta::check(ZSTD_CCtx_setPledgedSrcSize(cctx, updated.size()), "zstd size");
    delta::check(ZSTD_CCtx_refPrefix(cctx, old.data(), old.size()), "zstd prefix");

    std::vector<char> buffer(ZSTD_CStreamOutSize());
    ZSTD_inBuffer input{updated.data(), updated.size(), 0};
    for (;;) {
        ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
        const std::size_t left = ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_end);
        delta::check(left, "zstd compression");
        sink(std::string_view(buffer.data(), output.pos));
        if (left == 0)
            return;
    }
}

} // namespace platform
