#pragma once
// A state whose properties the test writes: dimensions, pixel type and the
// encoding it keeps its tiles in.

#include "Igc/IgcKeys.h"
#include "ImfCore/ImfImageState.h"
#include "Irs/IrsBagItems.h"

class ImfTestState : public ImfImageState {
 public:
  // A settled state of the size and pixel type, owned once (count 1).
  static ImfTestState* make(IgcXY dim, int pixelType = Irs::BGR, uint8_t stored = 0) {
    auto* s = new ImfTestState;
    s->props_.writableBag()->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), dim));
    s->props_.writableBag()->put(new IgcBagItem_int(IgcKey_ImagePixelType::id(), pixelType));
    s->props_.settle();
    s->stored_ = stored;
    s->adopt();
    return s;
  }

  const ImfImageProps& props() const override { return props_; }
  // Fills the tile with zero samples (colour zero, alpha full).
  void* computeTile(ImfTile&, SupplierIter, SupplierIter) override { return nullptr; }
  uint8_t storedLevel(double) const override { return stored_; }

 private:
  ImfImageProps props_;
  uint8_t stored_ = 0;
};
