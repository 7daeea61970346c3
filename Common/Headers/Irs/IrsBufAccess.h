#pragma once
// Access records: the only bulk path to a buffer's samples. An accessor is
// opened on a rectangle of a buffer (usually through a view), receives the
// first sample of the rectangle's top-left pixel and the {pixel, row}
// increments in samples, and is ended on the same buffer. Component c of the
// pixel at (x, y) lies (x - x0) * pixelInc + (y - y0) * rowInc + c samples
// after the first sample; packed samples step by N bits per sample with
// whole bytes carried into the byte pointer.
//
// The typed accessors are IrsBufAccessT<T, Flags>, T a sample kind
// (IrsBit1, IrsBit2, IrsBit4, unsigned char, unsigned short, double) or a
// map tag (IrsMapTag<Irs::Normal8>, ...), Flags the record's flags. The
// names of the six classes are aliases. A record holds no reference: the
// view through which it was opened keeps the buffer alive.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Irs/IrsBitPtr.h"
#include "Irs/IrsBuf.h"
#include "Irs/IrsSampleTraits.h"
#include "Irs/IrsSwitch.h"

class IrsRasConst;

// Sample kinds of the packed data types.
struct IrsBit1 {};
struct IrsBit2 {};
struct IrsBit4 {};

// What an accessor of a sample kind hands out.
template <class T>
struct IrsAccessKind;

template <int N>
struct IrsAccessKindPacked {
  using Ptr = IrsBitPtr<N>;
  using ConstPtr = IrsBitPtrConst<N>;
  using Value = unsigned;
  static constexpr int bits = N;
  static constexpr bool packed = true;
};
template <class S>
struct IrsAccessKindPlain {
  using Ptr = S*;
  using ConstPtr = const S*;
  using Value = S;
  static constexpr int bits = 8 * sizeof(S);
  static constexpr bool packed = false;
};
template <>
struct IrsAccessKind<IrsBit1> : IrsAccessKindPacked<1> {
  static constexpr IgcDataTypeId dataType = IgcDtBit1Id;
};
template <>
struct IrsAccessKind<IrsBit2> : IrsAccessKindPacked<2> {
  static constexpr IgcDataTypeId dataType = IgcDtBit2Id;
};
template <>
struct IrsAccessKind<IrsBit4> : IrsAccessKindPacked<4> {
  static constexpr IgcDataTypeId dataType = IgcDtBit4Id;
};
template <>
struct IrsAccessKind<unsigned char> : IrsAccessKindPlain<unsigned char> {
  static constexpr IgcDataTypeId dataType = IgcDtBit8Id;
};
template <>
struct IrsAccessKind<unsigned short> : IrsAccessKindPlain<unsigned short> {
  static constexpr IgcDataTypeId dataType = IgcDtBit16Id;
};
template <>
struct IrsAccessKind<float> : IrsAccessKindPlain<float> {
  static constexpr IgcDataTypeId dataType = IgcDtFloatId;
};
template <>
struct IrsAccessKind<double> : IrsAccessKindPlain<double> {
  static constexpr IgcDataTypeId dataType = IgcDtDoubleId;
};

// The sample kind of a data type.
template <IgcDataTypeId D>
struct IrsSampleKindOf;
template <>
struct IrsSampleKindOf<IgcDtBit1Id> {
  using type = IrsBit1;
};
template <>
struct IrsSampleKindOf<IgcDtBit2Id> {
  using type = IrsBit2;
};
template <>
struct IrsSampleKindOf<IgcDtBit4Id> {
  using type = IrsBit4;
};
template <>
struct IrsSampleKindOf<IgcDtBit8Id> {
  using type = unsigned char;
};
template <>
struct IrsSampleKindOf<IgcDtBit16Id> {
  using type = unsigned short;
};
template <>
struct IrsSampleKindOf<IgcDtFloatId> {
  using type = float;
};
template <>
struct IrsSampleKindOf<IgcDtDoubleId> {
  using type = double;
};
template <IgcDataTypeId D>
using IrsSampleKind = typename IrsSampleKindOf<D>::type;

// A map tag accesses the samples of the map's data type.
template <Irs::Map M>
struct IrsAccessKind<IrsMapTag<M>> : IrsAccessKind<IrsSampleKind<IrsMapTraits<M>::dataType>> {};

// Runs f(kind) with a value of the sample kind of the data type; a data type
// outside the eight raises "Unexpected IgcDataTypeId".
template <class F>
void IrsSwitchKind(IgcDataTypeId dt, F&& f) {
  IrsSwitchDataType(dt, [&](auto tag) { f(IrsSampleKind<decltype(tag)::value>{}); });
}

// Sample k after the sample at p, at the kind's width (packed samples step by
// their bits, carried into the byte); and the reverse. A block of samples is
// the pointer to its first byte.
template <class K>
inline auto IrsSampleGet(IrsSamplePtrConst p, std::ptrdiff_t k) noexcept {
  using Kind = IrsAccessKind<K>;
  if constexpr (Kind::packed) {
    const std::ptrdiff_t bits = p.bitOffset() + k * Kind::bits;
    return static_cast<unsigned>(IrsBitPtrConst<Kind::bits>(p.bytePtr() + (bits >> 3), bits & 7)[0]);
  } else {
    typename Kind::Value v;
    std::memcpy(&v, p.bytePtr() + k * std::ptrdiff_t{sizeof(v)}, sizeof(v));
    return v;
  }
}
template <class K, class V>
inline void IrsSamplePut(IrsSamplePtr p, std::ptrdiff_t k, V v) noexcept {
  using Kind = IrsAccessKind<K>;
  if constexpr (Kind::packed) {
    const std::ptrdiff_t bits = p.bitOffset() + k * Kind::bits;
    IrsBitPtr<Kind::bits>(p.bytePtr() + (bits >> 3), bits & 7)[0] = static_cast<int>(v);
  } else {
    const typename Kind::Value s = static_cast<typename Kind::Value>(v);
    std::memcpy(p.bytePtr() + k * std::ptrdiff_t{sizeof(s)}, &s, sizeof(s));
  }
}

namespace IrsAccessDetail {

// Typed pointer from an untyped one.
template <class P>
P typed(const IrsSamplePtr& p) noexcept {
  if constexpr (std::is_pointer_v<P>) {
    using S = std::remove_cv_t<std::remove_pointer_t<P>>;
    return reinterpret_cast<P>(reinterpret_cast<S*>(p.bytePtr()));
  } else {
    return P(p.bytePtr(), p.bitOffset());
  }
}

}  // namespace IrsAccessDetail

// Moves a typed sample pointer by n samples (packed: n * N bits, carried).
template <class P>
inline void IrsStep(P& p, std::ptrdiff_t n) noexcept {
  p += n;
}

class IrsBufAccess {
 public:
  static constexpr uint8_t kWrite = 1;
  static constexpr uint8_t kNoMutate = 2;
  static constexpr uint8_t kAlpha = 4;

  IrsBufAccess(bool write, bool noMutate, bool alpha) noexcept
      : flags_(static_cast<uint8_t>((write ? kWrite : 0) | (noMutate ? kNoMutate : 0) | (alpha ? kAlpha : 0))) {}
  IrsBufAccess(const IrsBufAccess&) = delete;
  IrsBufAccess& operator=(const IrsBufAccess&) = delete;
  ~IrsBufAccess() = default;

  // Opens through the buffer's openAccess / openAlphaAccess; the buffer is
  // stored only once that returned.
  void begin(IrsBuf* buffer, const IgcRect& bufferRect, IgcXY origin, IrsSamplePtr& first, IgcXY& incs) {
    if (flags_ & kAlpha)
      buffer->openAlphaAccess(*this, bufferRect, origin, first, incs);
    else
      buffer->openAccess(*this, bufferRect, origin, first, incs);
  }
  // Requires an active access.
  void end() {
    if (flags_ & kAlpha)
      buffer_->closeAlphaAccess(*this);
    else
      buffer_->closeAccess(*this);
  }

  uint8_t flags() const noexcept { return flags_; }
  bool isWrite() const noexcept { return (flags_ & kWrite) != 0; }
  bool isNoMutate() const noexcept { return (flags_ & kNoMutate) != 0; }
  bool isAlpha() const noexcept { return (flags_ & kAlpha) != 0; }
  IrsBuf* buffer() const noexcept { return buffer_; }
  IgcXY increments() const noexcept { return increments_; }
  const IgcRect& rect() const noexcept { return rect_; }

 private:
  friend class IrsBuf;
  uint8_t flags_;
  IrsBuf* buffer_ = nullptr;

 protected:
  IgcXY increments_;
  IgcRect rect_;
};

template <class T, uint8_t Flags>
class IrsBufAccessT : public IrsBufAccess {
 public:
  using Kind = IrsAccessKind<T>;
  using Ptr = std::conditional_t<(Flags & kWrite) != 0, typename Kind::Ptr, typename Kind::ConstPtr>;

  IrsBufAccessT() noexcept : IrsBufAccess((Flags & kWrite) != 0, (Flags & kNoMutate) != 0, (Flags & kAlpha) != 0) {}
  // Ends an active access; a failure of the buffer's end is posted.
  ~IrsBufAccessT() {
    try {
      end();
    } catch (IgcException* e) {
      IgcPostException(e);
    }
  }

  // Ends an active access first.
  void begin(IrsBuf* buffer, const IgcRect& bufferRect, IgcXY origin) {
    end();
    IrsSamplePtr first;
    IgcXY incs;
    IrsBufAccess::begin(buffer, bufferRect, origin, first, incs);
    increments_ = incs;
    p_ = IrsAccessDetail::typed<Ptr>(first);
  }
  // The rect is in view coordinates; it is moved by the view's offset.
  inline void open(const IrsRasConst& view, const IgcRect& rect);
  inline void openWhole(const IrsRasConst& view);
  void end() {
    if (buffer()) {
      IrsBufAccess::end();
      p_ = Ptr();
    }
  }

  Ptr ptr() const noexcept { return p_; }
  int pixelInc() const noexcept { return increments_.x; }
  int rowInc() const noexcept { return increments_.y; }

 private:
  Ptr p_{};
};

template <class T>
using IrsBufReadAccess = IrsBufAccessT<T, 0>;
template <class T>
using IrsBufWriteAccess = IrsBufAccessT<T, IrsBufAccess::kWrite>;
template <class T>
using IrsBufUpdateAccess = IrsBufAccessT<T, IrsBufAccess::kWrite | IrsBufAccess::kNoMutate>;
template <class T>
using IrsBufAlphaReadAccess = IrsBufAccessT<T, IrsBufAccess::kAlpha>;
template <class T>
using IrsBufAlphaWriteAccess = IrsBufAccessT<T, IrsBufAccess::kAlpha | IrsBufAccess::kWrite>;
template <class T>
using IrsBufAlphaUpdateAccess = IrsBufAccessT<T, IrsBufAccess::kAlpha | IrsBufAccess::kWrite | IrsBufAccess::kNoMutate>;

// The pointer of the pixel at position: base + y * rowInc + x * pixelInc
// samples (packed: the row bits first, carried, then the pixel bits).
template <class T>
typename IrsAccessKind<T>::Ptr IrsSampleAt(IgcXY position, typename IrsAccessKind<T>::Ptr base, IgcXY incs) noexcept {
  base += static_cast<std::ptrdiff_t>(position.y) * incs.y;
  base += static_cast<std::ptrdiff_t>(position.x) * incs.x;
  return base;
}
template <class T>
typename IrsAccessKind<T>::ConstPtr IrsSampleAtConst(IgcXY position, typename IrsAccessKind<T>::ConstPtr base,
                                                     IgcXY incs) noexcept {
  base += static_cast<std::ptrdiff_t>(position.y) * incs.y;
  base += static_cast<std::ptrdiff_t>(position.x) * incs.x;
  return base;
}

// The byte pointer of a packed sample pointer, the bit offset dropped.
template <int N>
const uint8_t* IrsBytePointer(IrsBitPtrConst<N> p) noexcept {
  return p.bytePtr();
}

#include "Irs/IrsRas.h"

template <class T, uint8_t Flags>
inline void IrsBufAccessT<T, Flags>::open(const IrsRasConst& view, const IgcRect& rect) {
  const IgcXY offset = view.offset();
  begin(view.buffer(), rect + offset, rect.minXY() + offset);
}

template <class T, uint8_t Flags>
inline void IrsBufAccessT<T, Flags>::openWhole(const IrsRasConst& view) {
  open(view, view.rect());
}
