/*
 * Reads and writes a FlashPix file through a codec that works on full paths and rectangles of
 * pixels. Tiles are clipped to the image before they reach it, and levels exist at powers of two
 * from full size downwards.
 */
#include "ImfFile/ImfFileFpx.h"

#include <cmath>

#include "Igc/IgcExceptionQueue.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfFile/ImfFileGeometry.h"

ImfFileFpx::ImfFileFpx(const char* path, const IgcBag* options, bool create) : ImfFile(path) {
  IgcPathName full;
  full.setFull(path);
  if (create)
    codec_.create(full, options);
  else
    codec_.open(full, options);
}

ImfFileFpx::~ImfFileFpx() = default;

void ImfFileFpx::becomeZombie() {
  try {
    // Pending data is flushed before the close. An exception from either call is posted to the
    // queue and does not reach the caller.
    codec_.flush();
    codec_.close();
  } catch (IgcException* e) {
    IgcPostException(e);
  }
}

IgcRect ImfFileFpx::rectAtScale(double scale) const { return ImfFileScaledRect(codec_.dim(), scale); }

void ImfFileFpx::checkSaveOntoExisting() const { ImfFileRefuseSaveOntoExisting(formatCode()); }

bool ImfFileFpx::hasLevel(double scale) const {
  int e = 0;
  // Only an exact power of two has a frexp fraction of 0.5. For 0.25 the exponent is -1, so n is
  // -2.
  if (!(scale > 0) || !std::isfinite(scale) || std::frexp(scale, &e) != 0.5) return false;
  const int n = e - 1;
  return n <= 0 && n >= codec_.levelBase();
}

int ImfFileFpx::readTile(ImfTile& tile) {
  const ImfTileAddr& a = tile.addr();
  // The scale is snapped to its level, so 0.26 is read as 0.25.
  IrsRas r = codec_.readRect(a.gridRect() & rectAtScale(a.scale), std::ldexp(1.0, levelOf(a.scale)),
                             ImfTile::rasterAllocator());
  // An empty raster leaves the tile as it was, and the result is still 0.
  if (r.buffer()) tile.setRas(r);
  return 0;
}

void ImfFileFpx::writeTile(ImfTile& tile) {
  const IrsRas r = tile.getRaster();
  codec_.writeRect(IrsRasConst(r, tile.addr().gridRect() & rectAtScale(1.0)));
}

void ImfFileFpx::renameTo(const char* path) { codec_.renameTo(IgcPathName(path)); }

void ImfFileFpx::retarget(const char* path) {
  IgcSmartPointer<IgcBag> bag;
  // The properties are fetched before the close because the new file is opened with them.
  codec_.props(bag);
  codec_.close();
  IgcPathName full;
  full.setFull(path);
  codec_.open(full, bag.get());
  // Set last, so a failed open leaves the old path in place.
  setPath(path);
}
