#pragma once
// The PCX codec: PC Paintbrush files of 1-bit planes (monochrome, or 2 to 4
// planes through the header's palette), 8-bit indexed (trailing 256-colour
// palette) or gray, 8-bit three-plane colour and the gray ramps of version
// 3 files, read as "BW" or "RGB" rows; written as version 5 files of three
// 8-bit planes, or one plane of colour-map indices and a trailing palette.
//
// The header's numbers are untrusted: planes 1 to 4 of 1, 2, 4 or 8 bits
// are accepted (else IgcFfEx_PcxCorrupt); rows decode into a zero-filled
// line long enough for every pixel the conversion takes, and colour maps
// have 256 entries (black past the file's), so no pixel reads outside them.
//
// Reads of one file are serial (the row lock); rows already decoded are
// skipped through the row starts. Rows are written in increasing order.
#include <cstdint>
#include <vector>

#include "Igc/IgcMutex.h"
#include "IgcFf/IgcFfBase.h"
#include "IgcFf/IgcFfFileBuffered__.h"

class IgcFfPcx : public IgcFfBase {
 public:
  // True for a file of at least 128 bytes with manufacturer 10 and a
  // version other than 1 and at most 5; engine errors answer false.
  static bool detect(IgcFileRaw* file);
  // "RGB"; true for the 16-bit types.
  static bool mapSavePixelType(IrsPixelType& type);

  IgcFfPcx();
  ~IgcFfPcx() override;

  void open(IgcFileRaw* file);
  // Rows y0 to min(y1, height) of the whole width, a new raster of the
  // codec's pixel type.
  IrsRas readRows(int y0, int y1);
  // A new file from the save's bag: size, resolution, pixel type, colour
  // map and palette type.
  void create(IgcFileRaw* file, const IgcBag* save);
  // Whole rows (x 0 to the width) in increasing order from the first row
  // not yet written; rows past the height are ignored.
  void writeRows(const IrsRasConst& rows);

 private:
  [[noreturn]] void corrupt() const;
  void writeHeader(const IgcBag* save);
  // Decodes the row at the cursor into line_ (lineBytes_ bytes).
  void decodeRow(class IgcFfByteCursor& in);

  std::int32_t dataOffset_ = 128;
  std::int32_t planes_ = 0;
  std::int32_t bitsPerPlane_ = 0;
  std::int32_t bitsPerPixel_ = 0;
  std::int32_t lineBytes_ = 0;
  std::int32_t planeBytes_ = 0;  // bytes per plane line
  std::int32_t width_ = 0, height_ = 0;
  std::vector<std::int64_t> rowStarts_;
  IgcMutex rowLock_;
  std::int32_t knownFirst_ = 1, knownEnd_ = 0;
  IgcSmartPointer<IgcFfFileBuffered__> reader_;
  IrsRas colorMap_;                  // the file's palette in file order
  std::vector<unsigned char> line_;  // a decoded row and its zero padding
};
