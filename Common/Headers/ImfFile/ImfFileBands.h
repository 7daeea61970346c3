#pragma once
// The image files of the formats whose codecs read and write rows: one
// codec as a member, forwarded to; one level (1.0); tiles read on the
// worker. The tile is a full-width band: the image model's strip of the
// whole image, at least 16 rows (or the whole image, for a class that says
// so). Each format's class adds the properties its codec reports.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "IgcFf/IgcFfImageProps.h"
#include "IgcFf/IgcFf_Types.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfFile/ImfFile.h"
#include "ImfFile/ImfFileGeometry.h"

template <class Codec>
class ImfFileBands : public ImfFile {
 public:
  static constexpr int32_t kMinBandRows = 16;

  const IgcBag* props() const override { return codec_.bag(); }
  IrsPixelType pixelType() const override { return codec_.pixelType(); }
  IgcRect rectAtScale(double scale) const override { return ImfFileScaledRect(codec_.dim(), scale); }
  // IgcEx_Unsupported naming the format: a save writes a new file.
  void checkSaveOntoExisting() const override { ImfFileRefuseSaveOntoExisting(formatCode()); }
  // The rows of the tile's band; the pixels are in the tile on return.
  int readTile(ImfTile& tile) override {
    const ImfTileAddr& a = tile.addr();
    const IgcRect r = a.gridRect() & rectAtScale(1.0);
    if (r.y1 <= r.y0) return 0;
    IrsRas band = readRows(r.y0, r.y1);
    if (band.buffer()) tile.setRas(band);
    return 0;
  }
  // The tile's raster within its address's rectangle, as rows.
  void writeTile(ImfTile& tile) override {
    const IrsRas r = tile.getRaster();
    codec_.writeRows(IrsRasConst(r, tile.addr().gridRect() & rectAtScale(1.0)));
  }
  IgcSmartPointer<IgcFileRaw> rawFile() const override { return codec_.file(); }
  IgcXY tileDim(double) const override { return tile_; }

  Codec& codec() noexcept { return codec_; }
  const Codec& codec() const noexcept { return codec_; }

 protected:
  explicit ImfFileBands(IgcFileRaw* file) : ImfFile(file->path().text()) {}

  // The image's size: the codec's, else (a file being made) the bag's.
  IgcXY imageSize(const IgcBag* options) const {
    const IgcXY d = codec_.dim();
    return d.x > 0 && d.y > 0 ? d : IgcFfImageProps::dim(options);
  }
  // The band of the image model's strip, at least 16 rows, at most the
  // image's height.
  void setBandTile(IgcXY size) {
    const int32_t band = std::max(ImfFileStripRows(size), kMinBandRows);
    tile_ = IgcXY(size.x, std::min(band, size.y));
  }
  void setTile(IgcXY t) noexcept { tile_ = t; }

  // The codec writes the file: once written, the file is read through a
  // codec of its own (a writing codec reads nothing).
  void setWriting() noexcept { writing_ = true; }

  // Rows [y0, y1) of the image from the codec.
  virtual IrsRas readRows(int y0, int y1) {
    if constexpr (requires(Codec& c) { c.readRows(y0, y1); }) {
      if (!writing_) return codec_.readRows(y0, y1);
      Codec* reader = nullptr;
      {
        IgcMutexLock hold(lock());
        if (!reader_) {
          auto made = std::make_unique<Codec>();
          IgcFileRaw* raw = codec_.file().get();
          if constexpr (requires(Codec& c) { c.open(raw); })
            made->open(raw);
          else
            made->open(raw, codec_.bag());
          reader_ = std::move(made);
        }
        reader = reader_.get();
      }
      return reader->readRows(y0, y1);
    } else {
      return IrsRas();
    }
  }

  Codec codec_;

 private:
  IgcXY tile_ = IgcXY(0, 0);
  bool writing_ = false;
  std::unique_ptr<Codec> reader_;
};
