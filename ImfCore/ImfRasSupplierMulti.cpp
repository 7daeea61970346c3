/*
 * Assembles one raster for an area at a scale out of cached tiles, or out of two neighbouring
 * power-of-two levels when the scale lies between them. doWork runs in two passes: called without
 * suppliers it asks for its sources, called with them it places or blends them into the mosaic.
 * onDone then repeats the image's edge pixels outward if that was asked for. The table and the
 * zombie steps are guarded by the state's multi cache lock.
 */
#include "ImfCore/ImfRasSupplierMulti.h"

#include <cmath>

#include "Igc/IgcAffine.h"
#include "Igc/IgcEventRWLock.h"
#include "ImfCore/ImageStateImp__.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSolid.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddrSpatialList.h"
#include "ImfCore/ImfTileSettings.h"
#include "Irs/IrsOpAffine.h"
#include "Irs/IrsScaleTrilinear.h"

namespace {

IgcEventRWLock& multiLockOf(const ImfRasSupplierMulti& m) { return m.state()->peekImp()->multiCacheLock(); }

bool inside(const IgcRect& r, const IgcRect& in) {
  return r.x0 >= in.x0 && r.y0 >= in.y0 && r.x1 <= in.x1 && r.y1 <= in.y1;
}

}  // namespace

ImfRasSupplierMultiAddr::ImfRasSupplierMultiAddr() : fill(IrsDefaultPixelValue) {}

ImfRasSupplierMultiKey::ImfRasSupplierMultiKey(ImfImageState* state, const IgcRectArea& a, double s,
                                               const IrsPixelValue& f, bool extend) {
  scale = s;
  area = a;
  fill = f;
  extendEdges = extend ? 1 : 0;
  // Comes last because setState reads fill to decide whether it still needs the state's pixel
  // type.
  setState(state);
}

void ImfRasSupplierMultiKey::setState(ImfImageState* state) {
  state_ = state;
  if (state && fill.pixelType().id() == 0) fill.convertTo(state->pixelType());
}

// The scale is left out, so keys differing only in scale hash alike and operator== has to tell
// them apart.
int ImfRasSupplierMultiKey::hash() const {
  uint32_t h = uint32_t(area.area());
  const IgcRect b = area.bounds();
  h ^= h << 5;
  h ^= uint32_t(b.x0);
  h ^= h << 5;
  h ^= uint32_t(b.y0);
  h ^= h << 5;
  const uint32_t e = area.isEmpty() ? 0 : area.isRectangle() ? 1 : 0;
  h ^= e + extendEdges;
  return int(fill.hash() ^ (h << 3) ^ h);
}

bool ImfRasSupplierMultiKey::operator==(const ImfRasSupplierMultiKey& o) const {
  return scale == o.scale && extendEdges == o.extendEdges && state_.get() == o.state_.get() && fill == o.fill &&
         area == o.area;
}

IgcSmartPointer<ImfRasSupplierMulti> ImfRasSupplierMultiKey::supplier() const {
  return state()->imp()->findOrInsertMulti(*this);
}

ImfRasSupplierMulti::ImfRasSupplierMulti(const ImfRasSupplierMultiKey& key) : ImfRasSupplierMultiKey(key) {
  const IgcRect image = state()->props().boundsAtScale(scale);
  // Edges need extending only where the area leaves the image at this scale; otherwise onDone has
  // nothing to do.
  effectiveExtendEdges_ = extendEdges && !inside(area.bounds(), image);
}

ImfRasSupplierMulti::~ImfRasSupplierMulti() = default;

ImfRasSupplierMulti* ImfRasSupplierMulti::revive() {
  if (zombieDone()) return nullptr;
  addRefOrRevive();
  return this;
}

void ImfRasSupplierMulti::evicted() { zombieIfUnheldLocked(); }

// Needs the cache lock held exclusively, as becomeZombie changes the table. A count of -1 or more
// means the mosaic is still held; an unheld one with pixels stays listed so that a lookup can
// revive it.
void ImfRasSupplierMulti::zombieIfUnheldLocked() {
  if (zombieDone() || refs() >= -1) return;
  if (hasRaster() && table()) return;
  becomeZombie();
}

void ImfRasSupplierMulti::becomeZombie() {
  if (zombieDone_.exchange(true, std::memory_order_acq_rel)) return;
  using Node = IgcHashTNode<ImfRasSupplierMulti, ImfRasSupplierMultiKey>;
  if (IgcHashT_* t = Node::table()) t->remove(static_cast<IgcHashTLink*>(static_cast<Node*>(this)));
  ImfRasSupplier::becomeZombie();
  // May drop the last soft reference, so no member is touched after it.
  selfRef_.release();
}

void ImfRasSupplierMulti::lastRefReleased() {
  IgcEventRWLockHold hold(multiLockOf(*this), IgcEventRWLockHold::Exclusive);
  zombieIfUnheldLocked();
}

void ImfRasSupplierMulti::dropPixels() {
  raster_ = IrsRas();
  hasBuffer_.store(false, std::memory_order_release);
}

void ImfRasSupplierMulti::cleanup() {
  // Keeps the object's memory while becomeZombie releases selfRef_. Declared before the hold, it
  // is destroyed after the lock has been let go.
  IgcSoftPointer<ImfRasSupplierMulti> keep(this);
  IgcEventRWLockHold hold(multiLockOf(*this), IgcEventRWLockHold::Exclusive);
  dropPixels();
  zombieIfUnheldLocked();
}

void ImfRasSupplierMulti::failed(IgcException* e) {
  if (e) e->addRef();
  state()->recordFailure(e);
}

void ImfRasSupplierMulti::onException(IgcExceptionPtr e, int32_t) {
  IgcException* raw = e.get();
  if (raw) raw->addRef();
  state()->setFailure(raw);
}

// Charges the bounding rectangle, whether or not the raster exists yet, with bits rounded up to
// whole bytes per pixel: 100 x 50 at 24 bits is 50 * 3 * 100 = 15000, and a 1-bit pixel costs a
// full byte.
int64_t ImfRasSupplierMulti::memoryCost() const {
  const IgcRect b = area.bounds();
  const int64_t w = b.x1 > b.x0 ? int64_t(b.x1) - b.x0 : 0, h = b.y1 > b.y0 ? int64_t(b.y1) - b.y0 : 0;
  return h * ((int64_t(fill.pixelType().bitsPerPixel()) + 7) / 8) * w;
}

IrsRas& ImfRasSupplierMulti::mosaicRaster(const IrsRasConst& first) {
  if (raster_.buffer()) return raster_;
  const IgcRect b = area.bounds();
  const IgcRect image = state()->props().boundsAtScale(scale);
  const bool outside = !inside(b, image);
  IrsRas solid = ImfRasSolidAddr(fill, scale, b).solidRaster();
  fillAlpha_ = solid.buffer()->alphaValueCase();
  // The raw size in 64 bits: a whole-image mosaic of a large image passes
  // 2^31 bytes; the allocator refuses what it cannot give.
  const bool alpha = (first.buffer() && first.hasAlpha()) || (outside && fillAlpha_ != Irs::One);
  IrsRas r = IrsCreateRas(IrsRasSpec(fill.pixelType(), b, scale), alpha, false, ImfTile::rasterAllocator());
  r.setScale(scale);
  // Only the part outside the image gets the fill here; the part inside is left to the sources.
  if (outside) r.copyArea(IgcRectArea(b) - IgcRectArea(image), solid);
  raster_ = r;
  hasBuffer_.store(true, std::memory_order_release);
  return raster_;
}

void ImfRasSupplierMulti::place(const IrsRasConst& src) {
  // Must precede the test below: creating the mosaic is what sets fillAlpha_.
  IrsRas& dst = mosaicRaster(src);
  if (!src.buffer() || !src.hasAlpha() || fillAlpha_ == Irs::Zero) {
    dst.convert(src);
    return;
  }
  const IgcRect overlap = src.rect() & dst.rect();
  if (overlap.isEmpty()) return;
  const IrsRas own = IrsRasInPixelType(src, dst.pixelType(), ImfTile::rasterAllocator());
  IrsRas(dst, overlap).copy(IrsRasConst(own, overlap));
}

void* ImfRasSupplierMulti::doWork(SupplierIter first, SupplierIter end) {
  ImfImageState& s = *state();
  int k = 0;
  const bool pow2 = ImfPow2Exponent(scale, &k);
  if (first == end) {
    SupplierList list;
    if (pow2) {
      const IgcXY cell = s.tileSizeAtScale(scale);
      IgcRectArea cover(area);
      // Turns pixels into units of tiles: with 256-pixel cells, x from 300 to 600 becomes about
      // 1.17 to 2.34, which touches columns 1 and 2.
      cover.scale(1.0 / cell.x, 1.0 / cell.y);
      ImfTileAddrSpatialList cells;
      cells.addCover(cover, scale, cell);
      cells.sortBy(s.props().order());
      // The state's own tiles (of its own pixel type, not whatever type a
      // cell's cached tile has): placing them converts each to the mosaic's
      // pixel type as it is copied, so no tile of that type is made and kept.
      const uint8_t own = uint8_t(s.pixelType().id());
      for (const ImfTileAddrSpatial& c : cells) {
        ImfTileAddr addr(c, &s, own);
        if (addr.isOutside(s)) continue;
        if (IgcSmartPointer<ImfTile> t = addr.tile()) list.append(new IgcWorkSupplierNode(t.get()));
      }
      // With no tile to wait for, the raster is made at once, holding the fill wherever its bounds
      // leave the image.
      if (list.isEmpty()) {
        mosaicRaster(IrsRasConst());
        return nullptr;
      }
      addSuppliersInOrder(list);
      return nullptr;
    }
    // The scale is no power of two here, so it lies strictly between the two levels. For 0.3, log2
    // is about -1.74 and kk is -1: the levels are 0.5 and 0.25, and f is 0.6 and 1.2.
    const int kk = int(std::ceil(std::log2(scale)));
    const double levels[2] = {std::ldexp(1.0, kk), std::ldexp(1.0, kk - 1)};
    const IgcRect b = area.bounds();
    for (double level : levels) {
      ImfRasRequest req;
      req.fill = fill;
      req.setPixelType(fill.pixelType().id());
      req.scale = level;
      const double f = scale / level;
      IgcAffine m(f, 0, 0, f, 0, 0);
      IgcRect need = IrsAffineNeededSourceRect(Irs::Bilinear, b, m);
      req.area = IgcRectArea(need);
      // The second pass reads at most two suppliers, so several cells of one level are requested
      // as a single mosaic.
      req.mosaicIfSeveralCells = true;
      req.mosaicIfMisaligned = true;
      req.extendEdges = inside(need, s.props().boundsAtScale(scale));
      s.supplyRect(list, req);
    }
    // Order does not matter here, since the second pass tells the levels apart by their scale.
    addSuppliers(list);
    return nullptr;
  }
  if (pow2) {
    for (SupplierIter it = first; it != end; ++it) place(ImfRasSupplier::of(*it)->getRaster());
    return nullptr;
  }
  // Two levels: the larger scale first.
  IrsRas a = ImfRasSupplier::of(*first)->getRaster();
  SupplierIter second = first;
  ++second;
  IrsRas b = second != end ? ImfRasSupplier::of(*second)->getRaster() : a;
  if (a.scale() < b.scale()) std::swap(a, b);
  IrsRas& dst = mosaicRaster(a);
  IrsScaleTrilinear(dst, a, b);
  return nullptr;
}

void ImfRasSupplierMulti::onDone() {
  if (!effectiveExtendEdges_ || !raster_.buffer()) return;
  const IgcRect b = raster_.rect();
  IgcRect image = state()->props().boundsAtScale(scale);
  image &= b;
  if (image.isEmpty()) return;
  // The sign of the distance gives the direction. With bounds from -10 to 110 and an image from 0
  // to 100, column 0 is repeated by -10 to the left and column 99 by 10 to the right, over the
  // image's rows only.
  if (b.x0 < image.x0)
    raster_.replicateEdgeHorizontally(IgcRect(image.x0, image.y0, image.x0 + 1, image.y1), -(image.x0 - b.x0));
  if (b.x1 > image.x1)
    raster_.replicateEdgeHorizontally(IgcRect(image.x1 - 1, image.y0, image.x1, image.y1), b.x1 - image.x1);
  // Rows come after columns and span the full mosaic width, so the corners are filled from the
  // pixels already repeated sideways.
  if (b.y0 < image.y0) raster_.replicateEdgeVertically(IgcRect(b.x0, image.y0, b.x1, image.y0 + 1), -(image.y0 - b.y0));
  if (b.y1 > image.y1) raster_.replicateEdgeVertically(IgcRect(b.x0, image.y1 - 1, b.x1, image.y1), b.y1 - image.y1);
}
