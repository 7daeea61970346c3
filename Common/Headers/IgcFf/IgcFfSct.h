#pragma once
// The Scitex CT codec: a 2048-byte header whose numbers are text, then
// uncompressed rows of one line per component (gray; red, green, blue;
// cyan, magenta, yellow, black stored complemented), each line padded to an
// even length.
//
// The header's text fields are copied into terminated buffers and parsed
// with range checks; a size whose rows would pass 2^31 bytes is refused
// (IgcFfEx_SctBadRectangle). Every row has a fixed place, so reads and
// writes of several threads need no lock.
#include <cstdint>

#include "IgcFf/IgcFfBase.h"

class IgcFfSct : public IgcFfBase {
 public:
  static constexpr std::int64_t kDataOffset = 2048;

  // True for a file of at least 2048 bytes with "CT" at offset 80; engine
  // errors answer false.
  static bool detect(IgcFileRaw* file);
  // "RGB", "CMYK" or "BW" by colour group; true when that loses
  // information.
  static bool mapSavePixelType(IrsPixelType& type);

  IgcFfSct();
  ~IgcFfSct() override;

  void open(IgcFileRaw* file);
  // Rows y0 to min(y1, height) of the whole width, a new raster of the
  // codec's pixel type.
  IrsRas readRows(int y0, int y1);
  // A new file from the save's bag: size, resolution and pixel type.
  void create(IgcFileRaw* file, const IgcBag* save);
  // Whole rows (x 0 to the width), in any order; rows past the height are
  // ignored.
  void writeRows(const IrsRasConst& rows);

  // The header's text form of a length: ".%8dE%c%02d", normalised; zero
  // for a value that is not a finite number above 0.
  static std::string realText(double value);

 private:
  std::int32_t dataOffset_ = 0;
  std::int32_t width_ = 0, height_ = 0, components_ = 0;
  std::int64_t lineBytes_ = 0;
};
