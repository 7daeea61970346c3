#pragma once
// The image file of PNG files. Opened for reading, the whole image is one
// tile, decoded at once (libpng reads from the top); a file made for
// writing takes bands of rows in order, and commit ends it. The codec
// serves one thread at a time: calls on it are serialised by the file's
// lock.

#include "IgcFf/IgcFfPng.h"
#include "ImfFile/ImfFileBands.h"

class ImfFilePng : public ImfFileBands<IgcFfPng> {
 public:
  // Opens the raw file for reading with the bag (create false), or writes
  // the header of a new file from the bag's properties. The codec's
  // exceptions leave the constructor.
  ImfFilePng(IgcFileRaw* file, const IgcBag* options, bool create);

  void writeTile(ImfTile& tile) override;
  void commit() override;
  IgcFXY dpi() const override { return codec_.dpi(); }
  // The band height before it is limited to the image's height.
  int32_t bandRows() const noexcept { return bandRows_; }

 protected:
  // The whole image (the only tile) from the top.
  IrsRas readRows(int y0, int y1) override;

 private:
  int32_t bandRows_ = 0;
};
