/*
 * Presents a stack of layers as one image state whose tiles are blended from the layers' tiles.
 * Lists are shared: a prototype is filled, frozen and looked up by content in a process-wide
 * table, which yields the list already there or a new one. For a tile, matchesKey first narrows
 * the address to the layers that touch it; computeTile then requests their rasters in one pass and
 * blends them in another. A reader-writer lock guards the table, a mutex the related lists.
 */
#include "ImfCore/ImfLayerStateList.h"

#include <algorithm>

#include "Igc/IgcEventRWLock.h"
#include "Igc/IgcKeys.h"
#include "IgcWork/IgcWorkSupplierNode.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "Irs/IrsBagItems.h"
#include "IrsMatte/IrsMatte.h"

namespace {

// The process's table of lists and its lock, built on first use and kept
// for the process (lists leave it as they die).
struct ListTable {
  IgcSmallHashTable table;
  IgcEventRWLock lock{"ImfLayerStateListHashTable::RLock", "ImfLayerStateListHashTable::WLock"};
};

ListTable& listTable() {
  static ListTable* t = new ListTable;  // process lifetime: lists may outlive static destruction
  return *t;
}

class Finder : public IgcSmallHashableFinder {
 public:
  explicit Finder(const ImfLayerStateList__& proto) noexcept : proto_(proto) {}
  bool matches(const IgcSmallHashable* entry) const override {
    // The cast relies on the table holding nothing but layer state lists.
    return static_cast<const ImfLayerStateList__*>(entry)->sameAs(proto_);
  }

 private:
  const ImfLayerStateList__& proto_;
};

// The entry found under the lock with a strong reference, unless dying.
IgcSmartPointer<ImfLayerStateList> takeFound(IgcSmallHashable* found) {
  IgcSmartPointer<ImfLayerStateList> r;
  if (found) r.set(static_cast<ImfLayerStateList*>(found));
  return r;
}

// The layer image's rectangle at full resolution, moved by its offset.
IgcRect layerRect(const ImfLayerState& ls) {
  return ls.state() ? ls.state()->props().bounds() + ls.params().offset : IgcRect();
}

// The layer's offset at a scale, halves rounded down.
IgcXY offsetAt(const ImfLayerState& ls, double scale) { return IgcScaleXY(ls.params().offset, scale).round(); }

}  // namespace

ImfLayerStateList__::~ImfLayerStateList__() {
  layers_.clear();
  related_.clear();
}

void ImfLayerStateList__::append(ImfLayerState* layerState) {
  // Wrapped before the vector grows, so that the layer is not lost if growing throws.
  IgcSmartPointer<ImfLayerState> p(layerState);
  layers_.push_back(std::move(p));
}

// The size reaches from the origin to the far corner of all layers, and parts at negative
// coordinates do not add to it. A 100 by 80 image moved by (-30, 10) gives 70 by 90.
void ImfLayerStateList__::freeze() {
  IgcRectArea all;
  for (const auto& ls : layers_) all.addRect(layerRect(*ls));
  // A list without layers still gets a size, 640 by 480.
  if (layers_.empty()) all = IgcRectArea(IgcRect(0, 0, 640, 480));
  IgcRect b = all.isEmpty() ? IgcRect() : all.bounds();
  props_.writableBag()->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(std::max(0, b.x1), std::max(0, b.y1))));
  props_.settle();
  ImfImageState::freeze();
}

// Uses the layers and the pixel type, the same things sameAs compares, so equal lists hash alike.
// The multiplication makes the order of the layers count.
int ImfLayerStateList__::hashValue() const {
  uint32_t b = 0;
  for (const auto& ls : layers_) b = (b * 33) ^ ls->hash();
  b = b * 33;
  return int(b ^ uint32_t(pixelType().id()));
}

IgcSmallHashTable* ImfLayerStateList__::owningTable() const { return &listTable().table; }

bool ImfLayerStateList__::sameAs(const ImfLayerStateList__& o) const {
  if (this == &o) return true;
  if (layers_.size() != o.layers_.size() || pixelType().id() != o.pixelType().id()) return false;
  for (size_t i = 0; i < layers_.size(); ++i)
    if (!(*layers_[i] == *o.layers_[i])) return false;
  return true;
}

void ImfLayerStateList__::becomeZombie() {
  // The first test spares unlinked lists the exclusive lock. The second is needed because the link
  // can change while this thread waits for it.
  if (isHashLinked()) {
    ListTable& t = listTable();
    IgcEventRWLockHold hold(t.lock, IgcEventRWLockHold::Exclusive);
    if (isHashLinked()) t.table.remove(this);
  }
  ImfImageState::becomeZombie();
}

// Holds a strong reference, so the related list stays alive, and in the table, for later tiles as
// long as this one keeps it. A list already present is not added twice.
void ImfLayerStateList__::addRelated(ImfLayerStateList* list) const {
  IgcMutexLock hold(relatedLock_);
  for (const auto& r : related_)
    if (r.get() == list) return;
  IgcSmartPointer<ImfLayerStateList> p;
  p.set(list);
  if (p) related_.push_back(std::move(p));
}

int32_t ImfLayerStateList__::relatedCount() const {
  IgcMutexLock hold(relatedLock_);
  return int32_t(related_.size());
}

// Builds a prototype of the layers that can affect this tile, so that tiles with the same visible
// layers share one list whatever else their stacks hold. Fully transparent layers, those without a
// state and those that miss the tile drop out. If none is left, the address goes to an empty list,
// whose tiles are cleared.
bool ImfLayerStateList__::matchesKey(ImfTileAddr& addr) const {
  IgcSmartPointer<ImfLayerStateListProto> proto = ImfLayerStateListProto::create(props_.readBag());
  const IgcRect full = addr.fullResRect();
  for (const auto& ls : layers_) {
    if (ls->params().effectiveOpacity() == 0 || !ls->state()) continue;
    // The tile is moved into the layer image's coordinates: with an offset of 200, a tile from 256
    // to 512 covers 56 to 312 of the layer image.
    IgcRect moved = full - ls->params().offset;
    if (!moved.overlaps(ls->state()->props().bounds())) continue;
    ImfLayerParams p = ls->params();
    // Cleared so that mask layers differing only in these two options compare equal and lead to
    // the same list.
    p.options[0] = p.options[1] = 0;
    p.setBits |= ImfLayerParams::kOption0Set | ImfLayerParams::kOption1Set;
    proto->append(new ImfLayerState(ls->state(), p));
  }
  if (proto->count() == 1) {
    const ImfLayerState& only = proto->layer(0);
    if (only.params().effectiveOpacity() == 255 && only.params().offset == IgcXY(0, 0) && !only.isMatte()) {
      // The tile is the layer image's own: the address ends in its chain.
      addr.reduce(only.state());
      only.state()->findTile(addr);
      return true;
    }
  }
  IgcSmartPointer<ImfLayerStateList> target = ImfLayerStateList::findOrCreate(proto.get());
  // A list must not be related to itself, since a reference to itself would keep it alive.
  if (target.get() != this) addRelated(target.get());
  addr.reduce(target.get());
  return true;
}

// Without suppliers this asks each layer for its part of the tile; with them it blends the results
// in list order, each layer over those before it. Each layer needs a state here, and matchesKey
// leaves out those that have none.
void* ImfLayerStateList__::computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) {
  const ImfTileAddr& a = tile.addr();
  IrsRas& dst = tile.ras(tile.rasSpec());
  if (first == end) {
    SupplierList list;
    for (const auto& ls : layers_) {
      ImfRasRequest req;
      req.scale = a.scale;
      // A mask is asked for in its own matte type: converted to the tile's
      // type it would no longer be a mask.
      const IrsPixelType own = ls->state()->pixelType();
      // RGB3A also stays in its own type, because the blending pass can use it unconverted at full
      // opacity.
      req.setPixelType(own.id() == Irs::RGB3A || ls->isMatte() ? int32_t(own.id()) : int32_t(a.pixelType()));
      // The request is in the layer image's coordinates. The second pass moves the raster back by
      // the same rounded offset, so both must use offsetAt or the layer would shift by a pixel.
      req.area = IgcRectArea(a.rect(*this) - offsetAt(*ls, a.scale));
      ls->state()->supplyRect(list, req);
    }
    // With nothing to wait for, the tile is finished at once as cleared.
    if (list.isEmpty()) {
      dst.clear();
      return nullptr;
    }
    tile.addSuppliers(list);
    return nullptr;
  }
  dst.clear();
  size_t i = 0;
  // Suppliers are matched to layers by position, so their order must be that in which the first
  // pass collected them.
  for (SupplierIter it = first; it != end && i < layers_.size(); ++it, ++i) {
    const ImfLayerState& ls = *layers_[i];
    const IgcXY o = offsetAt(ls, a.scale);
    // Only the layer image's own pixels are laid over: the supplier's
    // raster beyond the image (edges repeated or fill) is cut away.
    IrsRas whole = ImfRasSupplier::of(*it)->getRaster();
    IrsRas src(whole, whole.rect() & ls.state()->props().boundsAtScale(a.scale));
    const IrsPixelType dt = dst.pixelType();
    // In a matte tile the layer is laid over as it is; its opacity, colour and options play no
    // part.
    if (ImfIsMatteType(dt)) {
      // Moved only after the cut above, which works in the layer image's own coordinates.
      src.translate(o);
      IrsMatte(dst, dst, IrsRasConst(), IrsRasConst(), src);
    } else if (ImfIsMatteType(src.pixelType())) {
      // A mask layer: its colour painted through the mask.
      IrsRas color = IrsCreateRas(IrsRasSpec(dt, dst.rect(), a.scale), true);
      const ImfLayerColor& c = ls.params().color;
      color.fill(IrsPixelValue(IrsPixelType(Irs::RGB), c.red, c.green, c.blue, 0, 0));
      // The colour is kept unpremultiplied while the alpha goes in, so that the last step scales
      // it exactly once: red 255 at opacity 128 ends as 128.
      color.unpremultiply();
      color.fillAlpha(dst.rect(), ls.params().effectiveOpacity());
      color.premultiply();
      // Inverting changes the raster in place, so it is done on a duplicate and the supplier's
      // raster keeps its values.
      IrsRas weight = ls.params().useMaskAsIs() ? src : src.duplicate();
      if (!ls.params().useMaskAsIs()) weight.invertMatte();
      weight.translate(o);
      IrsMatte(dst, dst, weight, IrsRasConst(), color);
    } else {
      const int32_t e = ls.params().effectiveOpacity();
      IrsRas s = src;
      // Types that differ are converted before blending, except RGB3A at full opacity, which is
      // passed on as it is.
      if (s.pixelType().id() != dt.id() && (e != 255 || s.pixelType().id() != Irs::RGB3A)) s = src.duplicate(dt);
      s.translate(o);
      if (e == 255) {
        IrsMatte(dst, dst, IrsRasConst(), IrsRasConst(), s);
      } else {
        IrsRas w = IrsCreateRas(IrsRasSpec(IrsPixelType(Irs::Matte), dst.rect(), a.scale));
        // A uniform weight in the same argument position as the mask above: opacity 64 gives 191.
        w.fillColor(255 - e, 0, 0, 0, 0);
        IrsMatte(dst, dst, w, IrsRasConst(), s);
      }
    }
  }
  return nullptr;
}

IgcSmartPointer<ImfLayerStateListProto> ImfLayerStateListProto::create(const IgcBag* props) {
  IgcSmartPointer<ImfLayerStateListProto> p(new ImfLayerStateListProto);
  p->writableProps().setInherited(props);
  return p;
}

// Looks under the shared lock first, so that threads finding an existing list need not wait for
// each other. The prototype is frozen before hashing, because its content must not change from
// then on.
IgcSmartPointer<ImfLayerStateList> ImfLayerStateList::findOrCreate(ImfLayerStateList__* proto) {
  if (!proto->isFrozen()) proto->freeze();
  const int h = proto->hashValue();
  Finder finder(*proto);
  ListTable& t = listTable();
  {
    IgcEventRWLockHold hold(t.lock, IgcEventRWLockHold::Shared);
    if (auto r = takeFound(t.table.find(h, finder))) return r;
  }
  IgcEventRWLockHold hold(t.lock, IgcEventRWLockHold::Exclusive);
  // Looked up again because another thread may have inserted an equal list between the two locks;
  // without this the table could hold duplicates.
  if (auto r = takeFound(t.table.find(h, finder))) return r;
  IgcSmartPointer<ImfLayerStateList> list(new ImfLayerStateList);
  list->props_.setInherited(proto->props_.readBag());
  // The layer states are shared with the prototype, so they must not change after this.
  for (const auto& ls : proto->layers_) list->layers_.push_back(ls);
  list->freeze();
  list->removeFromTable();
  t.table.insert(list.get());
  return list;
}

int32_t ImfLayerStateList::tableCount() {
  ListTable& t = listTable();
  IgcEventRWLockHold hold(t.lock, IgcEventRWLockHold::Shared);
  return t.table.count();
}
