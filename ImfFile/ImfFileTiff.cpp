/*
 * Reads and writes image tiles in a TIFF through codec_, turning each tile's scale into the
 * codec's level exponent. Saving can run in two steps: prepareTile readies a unit ahead of time
 * and parks it in prepared_, and writeTile stores that unit or, lacking one, writes the raster
 * directly. Reading either finishes within the call or hands an IgcFileRequest to the tile, which
 * then closes the run itself. A mutex guards the parked units.
 */
#include "ImfFile/ImfFileTiff.h"

#include <cmath>

#include "Igc/IgcException.h"
#include "IgcIo/IgcFileRequest.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfFile/ImfFileCreate.h"
#include "ImfFile/ImfFileGeometry.h"
#include "ImfFile/ImfTile_AsyncIo.h"

std::atomic<int32_t> ImfFileTiff::asyncReadLimit_{kDefaultAsyncReadLimit};

ImfFileTiff::ImfFileTiff(IgcFileRaw* file, const IgcBag* options, bool create)
    : ImfFile(file->path().text()),
      order_(ImfTileAddrSpatialOrder::isHorz | ImfTileAddrSpatialOrder::increasingX |
             ImfTileAddrSpatialOrder::increasingY) {
  if (create)
    codec_.create(file, options);
  else
    codec_.open(file, options);
  // Square power-of-two tiles at the top level: the levels interleave.
  const IgcXY t = codec_.tileDim(codec_.highestLevel().exponent());
  // t & (t - 1) is 0 just for powers of two: 256 & 255 is 0, while 240 & 239 is 224.
  if (t.x == t.y && t.x > 0 && (t.x & (t.x - 1)) == 0) order_ |= ImfTileAddrSpatialOrder::isPyramid;
}

IgcSmartPointer<ImfFileTiff> ImfFileTiff::create(IgcFileRaw* file, const IgcBag* options) {
  return ImfFileCreateAs<ImfFileTiff>(file, options);
}

void ImfFileTiff::becomeZombie() { codec_.flush(); }

IgcRect ImfFileTiff::rectAtScale(double scale) const { return ImfFileScaledRect(codec_.dim(), scale); }

bool ImfFileTiff::hasLevel(double scale) const {
  int n = 0;
  return ImfPow2Exponent(scale, &n) && codec_.levelDir(n) != nullptr;
}

ImfTile* ImfFileTiff::createTile(const ImfTileAddr& addr) { return new ImfTile_AsyncIo(addr); }

IgcXY ImfFileTiff::tileDim(double scale) const { return codec_.tileDim(levelOf(scale)); }

// The directory is tested first, so a level the file lacks gives 0, the same as a level that is
// not JPEG.
int ImfFileTiff::levelCode(double scale) const {
  const int level = levelOf(scale);
  return codec_.levelDir(level) && codec_.isJpegLevel(level) ? kJpegLevelCode : 0;
}

// Leaves the batch empty while more than twice the last batch is still busy: after a batch of 4, 9
// busy runs hold it back and 8 do not. With nothing busy it goes ahead regardless, or the save
// could stall.
void ImfFileTiff::nextSaveBatch(ImfTileAddrSet& batch, ImfTAS_HL_List& todo, int busy) {
  if (busy != 0 && busy > 2 * lastBatch_) return;
  batch.takeRun(todo, 4);
  if (batch.count() > 0) lastBatch_ = batch.count();
}

void ImfFileTiff::prepareTile(ImfTile& tile) {
  const ImfTileAddr& a = tile.addr();
  IgcFfTiff::PreparedUnit unit;
  try {
    unit = codec_.prepareRect(tile.getRaster());
  } catch (IgcException* e) {
    // writeTile prepares the unit again and reports the failure.
    IgcExceptionPtr drop(e);
    return;
  }
  if (!unit.ready) return;
  // Taken for the map alone, so preparing one tile does not keep others waiting. A second
  // preparation of the same tile replaces the first.
  IgcMutexLock hold(preparedLock_);
  prepared_.insert_or_assign(std::make_tuple(levelOf(a.scale), a.x, a.y), std::move(unit));
}

void ImfFileTiff::writeTile(ImfTile& tile) {
  const ImfTileAddr& a = tile.addr();
  IgcFfTiff::PreparedUnit unit;
  {
    IgcMutexLock hold(preparedLock_);
    if (auto it = prepared_.find(std::make_tuple(levelOf(a.scale), a.x, a.y)); it != prepared_.end()) {
      // Moved out and erased under the lock, so a prepared unit is stored at most once; the file
      // write itself happens after unlocking.
      unit = std::move(it->second);
      prepared_.erase(it);
    }
  }
  if (unit.ready) {
    codec_.storeRect(unit);
    preparedWrites_.fetch_add(1, std::memory_order_relaxed);
  } else
    codec_.writeRect(tile.getRaster());
}

int ImfFileTiff::preparedCount() const {
  IgcMutexLock hold(preparedLock_);
  return static_cast<int>(prepared_.size());
}

void ImfFileTiff::readTileSynchronously(ImfTile& tile) {
  const ImfTileAddr& a = tile.addr();
  IrsRas r = codec_.readRect(IgcXY(a.x, a.y), levelOf(a.scale), ImfTile::rasterAllocator());
  if (r.buffer()) tile.setRas(r);
}

// Returns 1 when the read was handed to a request and 0 when it is complete on return.
int ImfFileTiff::readTile(ImfTile& tile) {
  const ImfTileAddr& a = tile.addr();
  const int level = levelOf(a.scale);
  // Bits are rounded up to whole bytes and multiplied in 64 bits: 24 bits at 256 x 256 make 3 *
  // 65536 = 196608.
  const int64_t bytes =
      int64_t{(IrsPixelType(a.pixelType()).bitsPerPixel() + 7) / 8} * int64_t{a.width} * int64_t{a.height};
  auto* async = dynamic_cast<ImfTile_AsyncIo*>(&tile);
  if (!async || bytes > asyncReadLimit() || !codec_.canReadAsync(level)) {
    readTileSynchronously(tile);
    return 0;
  }
  IgcSmartPointer<IgcIoRequest> request = IgcSmartPointer<IgcIoRequest>(new IgcFileRequest);
  // Receiver and open run must be in place before readRect, because the request may end while that
  // call is still going on, and requestDone ignores a run that is not open.
  request->attachReceiver(async);
  async->startRead(request.get());
  try {
    IrsRas r = codec_.readRect(IgcXY(a.x, a.y), level, ImfTile::rasterAllocator(), request.get());
    if (r.buffer()) tile.setRas(r);
  } catch (IgcException* e) {
    // Not issued: the run ends with the exception, unless the request's end
    // has closed it already.
    if (async->abandonRead()) throw;
    IgcExceptionPtr drop(e);
  }
  return 1;
}
