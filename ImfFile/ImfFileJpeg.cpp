/*
 * Reads and writes a JPEG as strips of the full image width. A strip is decoded from the decoder
 * state that the strip above left, so readTileDirect() makes a tile wait for an
 * ImfFileJpeg_Decompressor node from strips_, which hands that state over. A multi-scan file is a
 * single strip, decoded whole. When writing, tiles go to the compressor, and the full-scale tile
 * that reaches the bottom row switches the object to reading. The lock guards strips_ and the
 * change of codec.
 */
#include "ImfFile/ImfFileJpeg.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfImageProps.h"
#include "ImfCore/ImfException.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfFile/ImfFileGeometry.h"
#include "ImfFile/ImfTile_Jpeg.h"
#include "ImfFile/ImfTnInfo.h"

ImfFileJpeg::ImfFileJpeg(IgcFileRaw* file, const IgcBag* options, bool create)
    : ImfFile(file->path().text()),
      order_(ImfTileAddrSpatialOrder::isHorz | ImfTileAddrSpatialOrder::increasingX |
             ImfTileAddrSpatialOrder::increasingY) {
  if (!create) {
    openForReading(file, options);
    return;
  }
  const IgcXY size = IgcFfImageProps::dim(options);
  resolution_ = IgcFfImageProps::dpi(options);
  IrsPixelType type = IgcFfImageProps::pixelType(options);
  IgcFfJpegCompressor::mapSavePixelType(type);
  // Set before computeGeometry(), which takes the bytes per strip from bitsPerPixel().
  pixelType_ = type;
  compressor_ = std::make_unique<IgcFfJpegCompressor>(file, options);
  computeGeometry(size);
}

ImfFileJpeg::~ImfFileJpeg() = default;

void ImfFileJpeg::becomeZombie() {
  // The nodes are swapped out under the lock and released after it, so no node is destroyed here
  // while the lock is held.
  std::vector<IgcSmartPointer<ImfFileJpeg_Decompressor>> drop;
  {
    IgcMutexLock hold(lock());
    drop.swap(strips_);
  }
}

void ImfFileJpeg::openForReading(IgcFileRaw* file, const IgcBag* options) {
  decompressor_ = std::make_shared<IgcFfJpegDecompressor>(file, options);
  pixelType_ = decompressor_->pixelType();
  multiScan_ = IgcBagValueOr<int>(decompressor_->bag(), IgcKey_JpegDataOrder::id(), 1) == 2;
  computeGeometry(decompressor_->dim());
}

int ImfFileJpeg::bitsPerPixel() const { return pixelType_.bitsPerPixel(); }

// Needs pixelType_, and for reading also decompressor_ and multiScan_, to be set already. With
// 1000 rows and a suggested strip of 100, a strip gets 112 rows (the next multiple of 16) and the
// image 9 strips, the last of 104 rows.
void ImfFileJpeg::computeGeometry(IgcXY size) {
  rect_ = IgcRect(0, 0, size.x, size.y);
  rowsPerStrip_ = ImfFileRoundUp(std::max(ImfFileStripRows(size), 1), 16);
  // Rows are complete only once the later scans are read, so one strip takes the whole height.
  if (decompressor_ && multiScan_) rowsPerStrip_ = std::max(size.y, 1);
  if (decompressor_) decompressor_->setRowsPerRead(rowsPerStrip_);
  tileWidth_ = size.x;
  tileHeight_ = std::min(rowsPerStrip_, size.y);
  stripCount_ = size.y > 0 ? static_cast<int32_t>((int64_t{size.y} + rowsPerStrip_ - 1) / rowsPerStrip_) : 0;
  // In 64 bits: a strip of a wide image times the strip count passes 2^31.
  bytesPerStrip_ = int64_t{size.x} * ((bitsPerPixel() + 7) / 8) * tileHeight_;
  const int64_t u = bytesPerStrip_ * stripCount_ / kSegmentBytes;
  // Strips per whole segment, rounded up: 9 strips over 2 segments give 5. An image smaller than
  // one segment gets the largest int32, which is beyond every strip index.
  stripsPerSegment_ = u > 0 ? static_cast<int32_t>((stripCount_ + u - 1) / u) : std::numeric_limits<int32_t>::max();
  order_ |= ImfTileAddrSpatialOrder::increasingS;
  // Nodes made for another strip layout would have wrong indices; stripNode() sizes the list again
  // on first use.
  strips_.clear();
}

const IgcBag* ImfFileJpeg::props() const {
  if (decompressor_) return decompressor_->bag();
  return compressor_ ? compressor_->bag() : nullptr;
}

IgcRect ImfFileJpeg::rectAtScale(double scale) const { return ImfFileScaledRect(rect_.size(), scale); }

void ImfFileJpeg::checkSaveOntoExisting() const { ImfFileRefuseSaveOntoExisting(formatCode()); }

IrsRas ImfFileJpeg::thumbnail(IgcXY wanted, IgcSmartPointer<IgcAllocator> allocator) {
  if (!decompressor_) return ImfFile::thumbnail(wanted, std::move(allocator));
  return decompressor_->readThumbnail(wanted, std::move(allocator));
}

int ImfFileJpeg::thumbnailInfo(ImfTnInfo* info) const {
  if (!decompressor_) return 0;
  const IgcXY size = decompressor_->thumbnailSize(info->wanted.x, info->wanted.y);
  if (size.x <= 0 || size.y <= 0) return 0;
  info->width = size.x;
  info->height = size.y;
  return 2;
}

IgcFXY ImfFileJpeg::dpi() const { return decompressor_ ? decompressor_->dpi() : resolution_; }

IgcSmartPointer<IgcFileRaw> ImfFileJpeg::rawFile() const {
  if (decompressor_) return decompressor_->file();
  return compressor_ ? compressor_->file() : IgcSmartPointer<IgcFileRaw>();
}

// Reduced levels exist only during writing, and only those the compressor asks for; a file being
// read has full resolution alone.
bool ImfFileJpeg::hasLevel(double scale) const {
  if (scale == 1.0) return true;
  return !decompressor_ && compressor_ && compressor_->wantsScale(scale);
}

ImfTile* ImfFileJpeg::createTile(const ImfTileAddr& addr) { return new ImfTile_Jpeg(addr); }

IgcXY ImfFileJpeg::tileDim(double scale) const {
  if (scale == 1.0) return IgcXY(tileWidth_, tileHeight_);
  const IgcXY s = rectAtScale(scale).size();
  // A reduced level is one tile of full width, its height rounded up: 50 rows give 64.
  return IgcXY(s.x, ImfFileRoundUp(s.y, 16));
}

// Makes the node on first request, so tiles that need the same strip share one. The index must lie
// within the strip count, which readTileDirect() has checked. A dying node gives an empty pointer,
// and the caller then reports the tile as unavailable.
IgcSmartPointer<ImfFileJpeg_Decompressor> ImfFileJpeg::stripNode(int32_t i, const ImfTileAddr& asking) {
  IgcMutexLock hold(lock());
  if (strips_.empty()) strips_.resize(size_t(stripCount_));
  IgcSmartPointer<ImfFileJpeg_Decompressor>& node = strips_[size_t(i)];
  if (!node) node = IgcSmartPointer<ImfFileJpeg_Decompressor>(new ImfFileJpeg_Decompressor(asking, i, isPinnedStrip(i)));
  return node->isDying() ? IgcSmartPointer<ImfFileJpeg_Decompressor>() : node;
}

// Never makes a node: the result is also empty while strips_ has not been sized yet.
IgcSmartPointer<ImfFileJpeg_Decompressor> ImfFileJpeg::stripNodeIfMade(int32_t index) const {
  IgcMutexLock hold(const_cast<ImfFileJpeg*>(this)->lock());
  if (index < 0 || size_t(index) >= strips_.size()) return {};
  return strips_[size_t(index)];
}

void ImfFileJpeg::decodeStrip(ImfTile_Jpeg& tile, JpegDecompressor__* state) {
  const int32_t k = tile.addr().y;
  std::shared_ptr<IgcFfJpegDecompressor> base;
  {
    IgcMutexLock hold(lock());
    // The shared pointer keeps the base decoder alive while the strip is decoded below without the
    // lock.
    base = decompressor_;
  }
  if (!base) throw new ImfEx_TileUnavailable(IgcNewWhere("ImfFileJpeg", __LINE__));
  if (multiScan_) {
    // The rows of every scan at once, from the file's own decoder.
    IgcMutexLock hold(lock());
    IrsRas r = base->readRows(ImfTile::rasterAllocator());
    if (r.buffer()) tile.setRas(r);
    return;
  }
  std::unique_ptr<IgcFfJpegDecompressor> d =
      state ? state->takeDecoder() : std::make_unique<IgcFfJpegDecompressor>(*base, 0);
  // The decoder must stand at the first row of this strip: with 112 rows a strip, strip 3 needs
  // row 336.
  if (d->nextRow() != int64_t{k} * rowsPerStrip_)
    IgcThrowLogicError(IgcNewWhere("ImfFileJpeg", __LINE__), "JPEG strip decoded from the state of another row");
  IrsRas r = d->readRows(ImfTile::rasterAllocator());
  // No strip follows the last: its state would never be used.
  if (k + 1 < stripCount_)
    tile.setDecoderState(IgcSmartPointer<JpegDecompressor__>(new JpegDecompressor__(std::move(d), base)));
  else
    tile.setDecoderState({});
  if (r.buffer()) tile.setRas(r);
}

// Runs in two passes for a strip that depends on another. Without suppliers, strip 3 asks for node
// 2, whose doWork() asks for tile 2, and so on, at most down to strip 0, which decodes at once.
// The second pass finds the node as first supplier and decodes from its state.
int ImfFileJpeg::readTileDirect(ImfTile& tile, SupplierIter first, SupplierIter end) {
  auto* strip = dynamic_cast<ImfTile_Jpeg*>(&tile);
  const int32_t k = tile.addr().y;
  if (!strip || k < 0 || k >= stripCount_) throw new ImfEx_TileUnavailable(IgcNewWhere("ImfFileJpeg", __LINE__));
  if (first == end) {
    if (k == 0 || multiScan_) {
      decodeStrip(*strip, nullptr);
      return 0;
    }
    // The state after strip k-1 first: the tile runs again once it is there.
    IgcSmartPointer<ImfFileJpeg_Decompressor> node = stripNode(k - 1, tile.addr());
    if (!node) throw new ImfEx_TileUnavailable(IgcNewWhere("ImfFileJpeg", __LINE__));
    IgcWorkNode::SupplierList list;
    list.append(new IgcWorkSupplierNode(node.get()));
    tile.addSuppliers(list);
    return 0;
  }
  auto* node = dynamic_cast<ImfFileJpeg_Decompressor*>(static_cast<IgcWorkNode*>(first->supplier()));
  IgcSmartPointer<JpegDecompressor__> state = node ? node->state() : IgcSmartPointer<JpegDecompressor__>();
  // The node can be without a state, for example after cleanup() or when its own tile could not be
  // had.
  if (!state) throw new ImfEx_TileUnavailable(IgcNewWhere("ImfFileJpeg", __LINE__));
  decodeStrip(*strip, state.get());
  return 0;
}

void ImfFileJpeg::writeTile(ImfTile& tile) {
  const IrsRas ras = tile.getRaster();
  const IgcRect r = rectAtScale(ras.scale());
  // The bottom strip can reach past the image, and only rows inside it may go to the compressor.
  const IrsRas rows(ras, ras.rect() & r);
  IgcMutexLock hold(lock());
  if (!compressor_) IgcThrowLogicError(IgcNewWhere("ImfFileJpeg", __LINE__), "JPEG strip written to a file being read");
  compressor_->writeRaster(rows);
  // Reduced levels and upper strips leave the compressor open. The bottom full-scale strip has to
  // come last, since any later write throws.
  if (ras.scale() != 1.0 || rows.rect().y1 != r.y1) return;
  // The last row: the file is read from now on.
  IgcSmartPointer<IgcBag> bag;
  compressor_->props(bag);
  IgcSmartPointer<IgcFileRaw> file = compressor_->file();
  // Computes the geometry again, now with the decompressor set. The compressor is let go only
  // after the opening has succeeded.
  openForReading(file.get(), bag.get());
  compressor_.reset();
}
