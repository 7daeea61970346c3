/*
 * Keeps one raster whose contents may go away, and tells whether its pixels are still there.
 */
#include "ImfFile/ImfTn.h"

#include "IgcWork/IgcCacheLock.h"
#include "IgcWork/IgcCacheableAllocator.h"
#include "IgcWork/IgcPriRank.h"
#include "Irs/IrsBuf.h"

ImfTn::~ImfTn() { raster_ = IrsRas(); }

IgcSmartPointer<IgcAllocator> ImfTn::allocator() {
  return getAllocator(IgcAllocator_PagePool::instance());
}

void ImfTn::takeRaster(const IrsRasConst& raster) {
  raster_ = IrsRas(raster);
  markWorkDone();
}

bool ImfTn::holdsPixels() const { return raster_.buffer() && raster_.buffer()->hasContents(); }

// Tests while the cache lock is held; if the lock cannot be had, the answer is false.
bool ImfTn::lockedHoldsPixels() {
  IgcCacheLock pin(this, IgcPriRank::class3Half);
  return pin.isLocked() && holdsPixels();
}

void ImfTn::discardContents() { raster_ = IrsRas(); }
