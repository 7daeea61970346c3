#pragma once
// The image file of GIF files: bands of rows read from the top with a
// checkpoint of the reader per band (an interlaced image is one band of its
// whole height); a file made for writing takes its bands in order and, at
// commit, becomes a readable file on the file written.

#include <memory>

#include "IgcFf/IgcFfGifCompressor.h"
#include "IgcFf/IgcFfGifDecompressor.h"
#include "ImfFile/ImfFileCheckpoints.h"

class ImfFileGif : public ImfFileCheckpoints<IgcFfGifDecompressor> {
 public:
  // Opens the raw file for reading (create false) or makes a file for
  // writing, on a copy of the bag. The codec's exceptions leave the
  // constructor.
  ImfFileGif(IgcFileRaw* file, const IgcBag* options, bool create);
  ~ImfFileGif() override;

  const IgcBag* props() const override;
  void writeTile(ImfTile& tile) override;
  // Finishes the file and reads it from now on.
  void commit() override;
  IrsRas colorMap() const override;
  IgcSmartPointer<IgcFileRaw> rawFile() const override;
  bool hasAlpha() const override;
  IgcXY tileDim(double) const override { return bandTile(); }

 private:
  // The band height of the image for the codec that reads or writes it.
  int32_t bandRows(IgcXY size, bool interlaced) const;
  void openForReading(IgcFileRaw* file, const IgcBag* options);

  std::unique_ptr<IgcFfGifCompressor> compressor_;
};
