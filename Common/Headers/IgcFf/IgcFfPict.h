#pragma once
// The PICT codec: the first bitmap (BitsRect, BitsRgn, PackBitsRect,
// PackBitsRgn, DirectBitsRect, DirectBitsRgn) of a QuickDraw picture of
// version 1 or 2, read as "RGB" rows (or "BW" for a gray colour table);
// written as 32-bit DirectBitsRect pictures.
//
// The file's lengths are untrusted: a skip length below its own field or
// past the file ends the walk in IgcFfEx_PictCorrupt; colour tables hold at
// most 256 entries and the pixels look up a 256-entry table (black past the
// file's); pixel sizes other than 1, 2, 4, 8, 16 and 32, and component
// counts other than 3 and 4 for direct pixels, are IgcFfEx_PictUnsupported;
// rows shorter than the width's pixels are corrupt.
//
// Reads of one picture are serial (the row lock); rows already passed are
// skipped through their recorded starts. Rows are written in increasing
// order.
#include <cstdint>
#include <string>
#include <vector>

#include "Igc/IgcMutex.h"
#include "IgcFf/IgcFfBase.h"
#include "IgcFf/IgcFfFileBuffered__.h"

class IgcFfPict : public IgcFfBase {
 public:
  // The widest picture written: 4 x width must fit the 15 bits of rowBytes.
  static constexpr int kMaxWriteWidth = 8191;

  // True for a picture file (size word, version opcode); engine errors
  // answer false.
  static bool detect(IgcFileRaw* file);
  // "RGB"; true for the 16-bit types.
  static bool mapSavePixelType(IrsPixelType& type);

  IgcFfPict();
  ~IgcFfPict() override;

  void open(IgcFileRaw* file);
  // Rows y0 to min(y1, height) of the whole width, a new raster of the
  // codec's pixel type.
  IrsRas readRows(int y0, int y1);
  // A new picture from the save's bag: size, resolution and pixel type.
  void create(IgcFileRaw* file, const IgcBag* save);
  // Whole rows (x 0 to the width) in increasing order from the first row
  // not yet written; after the image's last row, the end of the picture.
  void writeRows(const IrsRasConst& rows);

  // PackBits of a row as the writer forms it (chunks from the row's end).
  static void packBits(const unsigned char* row, int n, std::string& out);

 private:
  [[noreturn]] void fail(int kind) const;
  void walk(class IgcFfByteCursor& in);
  void readBitmap(class IgcFfByteCursor& in, unsigned opcode);
  // The row at the cursor unpacked into unpacked_ (zero past its data).
  void unpackRow(class IgcFfByteCursor& in, std::int64_t count);

  std::int64_t dataOffset_ = 0;
  unsigned char pixmap_[36] = {};
  std::uint8_t version_ = 0;
  std::int32_t rowBytes_ = 0;
  std::int32_t pixelSize_ = 1;
  std::int32_t components_ = 0;
  bool direct_ = false;
  std::int32_t width_ = 0, height_ = 0;
  std::vector<std::int64_t> rowStarts_;
  IgcMutex rowLock_;
  std::int32_t knownFirst_ = 1, knownEnd_ = 0;
  IgcSmartPointer<IgcFfFileBuffered__> reader_;
  unsigned char table_[256 * 3] = {};  // the colour table, black past its entries
  bool mapped_ = false;
  std::vector<unsigned char> unpacked_;
};
