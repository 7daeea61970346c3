#pragma once
// A filter's destination in premultiplied form while it is computed: the
// form is noted and the destination brought into premultiplied form at
// construction, and given back by restore(). Types without a premultiplied
// partner are computed as they are.

#include "Irs/IrsRas.h"

class ImfOpPremultipliedForm {
 public:
  explicit ImfOpPremultipliedForm(IrsRas& dst) : dst_(dst) {
    const IrsPixelType t = dst.pixelType();
    toggled_ = !t.isPremultiplied() && t.premultPartner().id() != Irs::NoPixelTypeId;
    if (toggled_) dst_.setPremultiplied(true);
  }
  // Back to the noted form: a type that was not premultiplied has its
  // computed samples divided by the alpha.
  void restore() {
    if (toggled_) dst_.setPremultiplied(false);
    toggled_ = false;
  }

 private:
  IrsRas& dst_;
  bool toggled_;
};
