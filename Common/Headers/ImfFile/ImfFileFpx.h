#pragma once
// The image file of FlashPix files, through the outside FlashPix toolkit:
// tiles of 64 x 64 at every level of the file's own resolution pyramid,
// read and written by rectangles. Without the toolkit the codec's open
// fails and so does the file.

#include "IgcFf/IgcFfFpx.h"
#include "ImfFile/ImfFile.h"

class ImfFileFpx : public ImfFile {
 public:
  // Opens the file at the path for reading with the bag (create false), or
  // creates it for the image the bag describes. The codec's exceptions
  // (the toolkit that cannot be loaded) leave the constructor.
  ImfFileFpx(const char* path, const IgcBag* options, bool create);
  ~ImfFileFpx() override;

  const IgcBag* props() const override { return codec_.bag(); }
  IrsPixelType pixelType() const override { return codec_.pixelType(); }
  IgcRect rectAtScale(double scale) const override;
  // IgcEx_Unsupported: a save writes a new file.
  void checkSaveOntoExisting() const override;
  // The tile's rectangle at its level.
  int readTile(ImfTile& tile) override;
  void writeTile(ImfTile& tile) override;
  void close() override { codec_.close(); }
  // The modified tiles to the file.
  void commit() override { codec_.flush(); }
  bool hasAlpha() const override { return codec_.hasAlpha(); }
  // Exact powers of two 2^n, the codec's lowest level <= n <= 0.
  bool hasLevel(double scale) const override;
  // A save writes the full resolution; the toolkit makes the others.
  bool savesLevel(double scale) const override { return scale == 1.0; }
  void renameTo(const char* path) override;
  // Closes the file and opens it at the path with the same bag.
  void retarget(const char* path) override;
  IgcXY tileDim(double) const override { return IgcXY(IgcFfFpx::kTileSize, IgcFfFpx::kTileSize); }

 protected:
  // Flushes and closes.
  void becomeZombie() override;

 private:
  IgcFfFpx codec_;
};
