/*
 * Implements an image state, one picture in a chain of predecessors, and finds the tiles that
 * supply a raster request. freeze has to come first: it numbers the state and creates the tables
 * that imp returns. supplyRect splits a request into grid cells and calls getTile for each cell
 * inside the image; getTile uses walk to go down the chain to the state that holds or claims the
 * tile. The first failure of a state is kept in failure_ and later ones are dropped.
 */
#include "ImfCore/ImfImageState.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Igc/IgcExceptionQueue.h"
#include "ImfCore/ImageStateImp__.h"
#include "ImfCore/ImfException.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSolid.h"
#include "ImfCore/ImfRasSupplierMulti.h"
#include "ImfCore/ImfRasSupplierSolid.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/ImfTileAddrSpatialList.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/ImfTracker.h"

namespace {

// The process's freeze counter; the first state frozen gets 1.
constinit std::atomic<int32_t> gSequenceCounter{0};

IgcWhere* here(int line) noexcept { return IgcNewWhere("ImfImageState", line); }

}  // namespace

std::string ImfClassName(const std::type_info& type) {
  int status = 0;
  // The name comes from malloc and goes back through free, which accepts null too. If demangling
  // fails, the raw name is returned.
  char* d = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string s = (status == 0 && d) ? d : type.name();
  std::free(d);
  return s;
}

// Accepts exact powers of two, recognised by a mantissa of zero bits: 0.25 has the biased exponent
// 1021 and gives -2, while 0.75 has a mantissa bit set and fails. On false, exponent is left
// unwritten and must not be read.
bool ImfPow2Exponent(double scale, int* exponent) noexcept {
  // Written as a negation so that NaN, for which any comparison is false, is turned away too.
  if (!(scale > 0) || !std::isfinite(scale)) return false;
  uint64_t bits;
  std::memcpy(&bits, &scale, sizeof bits);
  if (bits & ((uint64_t(1) << 52) - 1)) return false;
  int biased = int((bits >> 52) & 0x7FF);
  if (biased == 0) return false;  // subnormals carry their value in the mantissa
  *exponent = biased - 1023;
  return true;
}

ImfImageState::~ImfImageState() {
  delete imp_;
  if (IgcException* f = failure_.exchange(nullptr, std::memory_order_acq_rel)) f->release();
}

int ImfImageState::scaleSupport(double scale) const {
  int k;
  return ImfPow2Exponent(scale, &k) ? 0 : 1;
}

IgcXY ImfImageState::tileDim(double) const {
  int32_t g = ImfTileSettings::tileDim();
  return IgcXY(g, g);
}

uint8_t ImfImageState::storedLevel(double) const { return 0; }

bool ImfImageState::matchesKey(ImfTileAddr&) const { return false; }

void ImfImageState::freeze() {
  // The first state of a chain covers its whole bounds, which is what ends a walk there; a state
  // with a predecessor keeps the area_ it already has.
  if (!predecessor_) area_ = IgcRectArea(props().bounds());
  // In 64 bits: the increment past 2147483647 is the failure, not a wrap.
  int64_t n = int64_t(gSequenceCounter.fetch_add(1, std::memory_order_relaxed)) + 1;
  if (n <= 0 || n > std::numeric_limits<int32_t>::max()) {
    // Parks the counter at the lowest value, so later freezes get n <= 0 and fail as well, where a
    // wrapped counter could in time hand out a number twice.
    gSequenceCounter.store(std::numeric_limits<int32_t>::min(), std::memory_order_relaxed);
    throw new ImfEx_ImageStateSeqNumOverflow(here(__LINE__));
  }
  imp_ = new ImageStateImp__(int32_t(n), this);
  sequenceNumber_ = int32_t(n);
  frozen_ = true;
  ImfTracker::createView(this, area_.bounds());
}

int32_t ImfImageState::sequenceNumber() const {
  if (!frozen_) throw new IgcEx_LogicError(here(__LINE__), "ImageState not frozen");
  return sequenceNumber_;
}

IrsPixelType ImfImageState::pixelType() const {
  // A negative value means not cached yet. Relaxed order will do, as the id stands alone and
  // guards no other data.
  int32_t t = pixelTypeCache_.load(std::memory_order_relaxed);
  if (t < 0) {
    t = props().pixelType().id();
    pixelTypeCache_.store(t, std::memory_order_relaxed);
  }
  return IrsPixelType(t);
}

int ImfImageState::scaleClass(double scale) const {
  int k;
  if (scale <= 1.0) {
    // Below the smallest pyramid scale no stored tile exists, whatever scaleSupport says. With 5
    // levels, for instance, the limit would be 2 to the power of -4, or 0.0625.
    if (scale < std::ldexp(1.0, 1 - ImfTileSettings::kPyramidLevels)) return 1;
    return scaleSupport(scale);
  }
  // The condition is the whole conjunction: 2 needs both a power of two and the setting, anything
  // else gives 3.
  return ImfPow2Exponent(scale, &k) && ImfTileSettings::kAllowMagnifiedTiles ? 2 : 3;
}

IgcXY ImfImageState::tileSizeAtScale(double scale) const {
  int k;
  return ImfPow2Exponent(scale, &k) ? tileDim(scale) : props().dimAtScale(scale);
}

bool ImfImageState::claimsTile(const ImfTileAddr& addr) const {
  // matchesKey takes the address by non-const reference and may change it, so the caller's const
  // one is copied.
  ImfTileAddr copy(addr);
  return claimsTile(copy);
}

bool ImfImageState::claimsTile(ImfTileAddr& addr) const {
  return matchesKey(addr) || area_.intersects(addr.fullResRect());
}

// Tells insertTile whether to use the state's createTile or a plain ImfTile. All must agree with
// what the state itself stores: pixel type, a scale of class 0, encoding and cell size.
bool ImfImageState::isPrimary(const ImfTileAddr& addr) const {
  return addr.pixelType() == pixelType().id() && scaleClass(addr.scale) == 0 &&
         addr.encoding() == storedLevel(addr.scale) && IgcXY(addr.width, addr.height) == tileSizeAtScale(addr.scale);
}

void ImfImageState::setPredecessor(ImfImageState* predecessor) {
  predecessorRef_.assign(predecessor);
  predecessor_ = predecessor;
}

// Takes over one reference to e in either case: the first failure stays in failure_ until the
// destructor, a later one is released here. True means that e became the failure.
bool ImfImageState::keepFirstFailure(IgcException* e) noexcept {
  if (!e) return false;
  // The reference taken over: a fresh exception is adopted.
  if (e->isUnowned()) e->adopt();
  IgcException* none = nullptr;
  if (failure_.compare_exchange_strong(none, e, std::memory_order_acq_rel)) return true;
  e->release();
  return false;
}

void ImfImageState::setFailure(IgcException* e) noexcept { keepFirstFailure(e); }

void ImfImageState::recordFailure(IgcException* e) noexcept {
  // Posts the first failure only, so a state failing in many tiles reports once. The field is read
  // directly because sequenceNumber() throws on an unfrozen state, which this noexcept function
  // can't allow.
  if (keepFirstFailure(e)) IgcPostException(new ImfEx_StateFailed(here(__LINE__), sequenceNumber_, e));
}

void ImfImageState::becomeZombie() {
  predecessorRef_.release();
  // imp_ is null in a state that was never frozen. It is emptied here but deleted only in the
  // destructor, so a thread still holding the state's memory finds the purged flags and not a
  // dangling pointer.
  if (imp_) imp_->purge();
  ImfTracker::destroyState(this);
}

ImageStateImp__* ImfImageState::imp() const {
  if (!imp_) throw new IgcEx_LogicError(here(__LINE__), "ImageState not frozen");
  return imp_;
}

ImfTile* ImfImageState::createTile(const ImfTileAddr& addr) { return new ImfTile(addr); }

void ImfImageState::tileDiscarded(ImfTile*) {}
void ImfImageState::tileDone(ImfTile*) {}

int ImfImageState::reducedReadLevel(ImfTnInfo*) const { return 0; }
bool ImfImageState::saveState(ImfTnInfo*) { return false; }
ImfTn* ImfImageState::saveRequest(IgcXY) { IgcUnrecoverable(here(__LINE__)); }
std::string ImfImageState::typeName() const { return ImfClassName(typeid(*this)); }
void ImfImageState::attachSave(ImfTn*) {}
void ImfImageState::moveFileTo(const char*) {}
void ImfImageState::commitFile() {}
void ImfImageState::closeFile() {}

IgcSmartPointer<ImfTile> ImfImageState::findTile(ImfTileAddr& addr) const {
  return findTile(addr, nullptr);
}

IgcSmartPointer<ImfTile> ImfImageState::findTile(ImfTileAddr& addr, bool* foundInAsked) const {
  // The asked state's memory (and through the soft predecessor references,
  // the chain's) stays for the walk.
  IgcSoftPointer<ImfImageState> hold(const_cast<ImfImageState*>(this));
  return walk(addr, foundInAsked, true);
}

// Goes from this state down its predecessors until one has the tile or claims it. addr is reduced
// on the way, so after an empty result for a live state it names the state in which the tile is to
// be made; getTile builds on that.
IgcSmartPointer<ImfTile> ImfImageState::walk(ImfTileAddr& addr, bool* foundInAsked, bool copyFound) const {
  if (foundInAsked) *foundInAsked = false;
  // Below -1 the asked state has died, so there is nothing to search.
  if (refs() < -1) return {};
  const ImfImageState* s = this;
  for (;;) {
    if (IgcSmartPointer<ImfTile> t = s->imp()->lookupTile(addr, copyFound ? &addr : nullptr)) {
      // Separates a hit in the asked state from one further down, for which getTile adds a
      // forwarding entry.
      if (foundInAsked) *foundInAsked = s == this;
      return t;
    }
    // A claimed tile belongs to this state, so the predecessors' tiles must not stand in for it.
    if (s->claimsTile(addr)) return {};
    ImfImageState* p = s->predecessor();
    if (!p) {
      // The first state claims what meets its bounds, so an address that gets past it is either
      // outside the image or wrongly reduced.
      if (addr.isOutside(*s)) throw new ImfEx_OutsideTileInstantiation(here(__LINE__));
      throw new IgcEx_LogicError(here(__LINE__), "TileAddr reduction off end of chain");
    }
    addr.reduce(p);
    s = p;
  }
}

namespace {

// The grid cell at a scale: tileDim for a power of two, else the image.
IgcXY cellAtScale(const ImfImageState& s, double scale) { return s.tileSizeAtScale(scale); }

// The area in cell units, rounded outward; empty for an empty cell.
IgcRectArea coverOf(const IgcRectArea& area, IgcXY cell) {
  if (cell.x <= 0 || cell.y <= 0) return IgcRectArea();
  IgcRectArea cover(area);
  // With cells 256 wide, x from 0 to 300 becomes 0 to 1.17 and is rounded out to 2, which covers
  // columns 0 and 1.
  cover.scale(1.0 / cell.x, 1.0 / cell.y);
  return cover;
}

}  // namespace

// Appends the suppliers for a request: one multi supplier for the whole area, or one per grid
// cell. Unset request fields fall back to the state: a zero cell size to its own grid, pixel type
// 0 to its own type, an empty area to the whole image at that scale.
void ImfImageState::supplyRect(SupplierList& list, const ImfRasRequest& request, int32_t weight) {
  const double scale = request.scale;
  IgcXY cell = request.cellSize;
  if (cell.x == 0 && cell.y == 0) cell = cellAtScale(*this, scale);
  const int32_t pixelType = request.pixelType ? request.pixelType : this->pixelType().id();
  const IgcRect imageRect = props().boundsAtScale(scale);
  IgcRectArea area = request.area;
  if (area.isEmpty()) area = IgcRectArea(imageRect);
  const IgcRectArea cover = coverOf(area, cell);

  if (request.useMosaic(cell, imageRect, area, cover)) {
    IrsPixelValue fill(request.fill);
    // Converted before the key is built, so that the key holds the fill in the requested pixel
    // type.
    fill.convertTo(IrsPixelType(pixelType));
    ImfRasSupplierMultiKey key(this, area, scale, fill, request.extendEdges);
    if (IgcSmartPointer<ImfRasSupplierMulti> m = imp()->findOrInsertMulti(key))
      list.append(new IgcWorkSupplierNode(m.get(), weight));
    return;
  }

  ImfTileAddrSpatialList cells;
  cells.addCover(cover, scale, cell);
  // The list follows this order, so the image's order property decides in which sequence the tiles
  // are appended.
  cells.sortBy(props().order());
  IgcSmartPointer<ImfRasSupplierSolid> solid;
  for (const ImfTileAddrSpatial& c : cells) {
    ImfTileAddr addr(c, this, uint8_t(pixelType), uint8_t(request.encoding));
    if (addr.isOutside(*this)) {
      // Made at the first outside cell and shared by the rest; being unbounded, one solid fits
      // them all.
      if (!solid) {
        IrsPixelValue fill(request.fill);
        fill.convertTo(IrsPixelType(pixelType));
        solid = ImfRasSolidAddr(fill, 1.0, ImfRasSolidAddr::unbounded()).makeSupplier();
      }
      list.append(new IgcWorkSupplierNode(solid.get(), weight));
      continue;
    }
    // getTile returns nothing for a dead state, and the cell then gets no entry.
    if (IgcSmartPointer<ImfTile> t = imp()->getTile(addr)) list.append(new IgcWorkSupplierNode(t.get(), weight));
  }
}

IgcSmartPointer<ImfRasSupplier> ImfImageState::supplierFor(const IrsRasSpec& spec) {
  ImfRasRequest request;
  request.area = IgcRectArea(spec.rect);
  request.scale = spec.scale;
  request.setPixelType(spec.pixelType.id());
  request.extendEdges = false;
  // Asks for one joint supplier where several cells or a misaligned area are involved, because
  // only the first list entry is used below.
  request.mosaicIfSeveralCells = true;
  request.mosaicIfMisaligned = true;
  request.mosaicIfOddCells = false;
  SupplierList list;
  supplyRect(list, request);
  IgcSmartPointer<ImfRasSupplier> first;
  if (IgcWorkSupplierNode* e = list.isEmpty() ? nullptr : list.next()->object())
    first.set(static_cast<ImfRasSupplier*>(static_cast<IgcWorkNode*>(e->supplier())));
  // first holds its own reference by now, so the supplier outlasts the list nodes.
  list.deleteAll();
  return first;
}

IgcSmartPointer<ImfRasSupplier> ImfImageState::wholeImageSupplier() {
  return supplierFor(IrsRasSpec(pixelType(), props().bounds(), 1.0));
}

// The next freeze gets value + 1: after 2147483646 it still succeeds with 2147483647, after
// 2147483647 it overflows and throws.
void ImfImageState::setSequenceCounter(int32_t value) noexcept {
  gSequenceCounter.store(value, std::memory_order_relaxed);
}
