#pragma once
// The samples of a raster view as an array indexed by (x, y, component), in
// the view's coordinates, for 8- and 16-bit samples. A pad component at
// index 0 is skipped; 8-bit BGR, xBGR and BGRx run their components
// backwards so that component 0 is red. The holder keeps the access open
// and a reference on the raster's buffer for as long as an array refers to
// it.

#include <cstdint>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRas.h"
#include "ImfOp/MtrxArray.h"

template <class T, class Access>
class MtrxIrsArrayHolder : public Mtrx::Buffer {
 public:
  explicit MtrxIrsArrayHolder(const IrsRasConst& view) : buf_(view.getBuffer()) { access_.openWhole(view); }
  ~MtrxIrsArrayHolder() override { access_.end(); }
  bool isShared() const override { return true; }
  bool isValid() const override { return access_.ptr() != nullptr; }
  const Access& access() const noexcept { return access_; }

 private:
  IgcSmartPointer<IrsBuf> buf_;
  Access access_;
};

template <class T>
using MtrxIrsArrayConstBuffer = MtrxIrsArrayHolder<T, IrsBufReadAccess<T>>;
template <class T>
using MtrxIrsArrayBuffer = MtrxIrsArrayHolder<T, IrsBufWriteAccess<T>>;

namespace MtrxIrsDetail {

template <class T, class Holder>
Mtrx::Array<T> adapt(const IrsRasConst& view) {
  auto* holder = new Holder(view);
  IgcSmartPointer<Mtrx::Buffer> owner(holder);
  const IrsPixelType type = view.pixelType();
  T* first = const_cast<T*>(holder->access().ptr());
  if (type.numComponents() > 0 && type.componentSemantics(0) == Irs::SemPad) ++first;
  const int32_t c = type.numColorComponents();
  int32_t s2 = 1;
  const PixelTypeId id = type.id();
  if (sizeof(T) == 1 && (id == Irs::BGR || id == Irs::xBGR || id == Irs::BGRx)) {
    s2 = -1;
    first += c - 1;
  }
  const IgcRect r = view.rect();
  const int32_t s0 = holder->access().pixelInc(), s1 = holder->access().rowInc();
  const Mtrx::Range3 range(Mtrx::Range(r.x0, r.x1), Mtrx::Range(r.y0, r.y1), Mtrx::Range(0, c));
  T* base = first - (std::ptrdiff_t{r.x0} * s0 + std::ptrdiff_t{r.y0} * s1);
  return Mtrx::Array<T>(range, base, s0, s1, s2, owner);
}

}  // namespace MtrxIrsDetail

// Read-only elements of the view's pixel plane.
template <class T>
Mtrx::Array<const T> MtrxIrsArrayConst(const IrsRasConst& view) {
  return MtrxIrsDetail::adapt<const T, MtrxIrsArrayConstBuffer<T>>(view);
}

// Writable elements of the view's pixel plane.
template <class T>
Mtrx::Array<T> MtrxIrsArray(IrsRas& view) {
  return MtrxIrsDetail::adapt<T, MtrxIrsArrayBuffer<T>>(view);
}
