#include "ImfOp/ImfOp_AffineState_.h"

#include <vector>

#include "Igc/IgcBag.h"
#include "Igc/IgcKeys.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfCore/ImfTile.h"

ImfOp_AffineState_::ImfOp_AffineState_(const ImfOp_AffineParams& p, ImfImageState* input, IgcXY inputDims,
                                       IgcXY inputPos)
    : params(p), plan(p.matrix, p.filter, inputDims, inputPos, p.outputRect), inputDims_(inputDims) {
  setPredecessor(input);
}

void ImfOp_AffineState_::freeze() {
  if (ImfImageState* in = predecessor()) props_.setInherited(in->props().readBag());
  IgcBag* bag = props_.writableBag();
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImagePosition::id(), plan.outputRect.minXY()));
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), plan.outputDims()));
  IgcRectArea changed{IgcRect(plan.outputDims())};
  changed.addRect(IgcRect(inputDims_));
  setArea(changed);
  ImfImageState::freeze();
}

IrsPixelValue ImfOp_AffineState_::fill() const {
  if (params.background.pixelType().id() != Irs::NoPixelTypeId) return params.background;
  const bool alpha = IgcBagValueOr(props_.readBag(), IgcKey_ImageHasAlpha::id(), false);
  if (alpha) return IrsPixelValue(IrsPixelType(Irs::RGB));
  return IrsPixelValue(IrsPixelType(Irs::RGB), 255, 255, 255, 0, 0);
}

void* ImfOp_AffineState_::computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) {
  const IrsRasSpec spec = tile.rasSpec();
  ImfAffineSourceRequest req[2];
  const int n = plan.requests(spec.rect, spec.scale, req);
  if (first == end) {
    // Every source as one raster over its area, the fill beyond the input.
    SupplierList list;
    for (int i = 0; i < n; ++i) {
      ImfRasRequest r;
      r.area = IgcRectArea(req[i].area);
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
  std::vector<IrsRasConst> sources;
  for (SupplierIter i = first; i != end; ++i) sources.push_back(ImfRasSupplier::of(*i)->getRaster());
  // The suppliers of each request in the order asked: match them by scale.
  if (n == 2 && sources.size() == 2 && sources[0].scale() < sources[1].scale()) std::swap(sources[0], sources[1]);
  std::vector<IrsRasConst> views;
  for (int i = 0; i < n && i < static_cast<int>(sources.size()); ++i) views.push_back(IrsRasConst(sources[i], req[i].area));
  IrsRas& ras = tile.ras(spec);
  plan.render(ras, spec.scale, views.data(), static_cast<int>(views.size()));
  return nullptr;
}
