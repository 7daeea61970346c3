// Rendering an EPS picture through the interpreter into the plug-in raster.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "plugin/GlimpserState.h"

namespace glimpser {
namespace {

constexpr int32_t kBlockBytes = 32768;
constexpr int32_t kSmallestBlock = 512;

void* allocateBlock(int32_t size) { return suiteFn<GlAllocateBlockFn>(kVMES, 17)(size); }
void freeBlock(void* block) { suiteFn<GlFreeBlockFn>(kVMES, 2)(block); }

// round() of a 16.16 value, a half upwards, in 64 bits: the translate of a
// corner at 32767.5 points or beyond does not wrap.
int64_t roundFixed(int64_t v) { return (v + 0x8000) >> 16; }

// A host or interpreter code as the 16-bit render result; a failure whose low
// 16 bits are 0 must not read as success.
int16_t asResult(int32_t code) {
    if (code != 0 && int16_t(code) == 0) return kFailed;
    return int16_t(code);
}

// The raster for pw by ph pixels, at 32 bits when memory allows, else at 16.
// A depth whose row bytes do not fit their 16 bits is not tried.
int16_t allocateRaster(int32_t pw, int32_t ph) {
    Raster& r = gState.raster;
    r.rowCount = int16_t(ph);
    for (int16_t bits : {int16_t(32), int16_t(16)}) {
        int64_t rowBytes = (int64_t(pw) * bits + 7) / 8;
        if (rowBytes > 32767) continue;
        int64_t size = rowBytes * ph;
        if (size > INT32_MAX) continue;
        if (void* block = allocateBlock(int32_t(size))) {
            // The interpreter may leave pixels unpainted; they must not show
            // whatever the host's memory held.
            std::memset(block, 0, size_t(size));
            r.address = static_cast<uint8_t*>(block);
            r.bitsPerPixel = bits;
            r.rowBytes = int16_t(rowBytes);
            return 0;
        }
    }
    r.bitsPerPixel = 0;
    return kMemoryShort;
}

void freeRaster() {
    if (gState.raster.address != nullptr) freeBlock(gState.raster.address);
    gState.raster = Raster{};
}

struct Rendering {
    int32_t file;
    void* block = nullptr;
    bool rasterTaken = false;
    int32_t pixelWidth = 0, pixelHeight = 0, resolution = 0;
};

int16_t render(Rendering& job, void* record);

// Every ending from the file's opening on.
int16_t finish(Rendering& job, int16_t result) {
    gState.interpreter.eof();
    if (suiteFn<GlFileRefFn>(kVINO, 12)(job.file) & 0xFF) suiteFn<GlFileRefFn>(kVINO, 11)(job.file);
    if (job.block != nullptr) freeBlock(job.block);
    job.block = nullptr;
    if (result == 0)
        gState.raster.finished = true;
    else if (job.rasterTaken)
        freeRaster();
    return result;
}

int16_t render(Rendering& job, void* record) {
    char prefix[32] = "";
    int32_t flags = 1;
    releaseRaster();
    if (!gState.interpreter.started) return kFailed;

    // A host that fills no description leaves no stale values behind.
    unsigned char eps[kGlEpsDescriptionBytes] = {};
    suiteFn<GlGetEpsDescriptionFn>(kVEPN, 1)(0, 24, eps);
    const int32_t start = readField<int32_t>(eps, GlRec::kEpsStart);
    const int32_t end = readField<int32_t>(eps, GlRec::kEpsEnd);
    const int32_t y0 = readField<int32_t>(eps, GlRec::kEpsY0), x0 = readField<int32_t>(eps, GlRec::kEpsX0);
    const int32_t y1 = readField<int32_t>(eps, GlRec::kEpsY1), x1 = readField<int32_t>(eps, GlRec::kEpsX1);

    job.file = readField<int32_t>(record, GlRec::kRenderFile);
    if (suiteFn<GlFileRefFn>(kVINO, 12)(job.file) & 0xFF) suiteFn<GlFileRefFn>(kVINO, 11)(job.file);
    if (int16_t r = asResult(suiteFn<GlFileOpenFn>(kVINO, 6)(job.file, 1))) return finish(job, r);
    if (int16_t r = asResult(suiteFn<GlFileSetPositionFn>(kVINO, 8)(job.file, 1, start))) return finish(job, r);

    // An empty or inverted data range has nothing to draw: sending no chunk
    // and answering success would hand out an undrawn raster.
    const int64_t length = int64_t(end) - start;
    if (length <= 0 || length > INT32_MAX) return finish(job, kBadSize);
    int32_t blockSize = length > kBlockBytes ? kBlockBytes : int32_t(length);
    while ((job.block = allocateBlock(blockSize)) == nullptr) {
        if (blockSize <= kSmallestBlock) return finish(job, kMemoryShort);
        blockSize /= 2;
    }

    const int32_t tx = -int32_t(roundFixed(x0)), ty = -int32_t(roundFixed(y0));
    if (tx != 0 || ty != 0) {
        gState.box = PendingBox{y0, x0, y1, x1, true};
        int32_t status = 0;
        if (int16_t r = asResult(suiteFn<GlWordOutFn>(kVBXU, 22)(&status))) return finish(job, r);
        std::snprintf(prefix, sizeof prefix, "%d %d translate\n", tx, ty);
    }

    job.resolution = previewResolution();
    const int64_t w = std::llabs(int64_t(x1) - x0), h = std::llabs(int64_t(y1) - y0);
    if (w > INT32_MAX || h > INT32_MAX) return finish(job, kBadSize);
    auto fixedMulDiv = suiteFn<GlFixedMulDivFn>(kVUTP, 18);
    const int64_t pw = roundFixed(fixedMulDiv(int32_t(w), job.resolution * 65536, 72 << 16));
    const int64_t ph = roundFixed(fixedMulDiv(int32_t(h), job.resolution * 65536, 72 << 16));
    // Sizes the raster's 16-bit row count and row bytes cannot describe even
    // at 16 bits per pixel are refused like sizes that are not positive.
    if (pw <= 0 || ph <= 0 || ph > 32767 || 2 * pw > 32767) return finish(job, kBadSize);
    job.pixelWidth = int32_t(pw);
    job.pixelHeight = int32_t(ph);
    if (allocateRaster(job.pixelWidth, job.pixelHeight) != 0) return finish(job, kMemoryShort);
    job.rasterTaken = true;

    GlRasterDescriptor descriptor{gState.raster.address,
                                  uint32_t(gState.raster.rowBytes) * uint32_t(gState.raster.rowCount),
                                  gState.raster.bitsPerPixel, gState.raster.rowBytes};
    const int32_t prefixLength = int32_t(std::strlen(prefix));
    int16_t readResult = 0;
    for (int64_t remaining = length; remaining > 0;) {
        int32_t count = remaining < blockSize ? int32_t(remaining) : blockSize;
        const int32_t asked = count;
        if (int32_t r = suiteFn<GlFileReadFn>(kVINO, 7)(job.file, &count, job.block)) {
            readResult = asResult(r);
            break;
        }
        // A read that delivers nothing would repeat for ever; one that claims
        // more than was asked for would send bytes from beyond the block.
        if (count <= 0 || count > asked) {
            readResult = kFailed;
            break;
        }
        remaining -= count;
        if (remaining <= 0) flags |= 2;
        int32_t code = gState.interpreter.draw(flags, int32_t(w), int32_t(h), job.resolution * 65536,
                                               job.resolution * 65536, 24, static_cast<const char*>(job.block),
                                               count, prefix, prefixLength, &descriptor);
        if (code != 0) return finish(job, asResult(code));
        flags = 0;
    }
    suiteFn<GlFileRefFn>(kVINO, 11)(job.file);
    freeBlock(job.block);
    job.block = nullptr;
    if (readResult != 0) return finish(job, readResult);

    gState.raster.nextRow = 0;
    describeImage(job.resolution, job.pixelWidth, job.pixelHeight);
    writeField<int32_t>(record, GlRec::kRenderRowId, gState.rowEventId);
    return finish(job, 0);
}

}  // namespace

int16_t previewResolution() {
    int32_t word = 0;
    suiteFn<GlWordOutFn>(kVPFU, 225)(&word);
    return int16_t(word);
}

void releaseRaster() {
    if (gState.raster.finished) freeRaster();
    gState.raster.finished = false;
}

int32_t renderHandler(void* record) {
    if (readField<uint32_t>(record, GlRec::kRenderType) != kCodeEPSV) return 0;
    Rendering job{};
    int16_t result = render(job, record);
    writeField<int16_t>(record, GlRec::kRenderResult16, result);
    writeField<int32_t>(record, GlRec::kRenderResult, result);
    return 0;
}

}  // namespace glimpser
