/*
 * Decodes NeXT 2-bit grey data row by row. The first byte of a row picks its form: a whole literal
 * row, one literal span with its own offset and length, or runs of one grey level up to the image
 * width. The read position and the bytes left are stored back at the end, so the next call goes on
 * from there.
 */
#include "IgcFf/IgcTiff/IgcTiffCompressorNeXT.h"

#include <algorithm>
#include <cstring>

#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/IgcTiffException.h"

bool IgcTiffCompressorNeXT::decode(unsigned char* buffer, std::int64_t size) {
  // Bytes that no code writes keep 0xFF, such as those on either side of a literal span.
  std::memset(buffer, 0xFF, static_cast<std::size_t>(size));
  const std::int64_t line = dir_->scanlineSize();
  const std::int64_t width = dir_->imageWidth.uvalue();
  const unsigned char* bp = rawCp_;
  std::int64_t cc = rawCc_;
  auto bad = [&](std::int64_t row) {
    IgcTiffError(file_->fileName(), "NeXTDecode: Not enough data for scanline %ld", static_cast<long>(row));
  };
  std::int64_t rowNo = row_;
  for (unsigned char* row = buffer; line > 0 && size >= line; size -= line, row += line, ++rowNo) {
    if (cc <= 0) bad(rowNo);
    int n = *bp++;
    --cc;
    if (n == 0x00) {
      if (cc < line) bad(rowNo);
      std::memcpy(row, bp, static_cast<std::size_t>(line));
      bp += line;
      cc -= line;
    } else if (n == 0x40) {
      if (cc < 4) bad(rowNo);
      std::int64_t off = (bp[0] << 8) | bp[1], count = (bp[2] << 8) | bp[3];
      bp += 4;
      cc -= 4;
      if (cc < count || off + count > line) bad(rowNo);
      std::memcpy(row + off, bp, static_cast<std::size_t>(count));
      bp += count;
      cc -= count;
    } else {
      std::int64_t pixels = 0;
      for (;;) {
        int grey = (n >> 6) & 3;
        n &= 0x3F;
        for (; n > 0 && pixels < width; --n, ++pixels) {
          std::int64_t byte = pixels >> 2;
          if (byte >= line) bad(rowNo);
          int shift = 6 - 2 * static_cast<int>(pixels & 3);
          // The first pixel of a byte clears the 0xFF fill so that the OR below works: grey 2 at
          // pixel 1 has shift 4 and adds 0x20.
          if ((pixels & 3) == 0) row[byte] = 0;
          row[byte] = static_cast<unsigned char>(row[byte] | (grey << shift));
        }
        if (pixels >= width) break;
        if (cc <= 0) bad(rowNo);
        n = *bp++;
        --cc;
      }
    }
  }
  rawCp_ = const_cast<unsigned char*>(bp);
  rawCc_ = cc;
  return true;
}
