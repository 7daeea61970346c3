#pragma once
// The image files whose data reads only from the top down (EPS, GIF): the
// image is cut into full-width bands, and every band read keeps a copy of
// the reader as it stood at the band's first row (a checkpoint). A band is
// first read from the shared base reader, in order (band k waits for the
// tile of band k-1 when that band has no checkpoint yet); read again, after
// its tile was purged, it is read from a private copy of its checkpoint.
// Checkpoints live as long as the reader they were taken from.

#include <cstdint>
#include <memory>
#include <vector>

#include "ImfCore/ImageStateImp__.h"
#include "ImfCore/ImfException.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfFile/ImfFile.h"
#include "ImfFile/ImfFileGeometry.h"

template <class Reader>
class ImfFileCheckpoints : public ImfFile {
 public:
  IrsPixelType pixelType() const override { return pixelType_; }
  IgcRect rectAtScale(double scale) const override { return ImfFileScaledRect(size_, scale); }
  // IgcEx_Unsupported: a save writes a new file.
  void checkSaveOntoExisting() const override { ImfFileRefuseSaveOntoExisting(formatCode()); }

  int readTileDirect(ImfTile& tile, SupplierIter first, SupplierIter end) override {
    const int32_t k = tile.addr().y;
    if (k < 0 || k >= bandCount_) throw new ImfEx_TileUnavailable(IgcNewWhere("ImfFile", __LINE__));
    if (first == end && k >= 1 && !hasCheckpoint(k - 1)) {
      // The bands above are read first, in order.
      ImfTileAddr above = tile.addr();
      above.y = k - 1;
      IgcSmartPointer<ImfTile> prev = tile.state()->imp()->getTile(above);
      if (!prev) throw new ImfEx_TileUnavailable(IgcNewWhere("ImfFile", __LINE__));
      IgcWorkNode::SupplierList list;
      list.append(new IgcWorkSupplierNode(prev.get()));
      tile.addSuppliers(list);
      return 0;
    }
    std::unique_ptr<Reader> copy;
    IrsRas band;
    {
      IgcMutexLock hold(lock());
      if (size_t(k) < checkpoints_.size() && checkpoints_[size_t(k)]) {
        copy = std::make_unique<Reader>(*checkpoints_[size_t(k)]);
      } else {
        if (!reader_ || size_t(k) >= checkpoints_.size())
          throw new ImfEx_TileUnavailable(IgcNewWhere("ImfFile", __LINE__));
        // The base reader stands at band k: first reads come in band order.
        checkpoints_[size_t(k)] = std::make_unique<Reader>(*reader_);
        band = readBand(*reader_);
      }
    }
    if (copy) band = readBand(*copy);
    if (band.buffer()) tile.setRas(band);
    return 0;
  }

  int32_t bandCount() const noexcept { return bandCount_; }
  // The bands that have a checkpoint.
  int32_t checkpointCount() const {
    IgcMutexLock hold(const_cast<ImfFileCheckpoints*>(this)->lock());
    int32_t n = 0;
    for (const auto& c : checkpoints_) n += c ? 1 : 0;
    return n;
  }

 protected:
  explicit ImfFileCheckpoints(const char* path) : ImfFile(path) {}

  // The reader of a readable file (replacing the former and its
  // checkpoints), its image and its band height; the caller holds the lock
  // or constructs.
  void setReader(std::unique_ptr<Reader> reader, IrsPixelType type, IgcXY size, int32_t band) {
    reader_ = std::move(reader);
    setBands(type, size, band);
  }
  // The image and band of a file being written (no reader).
  void setBands(IrsPixelType type, IgcXY size, int32_t band) {
    pixelType_ = type;
    size_ = size;
    if (band < 1) band = 1;
    tile_ = IgcXY(size.x, std::min(band, size.y));
    bandCount_ = size.y > 0 ? static_cast<int32_t>((int64_t{size.y} + band - 1) / band) : 0;
    checkpoints_.clear();
    checkpoints_.resize(size_t(bandCount_));
  }
  Reader* reader() const noexcept { return reader_.get(); }
  IgcXY bandTile() const noexcept { return tile_; }
  // Drops the reader and every checkpoint.
  void dropReader() {
    checkpoints_.clear();
    reader_.reset();
  }

 private:
  bool hasCheckpoint(int32_t k) {
    IgcMutexLock hold(lock());
    return size_t(k) < checkpoints_.size() && checkpoints_[size_t(k)] != nullptr;
  }
  static IrsRas readBand(Reader& r) {
    if constexpr (requires { r.readRows(ImfTile::rasterAllocator()); })
      return r.readRows(ImfTile::rasterAllocator());
    else
      return r.readRows();
  }

  std::unique_ptr<Reader> reader_;
  std::vector<std::unique_ptr<Reader>> checkpoints_;
  IrsPixelType pixelType_;
  IgcXY size_ = IgcXY(0, 0);
  IgcXY tile_ = IgcXY(0, 0);
  int32_t bandCount_ = 0;
};
