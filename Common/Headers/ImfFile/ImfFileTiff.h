#pragma once
// The image file of TIFF files: one TIFF codec, whose directories are the
// file's levels (level n the scale 2^n). Small tiles (at most the
// asynchronous read limit of pixel bytes) of levels the codec can read
// asynchronously are queued for file I/O, so that a worker does not wait
// for the disk; the others are read on the worker.

#include <atomic>
#include <cstdint>
#include <map>
#include <tuple>

#include "IgcFf/IgcFfTiff.h"
#include "ImfFile/ImfFile.h"

class ImfFileTiff : public ImfFile {
 public:
  // The code of a JPEG-compressed level, compared with tile addresses'
  // level byte.
  static constexpr int kJpegLevelCode = 201;
  static constexpr int32_t kDefaultAsyncReadLimit = 65536;

  // Opens the raw file for reading with the bag (create false), or creates
  // it for writing from the bag's properties. The codec's exceptions leave
  // the constructor.
  ImfFileTiff(IgcFileRaw* file, const IgcBag* options, bool create);
  // A new file for writing on the raw file, laid out from the bag (size,
  // pixel type, levels, tile size, compression), with one reference.
  static IgcSmartPointer<ImfFileTiff> create(IgcFileRaw* file, const IgcBag* options);

  const IgcBag* props() const override { return codec_.bag(); }
  IrsPixelType pixelType() const override { return codec_.pixelType(); }
  // The image's rectangle times the scale, first corner floored, second
  // ceiled (a negative scale swaps the corners).
  IgcRect rectAtScale(double scale) const override;
  // Saving onto an existing TIFF only makes it writable: allowed.
  void checkSaveOntoExisting() const override {}
  // 1 when the pixels arrive later by asynchronous I/O, 0 when they are in
  // the tile on return.
  int readTile(ImfTile& tile) override;
  // The tile's unit as its level stores it (converted, packed and encoded)
  // made on the calling thread and kept for writeTile, which then only
  // stores it. Nothing is kept for a level that stores samples as they
  // stand, or when the preparation fails: writeTile then does the whole
  // write, and fails there as before.
  void prepareTile(ImfTile& tile) override;
  // Stores the unit prepareTile kept for the tile's address, or else writes
  // the tile's raster.
  void writeTile(ImfTile& tile) override;
  // Units kept by prepareTile and not yet written; units writeTile stored
  // from kept bytes.
  int preparedCount() const;
  int64_t preparedWrites() const noexcept { return preparedWrites_.load(std::memory_order_relaxed); }
  void commit() override { codec_.flush(); }
  IrsRas colorMap() const override { return codec_.colorMap(); }
  IgcFXY dpi() const override { return codec_.dpi(); }
  IgcSmartPointer<IgcFileRaw> rawFile() const override { return codec_.file(); }
  // Only exact powers of two 2^n whose level n exists.
  bool hasLevel(double scale) const override;
  bool hasAlpha() const override { return codec_.hasAlpha(); }
  double maxStoredScale() const override { return codec_.highestLevel().value(); }
  ImfTileAddrSpatialOrder tileOrder() const override { return ImfTileAddrSpatialOrder(order_); }
  // An ImfTile_AsyncIo.
  ImfTile* createTile(const ImfTileAddr& addr) override;
  // The read unit of the level of the scale.
  IgcXY tileDim(double scale) const override;
  // kJpegLevelCode for a JPEG-compressed level, else 0.
  int levelCode(double scale) const override;
  bool levelOffsetMode() const override { return codec_.levelOffsetMode(); }
  void setLevelOffsetMode(bool on) override { codec_.setLevelOffsetMode(on); }
  // Nothing while more than twice the last batch is queued; otherwise at
  // least four addresses and the rest of the last one's row.
  void nextSaveBatch(ImfTileAddrSet& batch, ImfTAS_HL_List& todo, int busy) override;
  int lastBatchSize() const noexcept { return lastBatch_; }

  // The synchronous read of readTile, whatever the tile's size.
  void readTileSynchronously(ImfTile& tile);

  IgcFfTiff& codec() noexcept { return codec_; }

  // Tiles of at most this many pixel bytes are read asynchronously.
  static int32_t asyncReadLimit() noexcept { return asyncReadLimit_.load(std::memory_order_relaxed); }
  static void setAsyncReadLimit(int32_t bytes) noexcept { asyncReadLimit_.store(bytes, std::memory_order_relaxed); }

 protected:
  // Flushes the directories.
  void becomeZombie() override;

 private:
  IgcFfTiff codec_;
  // Units prepared for a running save, by level and unit corner. Entries
  // leave when written; those of a save that ends first go with the file.
  mutable IgcMutex preparedLock_{"ImfFileTiff::preparedLock"};
  std::map<std::tuple<int, int32_t, int32_t>, IgcFfTiff::PreparedUnit> prepared_;
  std::atomic<int64_t> preparedWrites_{0};
  int32_t order_;
  int lastBatch_ = 0;
  static std::atomic<int32_t> asyncReadLimit_;
};
