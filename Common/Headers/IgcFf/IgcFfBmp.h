#pragma once
// The BMP codec: Windows and OS/2 bitmaps of 1, 4, 8, 16, 24 and 32 bits per
// pixel, uncompressed, RLE8, RLE4 or with bit fields, bottom-up or
// top-down, read as rows of the default pixel type ("BGR"); written
// uncompressed and bottom-up at 24 or 32 bits, or at 1, 4 or 8 bits through
// a colour map.
//
// Every number of the file is untrusted: the size is bounded so that the
// stored rows (row bytes x height) stay below 2^31 bytes and, uncompressed,
// inside the file; RLE counts are kept in 64 bits. A malformed file ends in
// IgcFfBmpEx_FileCorrupt, IgcFfBmpEx_Unsupported or the file layer's
// end-of-file error.
//
// Reads and writes may come from several threads at once: uncompressed
// reads and writes share nothing mutable; the RLE row index is kept under
// the codec's RLE lock; the inverse colour map is built once under the
// process-wide "IgcFfBmp::transMut_".
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Igc/IgcMutex.h"
#include "IgcFf/IgcFfBase.h"
#include "IgcFf/IgcFfBmpException.h"

class IgcFfBmp : public IgcFfBase, public IgcEndian {
 public:
  // The largest stored image, in bytes of rows.
  static constexpr std::int64_t kMaxRowsBytes = (std::int64_t{1} << 31) - 1;

  // True when the first two bytes are "BM"; any engine error while reading
  // answers false.
  static bool detect(IgcFileRaw* file);
  // The pixel type a BMP save stores ("BGR" or "BGRx"); true when that
  // loses information. A non-premultiplied type without a premultiplied
  // partner raises the pixel model's error.
  static bool mapSavePixelType(IrsPixelType& type);

  // A codec with a fresh bag holding BmpCompression = 0.
  IgcFfBmp();
  ~IgcFfBmp() override;

  // Reads the headers and the colour table and describes the image.
  void open(IgcFileRaw* file);
  // Rows y0 to min(y1, height) of the whole width, a new raster of the
  // codec's pixel type.
  IrsRas readRows(int y0, int y1);

  // A new file from the save's bag: its size, resolution, pixel type and
  // colour map.
  void createFromProps(IgcFileRaw* file, const IgcBag* save);
  // Writes the headers and the colour table of a new bottom-up file.
  void create(IgcFileRaw* file, int width, int height, double xDpi, double yDpi, IrsPixelType type,
              const IrsRasConst& colorMap);
  // Writes the rows the raster covers (it must span the whole width; rows
  // outside the image are ignored).
  void writeRows(const IrsRasConst& rows);
  // Returns only when the open file can be saved onto; makes it writable.
  void checkSave();

  int compression() const noexcept { return compression_; }
  // Whether the rows are stored from the bottom up.
  bool bottomUp() const noexcept { return bottomUp_; }

  // One entry of the RLE row index: where a stored row's RLE data starts
  // and the decoder's state there.
  struct RleState {
    std::int64_t position = 0;  // 0: not known yet
    std::int64_t left = 0;      // pixels left in the current run or literal
    std::uint8_t mode = 0;      // 0 expecting a code pair, 1 literal, 2 run
    std::uint8_t data = 0;      // the current data byte
    std::uint8_t lowNibble = 0; // RLE4: the next pixel takes the low nibble
    std::uint8_t fill = 0;      // the run is index 0 for an end of line, a delta or the end
    std::uint8_t carry = 0;     // the row above ended inside the data's pixels
  };
  // Stored rows whose start the RLE index knows (for tests: the index
  // remembers what was decoded).
  int rleRowsKnown() const;
  // Stored rows decoded so far, with or without output.
  std::int64_t rleRowsDecoded() const noexcept { return rleRowsDecoded_.load(); }

 private:
  class RleReader;
  [[noreturn]] void corrupt() const;
  void readColorTable(std::int64_t& position, int depth);
  // Fills the 256-entry blue, green, red, reserved table from the colour map.
  void colorTable(unsigned char table[256 * 4]) const;
  // Decodes the stored row of state into out (width pixels of the table's
  // colours at the access's increments), or skips it when out is null.
  void decodeRleRow(RleReader& in, RleState& state, std::int64_t storedRow, const unsigned char* table,
                    unsigned char* out, int pixelInc, const int comp[3]) const;
  void readRle(int firstStored, int endStored, IrsRas& ras, int y0);
  const unsigned char* inverseMap();

  std::int64_t dataOffset_ = 0;
  std::int32_t compression_ = 0;
  std::int32_t xPelsPerMeter_ = 0;
  std::int32_t yPelsPerMeter_ = 0;
  bool coreHeader_ = false;
  bool bottomUp_ = false;
  std::int64_t fileLength_ = 0;
  std::atomic<unsigned char*> inverseMap_{nullptr};
  std::unique_ptr<unsigned char[]> inverseMapStore_;
  std::uint32_t redMask_ = 0, greenMask_ = 0, blueMask_ = 0;
  std::int32_t redShift_ = 0, greenShift_ = 0;
  std::vector<RleState> rleIndex_;  // grows as rows are decoded
  mutable IgcMutex rleLock_;
  std::atomic<std::int64_t> rleRowsDecoded_{0};

  std::int32_t width_ = 0, height_ = 0, depth_ = 0;
  std::int64_t rowBytes_ = 0;
};
