#pragma once
// Type-erased pointers to samples: {byte pointer, bit offset}. The bit offset
// is used only by the packed data types (Bit1, Bit2, Bit4), where it is kept
// in 0..7 by advance; the wider types leave it unchanged.

#include <cstddef>
#include <cstdint>

#include "Irs/IrsBitPtr.h"
#include "Irs/IrsEnums.h"
#include "Irs/IrsSwitch.h"

namespace IrsSamplePtrDetail {

template <class P>
void advance(P*& p, int32_t& offset, IgcDataTypeId dataType, std::ptrdiff_t n) {
  IrsSwitchDataTypeAll(dataType, [&](auto tag) {
    using T = IrsDataTypeTraits<decltype(tag)::value>;
    if constexpr (T::packed) {
      int o = offset;
      IrsBitPtrDetail::step<T::bits>(p, o, n);
      offset = o;
    } else {
      p += n * static_cast<std::ptrdiff_t>(T::bits / 8);
    }
  });
}

inline void check(IgcDataTypeId dataType) {
  IrsSwitchDataTypeAll(dataType, [](auto) {});
}

}  // namespace IrsSamplePtrDetail

class IrsSamplePtr {
 public:
  constexpr IrsSamplePtr() noexcept = default;
  constexpr IrsSamplePtr(uint8_t* p, int32_t bitOffset = 0) noexcept : ptr_(p), offset_(bitOffset) {}
  // The first sample of the data type at p (bit offset 0); a value outside
  // the eight data types raises IgcEx_Unsupported "Unexpected IgcDataTypeId".
  IrsSamplePtr(uint8_t* p, IgcDataTypeId dataType) : ptr_(p) { IrsSamplePtrDetail::check(dataType); }

  constexpr uint8_t* bytePtr() const noexcept { return ptr_; }
  constexpr int32_t bitOffset() const noexcept { return offset_; }

  // Moves by n samples of the data type (n may be negative); a value outside
  // the eight data types raises IgcEx_Unsupported "Unexpected IgcDataTypeId".
  void advance(IgcDataTypeId dataType, std::ptrdiff_t n) { IrsSamplePtrDetail::advance(ptr_, offset_, dataType, n); }

  // The packed-sample pointer at this place.
  template <int N>
  constexpr IrsBitPtr<N> bitPtr() const noexcept {
    return IrsBitPtr<N>(ptr_, offset_);
  }

 private:
  uint8_t* ptr_ = nullptr;
  int32_t offset_ = 0;
};

class IrsSamplePtrConst {
 public:
  constexpr IrsSamplePtrConst() noexcept = default;
  constexpr IrsSamplePtrConst(const uint8_t* p, int32_t bitOffset = 0) noexcept : ptr_(p), offset_(bitOffset) {}
  IrsSamplePtrConst(const uint8_t* p, IgcDataTypeId dataType) : ptr_(p) { IrsSamplePtrDetail::check(dataType); }
  constexpr IrsSamplePtrConst(const IrsSamplePtr& p) noexcept : ptr_(p.bytePtr()), offset_(p.bitOffset()) {}

  constexpr const uint8_t* bytePtr() const noexcept { return ptr_; }
  constexpr int32_t bitOffset() const noexcept { return offset_; }

  void advance(IgcDataTypeId dataType, std::ptrdiff_t n) { IrsSamplePtrDetail::advance(ptr_, offset_, dataType, n); }

  template <int N>
  constexpr IrsBitPtrConst<N> bitPtr() const noexcept {
    return IrsBitPtrConst<N>(ptr_, offset_);
  }

 private:
  const uint8_t* ptr_ = nullptr;
  int32_t offset_ = 0;
};
