#include "ImfOp/ImfOp_AffineState_.h"

#include <cstring>
#include <vector>

#include "Igc/IgcBag.h"
#include "Igc/IgcKeys.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSolid.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfCore/ImfTile.h"
#include "Irs/IrsDebugColor.h"

namespace {

// Tiles of this operator are not filled from the predecessor before they
// are computed; the colour names that prefill in the list of debug colours.
const IrsDebugColor gPrefill("Affine Op tile prefill", 100, 0, 200);

IgcPath pathAt(const IgcBag* bag, int key) { return IgcBagValueOr(bag, key, IgcPath()); }
// A key holds a path when it has one that is not empty.
bool holdsPath(const IgcBag* bag, int key) { return bag->find(key) && !pathAt(bag, key).isEmpty(); }
void putPath(IgcBag* bag, int key, const IgcPath& p) { bag->put(new IgcBagItem_IgcPath(key, p)); }
IgcPath named(IgcPath p, const char* name) {
  p.setName(name);
  return p;
}
// The first embedded path key without a path, or 0.
int freeEmbeddedKey(const IgcBag* bag) {
  for (int i = 1; i < ImfOp_AffineState_::kPathKeyCount; ++i)
    if (!holdsPath(bag, ImfOp_AffineState_::pathKeys()[i])) return ImfOp_AffineState_::pathKeys()[i];
  return 0;
}

}  // namespace

const int* ImfOp_AffineState_::pathKeys() noexcept {
  static const int keys[kPathKeyCount] = {IgcKey_ImageClipPath::id(),      IgcKey_ImageEmbeddedPath1::id(),
                                          IgcKey_ImageEmbeddedPath2::id(), IgcKey_ImageEmbeddedPath3::id(),
                                          IgcKey_ImageEmbeddedPath4::id(), IgcKey_ImageEmbeddedPath5::id()};
  return keys;
}

void ImfOp_AffineState_::applyPathOp(IgcBag* bag) const {
  const int* keys = pathKeys();
  const int clip = keys[0];
  const char* name = params.pathName;
  switch (params.pathOp) {
    case 1:
      putPath(bag, clip, named(params.path, name));
      break;
    case 2:
      if (bag->find(clip)) putPath(bag, clip, named(params.path, name));
      break;
    case 3:
      if (const int k = freeEmbeddedKey(bag)) putPath(bag, k, named(params.path, name));
      break;
    case 4:
      for (int i = 1; i < kPathKeyCount; ++i)
        if (bag->find(keys[i]) && std::strcmp(pathAt(bag, keys[i]).name(), name) == 0) {
          putPath(bag, keys[i], named(params.path, name));
          break;
        }
      break;
    case 5:
    case 6: {
      if (bag->find(clip))
        if (const int k = freeEmbeddedKey(bag)) putPath(bag, k, pathAt(bag, clip));
      putPath(bag, clip, params.pathOp == 5 ? params.path : IgcPath());
      break;
    }
    case 7: {
      int k = clip;
      for (int i = 0; i < kPathKeyCount; ++i)
        if (bag->find(keys[i]) && std::strcmp(pathAt(bag, keys[i]).name(), name) == 0) {
          k = keys[i];
          break;
        }
      putPath(bag, k, IgcPath());
      break;
    }
    case 8:
      for (int i = 0; i < kPathKeyCount; ++i) putPath(bag, keys[i], IgcPath());
      break;
    default:
      for (int i = 0; i < kPathKeyCount; ++i)
        if (bag->find(keys[i])) putPath(bag, keys[i], pathAt(bag, keys[i]).transformed(plan.composite));
      break;
  }
}

ImfOp_AffineState_::ImfOp_AffineState_(const ImfOp_AffineParams& p, ImfImageState* input, IgcXY inputDims,
                                       IgcXY inputPos)
    : params(p), plan(p.matrix, p.filter, inputDims, inputPos, p.outputRect), inputDims_(inputDims) {
  setPredecessor(input);
}

void ImfOp_AffineState_::freeze() {
  if (ImfImageState* in = predecessor()) props_.setInherited(in->props().readBag());
  IgcBag* bag = props_.writableBag();
  applyPathOp(bag);
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImagePosition::id(), plan.outputRect.minXY()));
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), plan.outputDims()));
  IgcRectArea changed{IgcRect(plan.outputDims())};
  changed.addRect(IgcRect(inputDims_));
  setArea(changed);
  ImfImageState::freeze();
}

IrsPixelValue ImfOp_AffineState_::fill() const {
  const int index = IgcBagValueOr(props_.readBag(), IgcKey_ImageTransIndexColor::id(), -1);
  if (index >= 0) {
    IrsPixelValue v(IrsPixelType(Irs::RGB), (index >> 16) & 255, (index >> 8) & 255, index & 255, 0, 0);
    IrsSamples transparent;
    transparent.setZero(IrsPixelType(Irs::RGB).matteType().componentMap(0));
    v.setSamples(transparent, v.colorSamples());
    return v;
  }
  if (params.background.pixelType().id() != Irs::NoPixelTypeId) return params.background;
  const bool alpha = IgcBagValueOr(props_.readBag(), IgcKey_ImageHasAlpha::id(), false);
  if (alpha) return IrsPixelValue(IrsPixelType(Irs::RGB));
  return IrsPixelValue(IrsPixelType(Irs::RGB), 255, 255, 255, 0, 0);
}

IrsRasConst ImfOp_AffineState_::coveringSource(const ImfAffineSourceRequest& req, const IrsRasConst* supplied) const {
  IrsPixelValue background = fill();
  background.convertTo(pixelType());
  IrsRas solid = ImfRasSolidAddr(background, req.scale, req.area).solidRaster();
  if (!supplied || !supplied->buffer()) return solid;
  if (supplied->rect().contains(req.area)) return IrsRasConst(*supplied, req.area);
  // The part inside the input from the supplier, the rest the fill, as an
  // assembly of the whole area would give them.
  const Irs::ValueCase fillAlpha = solid.buffer()->alphaValueCase();
  const bool alpha = supplied->hasAlpha() || fillAlpha != Irs::One;
  IrsRas whole = IrsCreateRas(IrsRasSpec(pixelType(), req.area, req.scale), alpha, false, ImfTile::rasterAllocator());
  whole.setScale(req.scale);
  const IgcRect inside = supplied->rect() & req.area;
  whole.copyArea(IgcRectArea(req.area) - IgcRectArea(inside), solid);
  if (!supplied->hasAlpha() || fillAlpha == Irs::Zero)
    whole.convert(*supplied);
  else
    IrsRas(whole, inside).copy(IrsRasConst(*supplied, inside));
  return whole;
}

void* ImfOp_AffineState_::computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) {
  const IrsRasSpec spec = tile.rasSpec();
  ImfAffineSourceRequest req[2];
  const int n = plan.requests(spec.rect, spec.scale, req);
  // Only the part of each source inside the input is asked for: the fill
  // beyond it needs no source pixels (a steep transform maps a tile back
  // onto a box far wider than the input).
  IgcRect asked[2];
  int count = 0;
  for (int i = 0; i < n; ++i) {
    asked[i] = req[i].area & predecessor()->props().boundsAtScale(req[i].scale);
    if (!asked[i].isEmpty()) ++count;
  }
  if (first == end && count > 0) {
    SupplierList list;
    for (int i = 0; i < n; ++i) {
      if (asked[i].isEmpty()) continue;
      ImfRasRequest r;
      r.area = IgcRectArea(asked[i]);
      r.scale = req[i].scale;
      r.setPixelType(pixelType().id());
      r.fill = fill();
      r.extendEdges = false;
      r.mosaicIfMisaligned = false;
      predecessor()->supplyRect(list, r);
    }
    tile.addSuppliers(list);
    return nullptr;
  }
  // The suppliers of the requests in the order asked: matched by scale.
  std::vector<IrsRasConst> supplied;
  for (SupplierIter i = first; i != end; ++i) supplied.push_back(ImfRasSupplier::of(*i)->getRaster());
  IrsRasConst views[2];
  for (int i = 0; i < n; ++i) {
    const IrsRasConst* from = nullptr;
    for (const IrsRasConst& r : supplied)
      if (!asked[i].isEmpty() && r.scale() == req[i].scale) from = &r;
    views[i] = coveringSource(req[i], from);
  }
  // A plain copy of a source that is exactly the tile's area (a crop's
  // assembled window, say) is the source's pixels: the tile takes them as
  // they are.
  IgcXY shift;
  if (n == 1 && plan.plainCopy(spec.scale, &shift) && tile.shareRaster(views[0], shift)) return nullptr;
  IrsRas& ras = tile.ras(spec);
  plan.render(ras, spec.scale, views, n);
  return nullptr;
}
