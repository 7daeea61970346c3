#include "ImfCore/ImfTile.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <ostream>
#include <type_traits>

#include "Igc/IgcAffine.h"
#include "Igc/IgcLogEvent.h"
#include "IgcFf/Jpeg/IrsBuf_Jpeg.h"
#include "IgcFf/Jpeg/IrsBuf_JpegCompressor.h"
#include "IgcWork/IgcCacheableAllocator.h"
#include "IgcWork/IgcWorkScheduler.h"
#include "IgcWork/IgcWorkSupplierNode.h"
#include "ImfCore/ImageStateImp__.h"
#include "ImfCore/ImfException.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/ImfTracker.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsDebugColor.h"
#include "Irs/IrsOpAffine.h"
#include "Irs/IrsPixelValue.h"
#include "Irs/IrsScaleRas.h"

namespace {

IgcWhere* here(int line) noexcept { return IgcNewWhere("ImfTile", line); }

std::atomic<int64_t> gTilesMade{0};
std::atomic<ImfTile::RunHook> gRunHook{nullptr};

// Source pixels the affine filter reads past a scaled rectangle (Lanczos-2
// at a reduction below 2: two lobes of at most two source pixels).
constexpr int kAffineMargin = 5;

// The tile colours, registered with the process's debug colours.
const IrsDebugColor& zombieColor() {
  static const IrsDebugColor c("Zombie-state tile", 0, 255, 100);
  return c;
}
const IrsDebugColor& failedColor() {
  static const IrsDebugColor c("Failed-state tile", 0, 204, 153);
  return c;
}
const IrsDebugColor gPrimaryOutline("Primary tile outline", 60, 150, 80);
const IrsDebugColor gNonPrimaryOutline("Non-primary tile outline", 255, 30, 90);
const IrsDebugColor gUnspecified("Unspecified tile pixels", 186, 112, 119);
const IrsDebugColor& gZombieColor = zombieColor();
const IrsDebugColor& gFailedColor = failedColor();

// The write lock of a tile's state's cache.
IgcEventRWLock& cacheLockOf(const ImfTile& t) { return t.state()->peekImp()->tileCacheLock(); }

}  // namespace

// No tile above the maximum tile area (checked before anything is made): its
// byte sizes could not be trusted.
ImfTile::ImfTile(const ImfTileAddr& a)
    : ImfTile((ImfTileSettings::checkedTileArea(a.width, a.height), a), GivenRaster{}) {}

ImfTile::ImfTile(const ImfTileAddr& a, GivenRaster) : ImfTile_(a) {
  ImfImageState* s = state();
  if (s->scaleClass(a.scale) == 3) throw new ImfEx_TileUnavailable(here(__LINE__));
  if (s->needsBackground()) flags_ |= NeedsBg;
  gTilesMade.fetch_add(1, std::memory_order_relaxed);
  ImfTracker::postEvent(ImfTracker::Created, this);
}

ImfTile::~ImfTile() = default;

int64_t ImfTile::tilesMade() noexcept { return gTilesMade.load(std::memory_order_relaxed); }

void ImfTile::setRunHook(RunHook hook) noexcept { gRunHook.store(hook, std::memory_order_release); }

IrsRasSpec ImfTile::rasSpec() const {
  return IrsRasSpec(IrsPixelType(pixelType()), addr().rect(*state()), addr().scale);
}

// Draws from the page pool and charges the purger, so that a tile's pixels
// count against the budget as they are made and an allocation past it runs
// a purge pass. One for every tile: the charge is the engine's, not a tile's.
IgcSmartPointer<IgcAllocator> ImfTile::rasterAllocator() {
  // Held by this one reference for the life of the process.
  static IgcCacheableAllocator* const one = [] {
    IgcCacheableAllocator* a = new IgcCacheableAllocator(IgcAllocator_PagePool::instance());
    a->adopt();
    return a;
  }();
  return IgcSmartPointer<IgcAllocator>(one);
}

// The description of a raster a tile allocates: none above the maximum tile area,
// whose byte sizes could not be trusted. A tile given its raster (setRas)
// allocates nothing and is not limited.
const IrsRasSpec& ImfTile::allocatedSpec(const IrsRasSpec& spec) {
  ImfTileSettings::checkedTileArea(spec.rect.x1 - spec.rect.x0, spec.rect.y1 - spec.rect.y0);
  return spec;
}

IrsRas& ImfTile::ras(const IrsRasSpec& spec) {
  if (!raster_.buffer()) {
    allocatedSpec(spec);
    IrsRas r = IrsCreateRas(spec, false, false, rasterAllocator());
    r.setScale(spec.scale);
    raster_ = r;
    hasBuffer_.store(true, std::memory_order_release);
  }
  return raster_;
}

IrsRas& ImfTile::rasForOverwrite() {
  if (!raster_.buffer()) {
    const IrsRasSpec spec = rasSpec();
    IgcSmartPointer<IrsBuf_Standard> buf;
    IrsBuf_Standard::createForOverwrite(buf, allocatedSpec(spec), rasterAllocator());
    IrsRas fresh(static_cast<IrsBuf*>(buf.get()));
    fresh.setHasAlpha(false);  // as the tile's own rasters: colour only
    fresh.translate(spec.rect.minXY());
    fresh.setScale(spec.scale);
    setRas(fresh);
  }
  return raster_;
}

IrsRas& ImfTile::rasWithAlpha(bool withAlpha) {
  if (raster_.buffer()) {
    raster_.setHasAlpha(withAlpha);
    return raster_;
  }
  IrsRasSpec spec = rasSpec();
  allocatedSpec(spec);
  IrsRas r = IrsCreateRas(spec, withAlpha, false, rasterAllocator());
  r.setScale(spec.scale);
  raster_ = r;
  hasBuffer_.store(true, std::memory_order_release);
  return raster_;
}

void ImfTile::setRas(const IrsRas& raster) {
  raster_ = raster;
  hasBuffer_.store(raster_.buffer() != nullptr, std::memory_order_release);
}

bool ImfTile::shareRaster(const IrsRasConst& source, IgcXY shift) {
  if (raster_.buffer()) return false;
  IrsBuf* b = source.buffer();
  const IrsRasSpec spec = rasSpec();
  const IgcRect from = spec.rect - shift;
  // Only a whole buffer: a window would keep a larger buffer alive under a
  // smaller memory cost.
  if (!b || b->valueCase() != Irs::Raster || b->hasAlpha() || b->pixelType().id() != pixelType() ||
      source.scale() != spec.scale || IrsRasConst(source, from).accessibleRect() != from ||
      b->rect().size() != from.size())
    return false;
  IrsRas shared(IrsRasConst(source, from));
  shared.moveTo(spec.rect.minXY());
  setRas(shared);
  return true;
}

void ImfTile::deliverRaster(const IrsRas& raster) {
  IgcSmartPointer<IgcWorkResultHolder> h(new ImfTile_ResultHolder(raster));
  deliverResult(h.get());
}

// ---- cache entry ----

ImfTile* ImfTile::tile() {
  // The caller holds the cache lock, and the zombie step runs under its
  // write side: a tile still listed is not a zombie, and reviving it here
  // cannot race with that step.
  if (zombieDone()) return nullptr;
  addRefOrRevive();
  return this;
}

void ImfTile::evicted() {
  // The state's purge holds its write lock. A tile that may be running keeps
  // its pixels until its Destroy message cleans it up on its own worker.
  zombieIfUnheldLocked();
}

void ImfTile::zombieIfUnheldLocked() {
  if (zombieDone() || refs() >= -1) return;
  if (hasRaster() && table()) return;  // stays cached for a lookup to revive
  becomeZombie();
}

void ImfTile::becomeZombie() {
  if (zombieDone_.exchange(true, std::memory_order_acq_rel)) return;
  if (IgcHashT_* t = table()) t->remove(static_cast<IgcHashTLink*>(static_cast<ImfTile_*>(this)));
  if (state()->refs() >= -1) ImfTracker::postEvent(ImfTracker::Destroyed, this);
  ImfRasSupplier::becomeZombie();
  selfRef_.release();  // may be the last soft reference: nothing after it
}

void ImfTile::lastRefReleased() {
  IgcEventRWLockHold hold(cacheLockOf(*this), IgcEventRWLockHold::Exclusive);
  zombieIfUnheldLocked();
}

void ImfTile::dropPixels() {
  if (raster_.buffer()) {
    raster_ = IrsRas();
    hasBuffer_.store(false, std::memory_order_release);
    if (refs() >= -1 && state()->refs() >= -1) ImfTracker::postEvent(ImfTracker::Purged, this);
  }
  flags_ &= uint8_t(~(IsConverting | BgDone | SourcesAsked));
  pendingSources_ = 0;
}

void ImfTile::cleanup() {
  // Keeps the tile's memory while the zombie step may drop the last soft
  // reference under the lock.
  IgcSoftPointer<ImfTile> keep(this);
  IgcEventRWLockHold hold(cacheLockOf(*this), IgcEventRWLockHold::Exclusive);
  dropPixels();
  zombieIfUnheldLocked();
}

void ImfTile::failed(IgcException* e) {
  if (e) e->addRef();
  state()->recordFailure(e);
  ImfTracker::postEvent(ImfTracker::Failed, this);
}

void ImfTile::discard() {
  state()->tileDiscarded(this);
  cleanup();
}

int64_t ImfTile::memoryCost() const {
  const int64_t bytesPerPixel = (int64_t(IrsPixelType(pixelType()).bitsPerPixel()) + 7) / 8;
  const int64_t w = addr().width > 0 ? addr().width : 0, h = addr().height > 0 ? addr().height : 0;
  return h * bytesPerPixel * w * 3 / 2;
}

void ImfTile::onException(IgcExceptionPtr e, int32_t) {
  IgcException* raw = e.get();
  if (raw) raw->addRef();
  state()->setFailure(raw);
  ImfTracker::postEvent(ImfTracker::Failed, this);
}

IrsRas ImfTile::getRaster() { return ras(rasSpec()); }

// ---- computing ----

void ImfTile::requestSources(ImfImageState& source) {
  ImfImageState& own = *state();
  const double ts = addr().scale;
  double ss = ts;
  const bool sameGrid = IgcXY(addr().width, addr().height) == source.tileSizeAtScale(ts);
  if (sameGrid && pixelType() == source.pixelType().id() && &source == &own) {
    switch (source.scaleClass(ts)) {
      case 1:
        ss = std::ldexp(1.0, int(std::floor(std::log2(2.0 * ts))));
        break;
      case 2:
        ss = 1.0;
        break;
      default:
        break;
    }
  }
  ImfRasRequest req;
  req.setPixelType(source.pixelType().id());
  req.scale = ss;
  req.mosaicIfSeveralCells = false;
  req.mosaicIfMisaligned = false;
  const double ratio = ss / ts;
  const IgcRect e = addr().rect(own);
  IgcRect r = e;
  if (ratio == 1.0) {
    IgcXY cell = source.tileSizeAtScale(ss);
    if (IgcXY(addr().width, addr().height) == cell) {
      req.cellSize = cell;
      if (pixelType() == source.pixelType().id()) {
        req.mosaicIfSeveralCells = true;
        req.mosaicIfMisaligned = true;
        req.encoding = source.storedLevel(ss);
        if (&source == &own && !e.isEmpty()) {
          // The one cell of the request is this tile's own in its own
          // state, and its source is the state's stored tile of it. Asked
          // for through the cache's matching rule, a stored level of JPEG
          // at any quality would find this tile itself (or another JPEG
          // tile of the cell, made from the stored one), which would then
          // wait for itself.
          ImfTileAddr stored(addr());
          stored.setEncoding(uint8_t(req.encoding));
          SupplierList list;
          if (IgcSmartPointer<ImfTile> t = own.imp()->storedTile(stored)) list.append(new IgcWorkSupplierNode(t.get()));
          pendingSources_ = list.isEmpty() ? 0 : 1;
          addSuppliersInOrder(list);
          return;
        }
      }
    }
  } else if (ratio == 2.0) {
    r = IgcRect(e.x0 * 2, e.y0 * 2, e.x1 * 2, e.y1 * 2);
    req.extendEdges = true;
    req.mosaicIfOddCells = true;
  } else {
    r = IgcRect(int(std::floor(e.x0 * ratio)), int(std::floor(e.y0 * ratio)), int(std::ceil(e.x1 * ratio)),
                int(std::ceil(e.y1 * ratio)));
    if (ratio > 1.0 && ratio < 2.0) {
      req.mosaicIfSeveralCells = true;
      // A tile short of the whole image is resampled through the affine
      // filter, whose footprint reaches past the scaled rectangle: the
      // source carries a margin for it (repeated edges outside the image).
      if (!source.props().boundsAtScale(ss).isEmpty() && !(r.contains(source.props().boundsAtScale(ss)))) {
        r = IgcRect(r.x0 - kAffineMargin, r.y0 - kAffineMargin, r.x1 + kAffineMargin, r.y1 + kAffineMargin);
        req.extendEdges = true;
      }
    }
  }
  req.area = IgcRectArea(r);
  SupplierList list;
  source.supplyRect(list, req);
  int n = 0;
  for (auto* p = list.next(); p != &list; p = p->next()) ++n;
  pendingSources_ = n;
  addSuppliersInOrder(list);
}

void ImfTile::scaleAndConvert(SupplierIter first, SupplierIter end, bool shareable) {
  if (first == end) return;
  if (adoptEncodedSource(first, end)) return;
  IrsRas v = ImfRasSupplier::of(*first)->getRaster();
  const IrsPixelType own(pixelType());
  const bool convert = v.pixelType().id() != own.id();
  const double sv = v.scale(), st = addr().scale;
  const bool scale = sv != st;
  if (convert && scale && IgcLogWants(1)) {
    static std::once_flag once;
    std::call_once(once, [] {
      IgcLogString_::post("ImfTile: scaling and pixel conversion at once is not recommended or optimized!",
                          here(__LINE__), 1);
    });
  }
  // A source raster that, taken to full resolution, covers the whole image.
  auto coversImage = [&](const IrsRasConst& src) {
    const IgcRect sr = src.rect();
    const IgcRect full(int(std::floor(sr.x0 / sv)), int(std::floor(sr.y0 / sv)), int(std::ceil(sr.x1 / sv)),
                       int(std::ceil(sr.y1 / sv)));
    return full.contains(state()->props().bounds());
  };
  if (scale) {
    const double ratio = sv / st;
    // A whole-image resampling writes every sample: no clearing first.
    const bool resamplesAll = !convert && ratio > 1.0 && ratio < 2.0 && coversImage(v);
    IrsRas& dst = resamplesAll ? rasForOverwrite() : ras(rasSpec());
    if (convert) dst.changePixelType(v.pixelType());
    for (SupplierIter it = first; it != end; ++it) {
      IrsRas src = ImfRasSupplier::of(*it)->getRaster();
      if (ratio == 2.0) {
        dst.reduce(src, 2);
      } else if (ratio > 1.0 && ratio < 2.0) {
        // A source of the whole image is point-sampled view onto view; a
        // part of it goes through the affine filter, the source carrying its
        // margin.
        if (coversImage(src)) {
          IrsScaleRas(dst, src, true);
        } else {
          IgcAffine m(1.0 / ratio, 0, 0, 1.0 / ratio, 0, 0);
          IrsAffineTransform(dst, Irs::Lanczos2, m, src);
        }
        break;
      } else if (ratio < 1.0) {
        dst.magnify(src, int(1.0 / ratio));
      }
    }
    if (convert) dst.changePixelType(own);
    return;
  }
  // One plain source of the tile's type covering it: the only source of a
  // derived tile (nothing is written into the raster after it) whose buffer
  // is exactly the tile's is taken as it is; otherwise it is copied into a
  // raster made without clearing it first, as the copy writes every sample.
  SupplierIter second = first;
  ++second;
  if (!raster_.buffer() && second == end) {
    IrsRas src = ImfRasSupplier::of(*first)->getRaster();
    const IrsRasSpec spec = rasSpec();
    if (shareable && pendingSources_ <= 1 && shareRaster(src)) return;
    if (src.buffer() && src.buffer()->valueCase() == Irs::Raster && !src.buffer()->usesAlpha() &&
        src.buffer()->pixelType().id() == pixelType() && src.accessibleRect().contains(spec.rect)) {
      rasForOverwrite().copy(IrsRasConst(src, spec.rect));
      return;
    }
  }
  IrsRas& dst = ras(rasSpec());
  for (SupplierIter it = first; it != end; ++it) dst.convert(ImfRasSupplier::of(*it)->getRaster());
}

void* ImfTile::doWork(SupplierIter first, SupplierIter end) {
  struct HookedRun {
    RunHook hook;
    const ImfTile& tile;
    ~HookedRun() {
      if (hook) hook(tile, false);
    }
  } hooked{gRunHook.load(std::memory_order_acquire), *this};
  if (hooked.hook) hooked.hook(*this, true);
  ImfImageState& s = *state();
  const bool dead = s.refs() < -1;
  if (dead || s.failure()) {
    if (IrsPixelType(pixelType()).colorGroup() != Irs::CG_Matte)
      ras(rasSpec()).fill(dead ? static_cast<const IrsPixelValue&>(gZombieColor)
                               : static_cast<const IrsPixelValue&>(gFailedColor));
    return nullptr;
  }
  ImfTracker::postEvent(ImfTracker::Run, this);
  if (!s.isPrimary(addr())) {
    if (!(flags_ & IsConverting)) {
      flags_ |= IsConverting;
      requestSources(s);
      return nullptr;
    }
    scaleAndConvert(first, end, true);
    for (SupplierIter it = first; it != end; ++it) --pendingSources_;
    if (pendingSources_ <= 0) flags_ &= uint8_t(~IsConverting);
    return nullptr;
  }
  if ((flags_ & NeedsBg) && !(flags_ & BgDone)) {
    ImfImageState* bg = s.predecessor();
    if (first == end) {
      if (!(flags_ & IsConverting) && bg) {
        flags_ |= IsConverting;
        requestSources(*bg);
      }
      if (!bg) flags_ |= BgDone;
      if (bg) return nullptr;
    } else {
      scaleAndConvert(first, end, false);
      for (SupplierIter it = first; it != end; ++it) --pendingSources_;
      if (pendingSources_ > 0) return nullptr;
      flags_ &= uint8_t(~IsConverting);
      flags_ |= BgDone;
      return s.computeTile(*this, end, end);
    }
  }
  return s.computeTile(*this, first, end);
}

void ImfTile::acceptResult(IgcWorkResultHolder* holder) {
  setRas(static_cast<ImfTile_ResultHolder*>(holder)->raster);
  flags_ &= uint8_t(~IsConverting);
  flags_ |= BgDone;
  ImfTracker::postEvent(ImfTracker::DeliverResult, this);
}

void ImfTile::onDone() {
  if (raster_.buffer()) {
    const bool encoded = raster_.buffer()->valueCase() == Irs::Encoded;
    if (encoded && addr().encoding() == ImfTileAddr::Plain) decodeRaster();
    const IgcRect want = addr().rect(*state());
    if (raster_.rect() != want) {
      decodeRaster();
      IrsRas fresh = IrsCreateRas(allocatedSpec(rasSpec()), false, false, rasterAllocator());
      fresh.setScale(addr().scale);
      fresh.convert(raster_);
      setRas(fresh);
    }
    if (raster_.pixelType().id() != pixelType()) {
      decodeRaster();
      raster_.changePixelType(IrsPixelType(pixelType()));
    }
    storeEncoded();
    raster_.buffer()->trimHook();
  }
  if (!levelKnown_ && raster_.buffer() && raster_.buffer()->valueCase() != Irs::Encoded) {
    computeLevel();
    levelKnown_ = true;
  }
  state()->tileDone(this);
  ImfTracker::postEvent(ImfTracker::Done, this);
}

bool ImfTile::adoptEncodedSource(SupplierIter first, SupplierIter end) {
  SupplierIter second = first;
  if (++second != end || pendingSources_ > 1) return false;
  ImfRasSupplier* supplier = ImfRasSupplier::of(*first);
  IrsRas v = supplier->getRaster();
  if (!v.buffer() || v.buffer()->valueCase() != Irs::Encoded || v.rect() != addr().rect(*state())) return false;
  setRas(v);
  // A tile whose encoding takes the source's keeps it encoded; a primary
  // tile's background is always decoded, its state computes over it.
  const auto* source = dynamic_cast<ImfTile*>(supplier);
  const int mine = addr().encoding();
  const int theirs = source ? source->addr().encoding() : -1;
  const bool compatible = theirs == ImfTileAddr::Any || theirs == mine ||
                          (theirs == ImfTileAddr::JpegAnyQuality && mine >= ImfTileAddr::JpegLowest &&
                           mine <= ImfTileAddr::JpegAnyQuality);
  if (!source || !compatible || state()->isPrimary(addr())) decodeRaster();
  return true;
}

void ImfTile::decodeRaster() {
  if (raster_.buffer() && raster_.buffer()->valueCase() == Irs::Encoded)
    setRas(IrsRasDecodedCopy(raster_, rasterAllocator()));
}

void ImfTile::storeEncoded() {
  const int e = addr().encoding();
  if (e < ImfTileAddr::JpegLowest || e > ImfTileAddr::JpegAnyQuality) return;
  if (e == ImfTileAddr::JpegAnyQuality && dynamic_cast<IrsBuf_Jpeg*>(raster_.buffer())) return;
  IrsBuf_JpegParams params;
  params.quality = e == ImfTileAddr::JpegAnyQuality ? 75 : e - 100;
  setRas(IrsJpegEncode(raster_, params, rasterAllocator()));
}

namespace {

// Per-component sums of a run of packed 8-bit pixels (N components, the
// pixel increment N): the bytes are added in blocks of 16 pixels into
// 16 x N 16-bit lanes (a fixed-length loop the compiler vectorises), the
// lanes going to their components every 256 blocks, before they can overflow.
template <int N>
void addPackedRun(const unsigned char* p, int64_t bytes, uint64_t* sums) {
  constexpr int period = 16 * N;
  constexpr int64_t kBlocksPerFlush = 256;
  int64_t i = 0;
  while (i + period <= bytes) {
    uint16_t lanes[period] = {};
    const int64_t blocks = std::min<int64_t>((bytes - i) / period, kBlocksPerFlush);
    for (int64_t b = 0; b < blocks; ++b, i += period)
      for (int k = 0; k < period; ++k) lanes[k] = uint16_t(lanes[k] + p[i + k]);
    for (int k = 0; k < period; ++k) sums[k % N] += lanes[k];
  }
  for (; i < bytes; ++i) sums[i % N] += p[i];
}

inline void addPackedRow(const unsigned char* p, int64_t bytes, int n, uint64_t* sums) {
  switch (n) {
    case 1: addPackedRun<1>(p, bytes, sums); break;
    case 2: addPackedRun<2>(p, bytes, sums); break;
    case 3: addPackedRun<3>(p, bytes, sums); break;
    case 4: addPackedRun<4>(p, bytes, sums); break;
    case 5: addPackedRun<5>(p, bytes, sums); break;
    default: addPackedRun<6>(p, bytes, sums); break;
  }
}

// The sum over a view of one weighted value per pixel, the samples taken
// to 0..1 by their map. Samples are summed per component (exactly, for
// integer samples) and weighted once at the end: a weighted division per
// sample made the level cost more than most tiles' own computation.
template <class T>
double weightedSum(const IrsRasConst& v, const double* w, int n, double unit) {
  IrsBufReadAccess<T> acc;
  acc.openWhole(v);
  const IgcRect r = v.rect();
  const int width = r.x1 - r.x0;
  using Sum = std::conditional_t<std::is_floating_point_v<T>, double, uint64_t>;
  Sum sums[6] = {};
  const int inc = acc.pixelInc();
  for (int y = r.y0; y < r.y1; ++y) {
    auto p = acc.ptr() + std::ptrdiff_t(y - r.y0) * acc.rowInc();
    if constexpr (std::is_same_v<T, unsigned char>) {
      if (inc == n) {
        // Rows that follow each other in memory are summed as one run.
        const bool contiguous = acc.rowInc() == int64_t(width) * n;
        addPackedRow(p, contiguous ? int64_t(width) * n * (r.y1 - y) : int64_t(width) * n, n, sums);
        if (contiguous) break;
        continue;
      }
    }
    {
      for (int x = 0; x < width; ++x, p += inc)
        for (int c = 0; c < n; ++c) sums[c] += Sum(p[c]);
    }
  }
  const double pixels = double(int64_t(width) * (r.y1 - r.y0));
  double sum = 0;
  for (int c = 0; c < n; ++c) {
    const double total = unit < 0 ? (double(sums[c]) - 28.0 * pixels) / 200.0 : double(sums[c]) / unit;
    sum += w[c] * total;
  }
  return sum;
}

}  // namespace

void ImfTile::computeLevel() {
  const IrsPixelType pt = raster_.pixelType();
  const IgcRect r = raster_.rect();
  const int64_t pixels = int64_t(r.x1 - r.x0) * (r.y1 - r.y0);
  level_ = 0;
  if (pixels <= 0) return;
  double w[6] = {0, 0, 0, 0, 0, 0};
  double bias = 0;
  const int n = pt.numComponents() < 6 ? pt.numComponents() : 6;
  switch (pt.colorGroup()) {
    case Irs::CG_RGB:
    case Irs::CG_CMYK:
      for (int c = 0; c < n; ++c) {
        switch (IrsCompDefOf(pt.component(c)).semantics_) {
          case Irs::SemRGB_R: w[c] = 2.0 / 7; break;
          case Irs::SemRGB_G: w[c] = 4.0 / 7; break;
          case Irs::SemRGB_B: w[c] = 1.0 / 7; break;
          case Irs::SemCMYK_C: w[c] = -2.0 / 7; break;
          case Irs::SemCMYK_M: w[c] = -4.0 / 7; break;
          case Irs::SemCMYK_Y: w[c] = -1.0 / 7; break;
          case Irs::SemCMYK_K: w[c] = -1.0; break;
          default: break;
        }
      }
      if (pt.colorGroup() == Irs::CG_CMYK) bias = 1.0;
      break;
    case Irs::CG_Matte:
    case Irs::CG_Mono:
      w[0] = 1.0;
      break;
    default:
      return;
  }
  double sum;
  switch (pt.componentMap(0)) {
    case Irs::Normal1: sum = weightedSum<IrsBit1>(raster_, w, n, 1.0); break;
    case Irs::Normal2: sum = weightedSum<IrsBit2>(raster_, w, n, 3.0); break;
    case Irs::Normal4: sum = weightedSum<IrsBit4>(raster_, w, n, 15.0); break;
    case Irs::Normal8: sum = weightedSum<unsigned char>(raster_, w, n, 255.0); break;
    case Irs::DS228: sum = weightedSum<unsigned char>(raster_, w, n, -1.0); break;
    case Irs::Normal16: sum = weightedSum<unsigned short>(raster_, w, n, 65535.0); break;
    case Irs::MapDouble: sum = weightedSum<double>(raster_, w, n, 1.0); break;
    default: throw new IgcEx_Unsupported(here(__LINE__), "Unexpected Irs::Map");
  }
  double mean = bias + sum / double(pixels);
  if (mean < 0) mean = 0;
  if (mean > 1) mean = 1;
  level_ = uint8_t(mean * 255.0);
}

void ImfTile::dump(std::ostream& os) const {
  std::string name = ImfClassName(typeid(*this));
  if (name.rfind("class ", 0) == 0) name.erase(0, 6);
  os << name;
  addr().dump(os);
  if (!state()->isPrimary(addr())) {
    os << " nonPrimary";
    if (flags_ & IsConverting) os << " isConverting";
  }
  if (flags_ & NeedsBg) {
    os << " needsBg";
    if (!(flags_ & BgDone)) os << " bgNotDone";
  }
  IrsBuf* b = raster_.buffer();
  auto solid = [](ValueCase vc) { return vc == Irs::Solid || vc == Irs::Zero || vc == Irs::One; };
  if (!b || !b->hasContents()) {
    os << " noContents";
  } else if (solid(b->valueCase())) {
    os << " isSolid";
  } else if (b->valueCase() == Irs::Encoded) {
    os << " isEncoded";
  }
  if (b && IrsPixelType(pixelType()).colorGroup() != Irs::CG_Matte && b->hasAlpha())
    os << (solid(b->alphaValueCase()) ? " alphaIsSolid" : " alphaIsRaster");
  os << '\n';
}

std::ostream& operator<<(std::ostream& os, const IgcSmartPointer<ImfTile>& tile) {
  os << "ImfTile::Ptr: ";
  if (tile)
    tile->dump(os);
  else
    os << "<NULL>\n";
  return os;
}
