#pragma once
// The image file of EPS and DCS files: bands of rows (multiples of 16) read
// from the top with a checkpoint of the reader per band; a file made for
// writing takes its bands in order (with a down-sampled composite and a
// TIFF preview when asked) and, at commit, becomes a readable file on the
// file written. Renaming and deleting take a DCS file's plates along.

#include <memory>

#include "IgcFf/IgcFfEpsReader.h"
#include "IgcFf/IgcFfEpsWriter.h"
#include "IgcWork/IgcCacheable.h"
#include "ImfFile/ImfFileCheckpoints.h"

class ImfFileEps : public ImfFileCheckpoints<IgcFfEpsReader>, public IgcCache {
 public:
  // Opens the raw file for reading with the bag (create false), or makes a
  // file for writing the image the bag describes. The codec's exceptions
  // leave the constructor.
  ImfFileEps(IgcFileRaw* file, const IgcBag* options, bool create);
  ~ImfFileEps() override;

  const IgcBag* props() const override;
  // The raster within the image at its scale, to the writer.
  void writeTile(ImfTile& tile) override;
  void close() override;
  // Reads the file just written from now on.
  void commit() override;
  IgcFXY dpi() const override;
  IgcSmartPointer<IgcFileRaw> rawFile() const override;
  // Reading: 1.0; writing: 1.0 and the writer's reduced scales.
  bool hasLevel(double scale) const override;
  void renameTo(const char* path) override;
  void deleteFile() override;
  IgcXY tileDim(double scale) const override;

  // The writer's TIFF preview scale (for tests); 0 without a writer.
  double previewScale() const noexcept { return previewScale_; }

 private:
  void openForReading(IgcFileRaw* file, const IgcBag* options);
  static int32_t bandRows(IgcXY size);

  IgcSmartPointer<IgcFileRaw> raw_;
  std::unique_ptr<IgcFfEpsWriter> writer_;
  double previewScale_ = 0;
};
