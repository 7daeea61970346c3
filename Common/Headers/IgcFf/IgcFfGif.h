#pragma once
// What the GIF reader and writer share: the format detector, the save
// mapping and the strip height. The reader is IgcFfGifDecompressor, the
// writer IgcFfGifCompressor; both do their own LZW coding. Byte order in
// the file is little-endian throughout.

#include <cstdint>

#include "IgcFf/IgcFfBase.h"

class IgcFfGif : public IgcFfBase, public IgcEndian {
 public:
  // True when the first three of 13 bytes read are "GIF"; any engine error
  // while reading (a file shorter than 13 bytes) answers false.
  static bool detect(IgcFileRaw* file);
  // Every pixel type saves as "RGB"; true when it was another.
  static bool mapSavePixelType(IrsPixelType& type);

  // Rows one readRows call decodes (64 after construction).
  int rowsPerCall() const noexcept { return rowsPerCall_; }
  void setRowsPerCall(int rows) noexcept { rowsPerCall_ = rows > 0 ? rows : 1; }

 protected:
  IgcFfGif() = default;
  // A codec of the same file whose bag falls back to other's (IgcFfBase).
  IgcFfGif(const IgcFfGif& other) : IgcFfBase(other), IgcEndian(other), rowsPerCall_(other.rowsPerCall_) {}

  std::int32_t rowsPerCall_ = 64;
};
