#pragma once
// The image file of the formats the outside multi-format library writes:
// made for writing only (never probed), a bitmap in the library filled by
// bands of rows (the largest power of two not above the image model's
// strip, at least 16) and written to its path at commit. Without the
// library its codec fails.

#include <memory>

#include "IgcFf/IgcFfLead.h"
#include "ImfFile/ImfFile.h"

class ImfFileLead : public ImfFile {
 public:
  // A new file at the path for the image the bag describes.
  ImfFileLead(const char* path, const IgcBag* options);
  ~ImfFileLead() override;

  const IgcBag* props() const override { return codec_->bag(); }
  IrsPixelType pixelType() const override { return codec_->pixelType(); }
  IgcRect rectAtScale(double scale) const override;
  // IgcEx_Unsupported: a save writes a new file.
  void checkSaveOntoExisting() const override;
  // Every row of the bitmap.
  int readTile(ImfTile& tile) override;
  void writeTile(ImfTile& tile) override;
  // The library writes the file.
  void commit() override { codec_->save(); }
  IgcXY tileDim(double) const override { return tile_; }

  // The band of an image of the size: the largest power of two not above
  // the image model's strip, at least 16.
  static int32_t bandRows(IgcXY size);

 private:
  std::unique_ptr<IgcFfLead> codec_;
  IgcXY tile_ = IgcXY(0, 0);
};
