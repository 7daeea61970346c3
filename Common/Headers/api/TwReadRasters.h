#pragma once
// Reading the pixels of an image state through its suppliers, on the
// caller's thread.

#include "Igc/IgcException.h"
#include "Igc/IgcRect.h"
#include "IgcWork/IgcWaiter.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSupplier.h"

// Hands every raster that supplies the area of the state at the scale, in
// the state's pixel type, to use(raster) once it is computed. A failed
// computation raises IgcEx_Unknown with the failure as its cause.
template <class Use>
inline void TwReadRasters(ImfImageState& state, const IgcRect& area, double scale, Use&& use) {
  ImfRasRequest request;
  request.scale = scale;
  request.area = IgcRectArea(area);
  ImfImageState::SupplierList list;
  struct Drop {
    ImfImageState::SupplierList& list;
    ~Drop() { list.deleteAll(); }
  } drop{list};
  state.supplyRect(list, request);
  for (IgcWorkSupplierNode& e : list) {
    IgcSmartPointer<ImfRasSupplier> supplier;
    supplier.set(ImfRasSupplier::of(e));
    IgcWaiter waiter(supplier.get());
    if (!waiter.wait(IgcPriRank::class3Half)) {
      IgcExceptionPtr cause = waiter.exception();
      throw new IgcEx_Unknown(IgcNewWhere("TwReadRasters", __LINE__), cause.get());
    }
    use(supplier->getRaster());
  }
}
