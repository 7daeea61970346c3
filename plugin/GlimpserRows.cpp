// The image description and the row-by-row delivery of the plug-in raster.

#include <cstring>

#include "plugin/GlimpserState.h"

namespace glimpser {
namespace {

// round(i x 255 / 31) for the 5-bit channels of a 16-bit pixel.
constexpr uint8_t kWiden[32] = {0,   8,   16,  25,  33,  41,  49,  58,  66,  74,  82,  90,  99,  107, 115, 123,
                                132, 140, 148, 156, 165, 173, 181, 189, 197, 206, 214, 222, 230, 239, 247, 255};

}  // namespace

// The tags are numbered as in TIFF. Resolutions go out as 16.16 values, so 72 is sent as 4718592.
// Four samples of 8 bits describe the rows as rowHandler delivers them, even when the raster
// itself has 16 bits per pixel.
void describeImage(int32_t resolution, int32_t pixelWidth, int32_t pixelHeight) {
    auto setTag = suiteFn<GlSetImageTagFn>(kVTFN, 11);
    setTag(262, 0, 2);
    setTag(282, 0, resolution * 65536);
    setTag(283, 0, resolution * 65536);
    setTag(256, 0, pixelWidth);
    setTag(257, 0, pixelHeight);
    setTag(258, 0, 8);
    setTag(277, 0, 4);
    setTag(338, 0, 2);
}

// Each call delivers one row and advances nextRow, which render() sets back to 0. An unfinished
// raster answers as if no row were left.
int32_t rowHandler(void* record) {
    writeField<int16_t>(record, GlRec::kRowStatus, 0);
    const Raster& r = gState.raster;
    const int16_t i = r.nextRow;
    if (r.address == nullptr || !r.finished || i >= r.rowCount || i < 0) {
        writeField<int16_t>(record, GlRec::kRowStatus, int16_t(kNoRowLeft));
        return kNoRowLeft;
    }
    // The buffer needs four bytes per pixel, twice rowBytes for a 16-bit raster.
    auto* out = readField<uint8_t*>(record, GlRec::kRowBuffer);
    const uint8_t* row = r.address + size_t(i) * size_t(r.rowBytes);
    if (r.bitsPerPixel == 32) {
        std::memcpy(out, row, size_t(r.rowBytes));
    } else {
        for (int x = 0; x < r.rowBytes / 2; ++x) {
            uint16_t v;
            std::memcpy(&v, row + 2 * x, 2);
            // The top bit becomes full or zero alpha: 0xFC00 gives 0xFFFF0000, opaque red.
            uint32_t word = (v & 0x8000 ? 0xFF000000u : 0u) | uint32_t(kWiden[v >> 10 & 31]) << 16 |
                            uint32_t(kWiden[v >> 5 & 31]) << 8 | kWiden[v & 31];
            std::memcpy(out + 4 * x, &word, 4);
        }
    }
    gState.raster.nextRow = int16_t(i + 1);
    return 0;
}

// Without a finished raster nothing is freed, so a repeated release does no harm.
int32_t releaseHandler(void* record) {
    releaseRaster();
    writeField<int32_t>(record, GlRec::kReleaseField, 0);
    return 0;
}

}  // namespace glimpser
