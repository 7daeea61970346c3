/*
 * Decodes ThunderScan data into rows of 4-bit pixels, two to a byte with the first in the high
 * half. The top two bits of a code byte choose a run of the last pixel, three 2-bit deltas, two
 * 3-bit deltas or a plain value. Each row starts again from pixel value 0 and must end exactly at
 * the image width.
 */
#include "IgcFf/IgcTiff/IgcTiffCompressorThunderScan.h"

#include <algorithm>

#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/IgcTiffException.h"

namespace {

constexpr int kTwoBit[4] = {0, 1, 0, -1};
constexpr int kThreeBit[8] = {0, 1, 2, 3, 0, -3, -2, -1};
constexpr int kTwoBitSkip = 2;
constexpr int kThreeBitSkip = 4;

}  // namespace

bool IgcTiffCompressorThunderScan::decode(unsigned char* buffer, std::int64_t size) {
  const std::int64_t line = dir_->scanlineSize();
  const std::int64_t maxPixels = dir_->imageWidth.uvalue();
  const unsigned char* bp = rawCp_;
  std::int64_t cc = rawCc_;
  std::int64_t rowNo = row_;
  for (unsigned char* row = buffer; line > 0 && size > 0; size -= line, row += line, ++rowNo) {
    const std::int64_t rowBytes = std::min(line, size);
    int last = 0;
    std::int64_t pixels = 0;
    // Every pixel is checked against the row before it is stored.
    auto set = [&](int v) {
      // Values wrap at 16, so a delta of 1 on 15 gives 0.
      last = v & 0xF;
      if (pixels < maxPixels && (pixels >> 1) < rowBytes) {
        unsigned char& b = row[pixels >> 1];
        b = (pixels & 1) ? static_cast<unsigned char>((b & 0xF0) | last) : static_cast<unsigned char>(last << 4);
      }
      // Counted past the width too, so the check after the loop sees an overlong code: three
      // deltas at pixel 4 of 5 give 7.
      ++pixels;
    };
    while (cc > 0 && pixels < maxPixels) {
      int n = *bp++;
      --cc;
      switch (n & 0xC0) {
        case 0x00:
          for (int k = n & 0x3F; k > 0; --k) set(last);
          break;
        // A delta field equal to the skip code yields no pixel, so this byte gives none to three.
        case 0x40:
          if (((n >> 4) & 3) != kTwoBitSkip) set(last + kTwoBit[(n >> 4) & 3]);
          if (((n >> 2) & 3) != kTwoBitSkip) set(last + kTwoBit[(n >> 2) & 3]);
          if ((n & 3) != kTwoBitSkip) set(last + kTwoBit[n & 3]);
          break;
        case 0x80:
          if (((n >> 3) & 7) != kThreeBitSkip) set(last + kThreeBit[(n >> 3) & 7]);
          if ((n & 7) != kThreeBitSkip) set(last + kThreeBit[n & 7]);
          break;
        default: set(n); break;
      }
    }
    if (pixels != maxPixels)
      IgcTiffError(file_->fileName(), "ThunderDecode: %s data at scanline %ld (%lu != %lu)",
                   pixels < maxPixels ? "Not enough" : "Too much", static_cast<long>(rowNo),
                   static_cast<unsigned long>(pixels), static_cast<unsigned long>(maxPixels));
  }
  rawCp_ = const_cast<unsigned char*>(bp);
  rawCc_ = cc;
  return true;
}
