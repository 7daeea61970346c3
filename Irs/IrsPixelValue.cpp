/*
 * Holds one pixel as a pixel type, colour samples, matte samples and an optional colour space, and
 * does arithmetic on it. Scaling by the matte, hashing and printing switch on the component map or
 * data type at run time and work directly on the sample bytes. Type conversion, colour space
 * conversion and blending instead wrap the value in a one-pixel raster, run the raster operation
 * and read the pixel back. Colour samples of an inverted type are stored inverted, so code that
 * takes or shows plain colours inverts them on the way.
 */
#include "Irs/IrsPixelValue.h"

#include <cmath>
#include <cstring>
#include <ostream>

#include "Igc/IgcDumpable.h"
#include "Igc/IgcException.h"
#include "Irs/IrsArithTables.h"
#include "Irs/IrsBitPtr.h"
#include "Irs/CvxConverter.h"
#include "Irs/IrsBuf_Solid.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;

namespace {

template <Map M>
using Traits = IrsMapTraits<M>;

// Sample k of a block at the map's width (packed samples as unsigned).
template <Map M>
auto get(const IrsSamples& b, int k) {
  // The branch not taken is discarded at compile time, which lets the deduced return type differ
  // from map to map.
  if constexpr (Traits<M>::packed) {
    return static_cast<unsigned>(IrsBitPtrConst<Traits<M>::bits>(b.bytes(), 0)[k]);
  } else {
    typename Traits<M>::Sample v;
    // Copying bytes avoids any alignment or aliasing demand on the sample storage.
    std::memcpy(&v, b.bytes() + k * sizeof(v), sizeof(v));
    return v;
  }
}
// Writes sample k as get reads it. The value is cast without clamping, so callers must pass one
// already in the map's range.
template <Map M, class V>
void put(IrsSamples& b, int k, V v) {
  if constexpr (Traits<M>::packed) {
    IrsBitPtr<Traits<M>::bits>(b.bytes(), 0)[k] = static_cast<int>(v);
  } else {
    const auto s = static_cast<typename Traits<M>::Sample>(v);
    std::memcpy(b.bytes() + k * sizeof(s), &s, sizeof(s));
  }
}

using IrsBufDetail::componentCount;

using IrsBufDetail::dataTypeOf;

// Multiplies (Divide false) or divides the colour samples by their matte
// samples, per map. The map is checked before anything is written.
void scaleByMatte(const IrsPixelType& t, IrsSamples& color, const IrsSamples& matte, bool divide) {
  const int n = componentCount(t);
  const int m = componentCount(t.matteType());
  IrsSwitchMapNoIndAll(t.componentMap(0), [&](auto tag) {
    constexpr Map M = decltype(tag)::value;
    for (int i = 0; i < n; ++i) {
      // A type with fewer matte than colour samples uses matte sample 0 for the components that
      // have none of their own.
      const int ai = i < m ? i : 0;
      if constexpr (M == MapComplex) {
        const IrsComplex c = get<M>(color, i), a = get<M>(matte, ai);
        if (!divide) {
          put<M>(color, i, c * a);
        } else if (a == IrsComplex(0.0, 0.0)) {
          put<M>(color, i, IrsComplex(0.0, 0.0));
        } else {
          // Division multiplies by the conjugate of the matte: (1+2i)/(1+i) has d = 2 and gives
          // 1.5+0.5i.
          const double d = a.real() * a.real() + a.imag() * a.imag();
          put<M>(color, i,
                 IrsComplex((c.real() * a.real() + c.imag() * a.imag()) / d,
                            (c.imag() * a.real() - c.real() * a.imag()) / d));
        }
      } else if constexpr (M == MapFloat || M == MapDouble) {
        const auto c = get<M>(color, i), a = get<M>(matte, ai);
        // A zero matte yields colour 0 here, whereas the Normal1 and Normal16 cases below yield
        // full scale.
        put<M>(color, i, !divide ? a * c : a != 0 ? c / a : 0);
      } else {
        const unsigned c = get<M>(color, i);
        // DS228 types carry a plain 8-bit matte.
        unsigned a;
        if constexpr (M == DS228)
          a = get<Normal8>(matte, ai);
        else
          a = get<M>(matte, ai);
        unsigned r;
        if constexpr (M == Normal1) {
          // On single bits AND is the product, and dividing by a matte of 1 leaves the colour as
          // it is.
          r = !divide ? (c & a) : (a == 0 ? 1u : c);
        } else if constexpr (M == Normal2) {
          // The tables take the matte first and the colour second; division is not symmetric, so
          // the order matters.
          r = !divide ? IrsMulTable2()(a, c) : IrsDivTable2()(a, c);
        } else if constexpr (M == Normal4) {
          r = !divide ? IrsMulTable4()(a, c) : IrsDivTable4()(a, c);
        } else if constexpr (M == Normal8) {
          r = !divide ? IrsMulTable8()(a, c) : IrsDivTable8()(a, c);
        } else if constexpr (M == DS228) {
          r = !divide ? IrsMulTableDS228()(a, c) : IrsDivTableDS228()(a, c);
        } else {  // Normal16
          // Both directions round to nearest. Colour 32768 under matte 32768 multiplies to 16384,
          // and dividing that by 32768 gives 32768 again. The largest product, 65535 * 65535 +
          // 32767, still fits 32 unsigned bits. Any colour not below its matte saturates to 65535,
          // which also keeps a zero matte away from the division.
          r = !divide ? (a * c + 32767u) / 65535u : c < a ? (c * 65535u + a / 2) / a : 65535u;
        }
        put<M>(color, i, r);
      }
    }
  });
}

// Whether the first n samples of a matte block are full scale for the matte
// type's own map (a DS228 type's matte is plain 8-bit: 255, not code 228).
bool isOpaque(const IrsPixelType& t, const IrsSamples& matte) {
  const IrsPixelType mt = t.matteType();
  IrsSamples one;
  one.setOne(mt.componentMap(0));
  return matte.equals(one, dataTypeOf(mt), componentCount(mt));
}

// Brings the value to the requested premultiplied state, doing nothing if it is already there or
// has only a matte. Scaling runs on a copy, and type and colour are assigned last, so an exception
// from the scaling leaves both unchanged and still in agreement. A full-scale matte would not
// change the colour, so then only the type switches.
void premultiplyOrNot(IrsPixelType& type, IrsSamples& color, const IrsSamples& matte, bool premultiply) {
  if (type.isPremultiplied() == premultiply || type.colorGroup() == CG_Matte) return;
  IrsPixelType partner = type;
  partner.togglePremultiplied();
  IrsSamples scaled = color;
  if (!isOpaque(type, matte)) scaleByMatte(type, scaled, matte, !premultiply);
  type = partner;
  color = scaled;
}

// h = h * 131 + the sample, per map; doubles fold as the integer part of
// (sample * 1000 + h), saturated (not a number adds nothing).
uint32_t hashSamples(uint32_t h, Map map, const IrsSamples& b, int n) {
  return IrsSwitchMapNoInd(map, [&](auto tag) {
    constexpr Map M = decltype(tag)::value;
    uint32_t r = h;
    for (int i = 0; i < n; ++i) {
      r *= 131u;
      if constexpr (M == MapDouble) {
        // With h = 2 and a sample of 0.5, r is 262 and v is 762. The limits lie just inside the
        // int64_t range, because casting a double beyond it is undefined.
        const double v = get<M>(b, i) * 1000.0 + static_cast<double>(r);
        int64_t w = 0;
        if (v >= 9.2e18)
          w = INT64_MAX;
        else if (v <= -9.2e18)
          w = INT64_MIN;
        else if (v == v)
          w = static_cast<int64_t>(v);
        else
          w = static_cast<int64_t>(r);
        // Going through uint64_t keeps the low 32 bits, with negative values wrapping in a defined
        // way.
        r = static_cast<uint32_t>(static_cast<uint64_t>(w));
      } else if constexpr (M == MapFloat || M == MapComplex) {
        IgcThrowUnsupported(IgcNewWhere("IrsSwitchMapNoInd", __LINE__), "Unexpected Irs::Map");
      } else {
        r += static_cast<uint32_t>(get<M>(b, i));
      }
    }
    return r;
  });
}

void writeSamples(std::ostream& os, IgcDataTypeId dt, const IrsSamples& b, int n) {
  IrsSwitchDataTypeAll(dt, [&](auto tag) {
    constexpr IgcDataTypeId D = decltype(tag)::value;
    using T = IrsDataTypeTraits<D>;
    for (int i = 0; i < n; ++i) {
      os << " ";
      if constexpr (T::packed) {
        os << static_cast<unsigned>(IrsBitPtrConst<T::bits>(b.bytes(), 0)[i]);
      } else {
        typename T::Sample v;
        std::memcpy(&v, b.bytes() + i * sizeof(v), sizeof(v));
        // Integer samples are widened because an 8-bit one would otherwise be streamed as a
        // character.
        if constexpr (D == IgcDtComplexId)
          os << "(" << v.real() << "," << v.imag() << ")";
        else if constexpr (D == IgcDtFloatId || D == IgcDtDoubleId)
          os << static_cast<double>(v);
        else
          os << static_cast<unsigned>(v);
      }
    }
  });
}

// A one-pixel solid view holding the value.
IrsRas onePixel(const IrsPixelValue& v) { return IrsCreateRasSolid(v, IgcRect(0, 0, 1, 1), 1.0); }

// Converts src's pixels into dst's type over the common rectangle.
void convertView(IrsRas& dst, const IrsRasConst& src) { dst.convert(src); }

}  // namespace

IrsPixelValue::IrsPixelValue(const IrsPixelType& type) : pixelType_(type) {
  // An index has no arithmetic zero: index 0.
  if (!type.isIndexed()) color_.setZero(type.componentMap(0));
  type.setMatteZero(matte_);
}

// Takes the colour as it reads before inversion and stores it inverted if the type asks for that.
// The matte is full scale, so the same samples are right for premultiplied and plain types alike.
IrsPixelValue::IrsPixelValue(const IrsPixelType& type, int c0, int c1, int c2, int c3, int c4) : pixelType_(type) {
  color_.set(dataTypeOf(type), c0, c1, c2, c3, c4);
  type.setMatteOne(matte_);
  if (type.isInverted()) color_.invert(type.componentMap(0));
}

// Expects plain, not inverted, colour samples. They are not scaled by the matte, so for a
// premultiplied type the caller passes colours already multiplied.
void IrsPixelValue::setSamples(const IrsSamples& matte, const IrsSamples& color) {
  matte_ = matte;
  color_ = color;
  if (pixelType_.isInverted()) color_.invert(pixelType_.componentMap(0));
}

void IrsPixelValue::setSamples(const IrsSample& matte, const IrsSamples& color) {
  // Replaces only the first kBytes of the matte storage; whatever lies beyond keeps its earlier
  // content.
  std::memcpy(matte_.bytes(), matte.bytes(), IrsSample::kBytes);
  color_ = color;
  if (pixelType_.isInverted()) color_.invert(pixelType_.componentMap(0));
}

// Compares by pointer, as operator== does, and moves the by-value argument in to spare another
// reference count change.
void IrsPixelValue::setColorSpace(IgcSmartPointer<CvxColorSpace> colorSpace) {
  if (colorSpace.get() != colorSpace_.get()) colorSpace_ = static_cast<IgcSmartPointer<CvxColorSpace>&&>(colorSpace);
}

bool IrsPixelValue::isColorZero() const {
  IrsSamples zero;
  zero.setZero(pixelType_.componentMap(0));
  // Stored colours of an inverted type are inverted, so the zero to compare with must be too. The
  // matte plays no part.
  if (pixelType_.isInverted()) zero.invert(pixelType_.componentMap(0));
  return color_.equals(zero, dataTypeOf(pixelType_), componentCount(pixelType_));
}

// Changes the matte while keeping the underlying colour. A premultiplied colour is divided by the
// old matte and multiplied by the new one: in Normal16, a stored 16384 under matte 32768 becomes
// 32768 when the matte is set to 65535. If the old matte was zero the colour cannot be recovered,
// and the result of dividing by zero is used instead.
void IrsPixelValue::setMatte(int m) {
  IrsSamples fresh;
  fresh.set(dataTypeOf(pixelType_), m, 0, 0, 0, 0);
  if (pixelType_.matteType().numComponents() == 1 && matte_.equals(fresh, dataTypeOf(pixelType_), 1)) return;
  if (pixelType_.isPremultiplied()) {
    // Work on a copy: a refused map leaves the value as it was.
    IrsPixelValue v = *this;
    v.unpremultiply();
    v.matte_ = fresh;
    v.premultiply();
    *this = static_cast<IrsPixelValue&&>(v);
  } else {
    matte_ = fresh;
  }
}

void IrsPixelValue::premultiply() { premultiplyOrNot(pixelType_, color_, matte_, true); }
void IrsPixelValue::unpremultiply() { premultiplyOrNot(pixelType_, color_, matte_, false); }

void IrsPixelValue::invertColor() {
  const Map map = pixelType_.componentMap(0);
  // A premultiplied colour must be inverted without its matte. Taking inversion as the full-scale
  // complement, colour 0.4 under matte 0.5 is stored as 0.2 and has to become 0.6 * 0.5 = 0.3, not
  // 0.8.
  if (pixelType_.isPremultiplied() && pixelType_.colorGroup() != CG_Matte) {
    IrsPixelValue v = *this;
    v.unpremultiply();
    v.color_.invert(map);
    v.premultiply();
    *this = static_cast<IrsPixelValue&&>(v);
  } else {
    color_.invert(map);
  }
}

// A value without a type has nothing to convert and becomes the zero value of the new type.
// Otherwise a blank value of that type is made first, because convertFrom takes its target type
// from the object it is called on.
void IrsPixelValue::convertTo(const IrsPixelType& type) {
  if (pixelType_.id() == NoPixelTypeId) {
    *this = IrsPixelValue(type);
    return;
  }
  if (pixelType_ == type) return;
  IrsPixelValue converted(type);
  converted.convertFrom(*this);
  *this = static_cast<IrsPixelValue&&>(converted);
}

void IrsPixelValue::convertFrom(const IrsPixelValue& src) {
  const IrsRasConst from = onePixel(src);
  IrsRas to = onePixel(*this);
  convertView(to, from);
  *this = to.topLeftPixel();
}

// Uses the plain conversion only if neither colour space nor pixel type differs. Otherwise each
// one-pixel buffer is given its own value's colour space before convertColorSpace runs on the
// pair.
void IrsPixelValue::convertFrom(const IrsPixelValue& src, const IgcSmartPointer<CvxOptions>& options) {
  if (!IrsColorSpacesDiffer(colorSpace_, src.colorSpace_, options) && pixelType_ == src.pixelType_) {
    convertFrom(src);
    return;
  }
  IrsRas from = onePixel(src);
  from.buf()->changeColorSpace(src.colorSpace_);
  IrsRas to = onePixel(*this);
  to.buf()->changeColorSpace(colorSpace_);
  to.convertColorSpace(from, options);
  *this = to.topLeftPixel();
}

// Both operands are converted as copies, so the caller's values stay untouched and either may be
// this very object. The target raster starts out with the current value, and empty rasters stand
// for the two mattes not supplied.
void IrsPixelValue::blendThrough(IrsMatteFunction matte, const IrsPixelValue& a, const IrsPixelValue& b) {
  IrsPixelValue ca = a, cb = b;
  ca.convertTo(pixelType_);
  cb.convertTo(pixelType_);
  IrsRas dst = onePixel(*this);
  const IrsRasConst va = onePixel(ca), vb = onePixel(cb);
  matte(dst, va, IrsRasConst(), IrsRasConst(), vb);
  *this = dst.topLeftPixel();
}

void IrsPixelValue::blendThrough(IrsMatteFunction matte, const IrsPixelValue& a, const IrsPixelValue& m,
                                 const IrsPixelValue& b) {
  IrsPixelValue ca = a, cm = m, cb = b;
  ca.convertTo(pixelType_);
  cb.convertTo(pixelType_);
  // The matte operand becomes a matte-only pixel with the same component map as this value's
  // colour.
  cm.convertTo(IrsPixelType(IrsPixelType(Irs::Matte), pixelType_.componentMap(0)));
  IrsRas dst = onePixel(*this);
  const IrsRasConst va = onePixel(ca), vm = onePixel(cm), vb = onePixel(cb);
  matte(dst, va, vm, IrsRasConst(), vb);
  *this = dst.topLeftPixel();
}

bool IrsPixelValue::operator==(const IrsPixelValue& o) const {
  // Two values without a type are equal whatever else they hold, since there is no type by which
  // to compare samples.
  if (pixelType_.id() == NoPixelTypeId && o.pixelType_.id() == NoPixelTypeId) return true;
  if (pixelType_ != o.pixelType_ || colorSpace_.get() != o.colorSpace_.get()) return false;
  const IgcDataTypeId dt = dataTypeOf(pixelType_);
  return color_.equals(o.color_, dt, componentCount(pixelType_)) &&
         matte_.equals(o.matte_, dt, componentCount(pixelType_.matteType()));
}

// Leaves out the colour space, so values differing only in that share a hash, while equal values
// still agree. MapFloat and MapComplex values throw. The result is never 0.
uint32_t IrsPixelValue::hash() const {
  uint32_t h = static_cast<uint32_t>(pixelType_.id());
  if (pixelType_.id() != NoPixelTypeId) {
    const Map map = pixelType_.componentMap(0);
    h = hashSamples(h, map, color_, componentCount(pixelType_));
    h = hashSamples(h, map, matte_, componentCount(pixelType_.matteType()));
  }
  return h == 0 ? 1234567u : h;
}

std::ostream& operator<<(std::ostream& os, const IrsPixelValue& v) {
  const IrsPixelType& t = v.pixelType();
  os << t;
  if (v.colorSpace()) os << " " << v.colorSpace()->name();
  if (t.id() == NoPixelTypeId) return os;
  IrsSamples color = v.colorSamples();
  // Undoes the stored inversion on a copy, so the printed numbers match those given to the
  // constructor.
  if (t.isInverted()) color.invert(t.componentMap(0));
  const IgcDataTypeId dt = dataTypeOf(t);
  writeSamples(os, dt, color, componentCount(t));
  writeSamples(os, dt, v.matteSamples(), componentCount(t.matteType()));
  return os;
}

void IgcDumpPixelValue(IrsPixelValue value, std::ostream& os, const IgcDumpContext& context) {
  IgcDumpPrefix(os, context);
  os << value << "\n";
  os.flush();
}

// Reads at the rectangle's own corner, which need not be (0, 0).
IrsPixelValue IrsRasConst::topLeftPixel() const { return pixelAt(IgcPos(rect_.x0, rect_.y0)); }

// These constants are constructed at run time during static initialisation, so initialisers in
// other source files must not rely on them being ready. Their mattes are full scale.
const IrsPixelValue IrsColorWhite(RGB, 255, 255, 255, 0, 0);
const IrsPixelValue IrsColorLightGray(RGB, 192, 192, 192, 0, 0);
const IrsPixelValue IrsColorLightGrey(RGB, 192, 192, 192, 0, 0);
const IrsPixelValue IrsColorGray(RGB, 127, 127, 127, 0, 0);
const IrsPixelValue IrsColorGrey(RGB, 127, 127, 127, 0, 0);
const IrsPixelValue IrsColorDarkGray(RGB, 63, 63, 63, 0, 0);
const IrsPixelValue IrsColorDarkGrey(RGB, 63, 63, 63, 0, 0);
const IrsPixelValue IrsColorBlack(RGB, 0, 0, 0, 0, 0);
const IrsPixelValue IrsColorRed(RGB, 255, 0, 0, 0, 0);
const IrsPixelValue IrsColorGreen(RGB, 0, 255, 0, 0, 0);
const IrsPixelValue IrsColorBlue(RGB, 0, 0, 255, 0, 0);
const IrsPixelValue IrsColorCyan(RGB, 0, 255, 255, 0, 0);
const IrsPixelValue IrsColorMagenta(RGB, 255, 0, 255, 0, 0);
const IrsPixelValue IrsColorPurple(RGB, 64, 0, 64, 0, 0);
const IrsPixelValue IrsColorYellow(RGB, 255, 255, 0, 0, 0);
// Uses the one-argument constructor, so its matte is zero, unlike that of IrsColorBlack.
const IrsPixelValue IrsDefaultPixelValue{IrsPixelType(RGB)};
