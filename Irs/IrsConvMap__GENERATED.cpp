// Map converters (one template instantiated for the 42 ordered pairs of
// distinct maps among Normal1, Normal2, Normal4, Normal8, Normal16, DS228 and
// MapDouble), the component reorders, their choosers and the unpadded-type
// table.

#include <array>
#include <cmath>
#include <cstring>

#include "Igc/IgcException.h"
#include "Irs/IrsArithTables.h"
#include "Irs/IrsConvRow.h"
#include "Irs/IrsConvSteps.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;
namespace R = IrsConvRow;

namespace {

// Sources read through the depth tables, except into Normal1.
template <Map D, Map S>
inline constexpr bool kUsesLut = (S == Normal2 || S == Normal4 || S == Normal8 || S == DS228) && D != Normal1&& D != S;

// One sample of map S converted to map D, for the pairs that do not read a
// depth table: 1-bit and 16-bit sources, doubles, and anything into Normal1.
template <Map D, Map S>
inline R::V<D> convertSample(R::V<S> v) noexcept {
  // Pairs read through a depth table must never get here; mapConvert branches on the same
  // kUsesLut, so a mismatch fails at compile time.
  static_assert(!kUsesLut<D, S>);
  constexpr bool dInt = D != DS228 && D != MapDouble;
  constexpr bool sInt = S != DS228 && S != MapDouble;
  // Integer to integer. Depth-table sources are excluded, so the widening case only sees Normal1:
  // a 1 becomes the full scale of D, for example 15 for Normal4.
  if constexpr (dInt && sInt) {
    constexpr unsigned FD = R::full<D>(), FS = R::full<S>();
    if constexpr (FD > FS) {
      return v * (FD / FS);
    } else if constexpr (D == Normal1) {
      // Keeps the top bit, which splits the range at half: a Normal8 sample of 127 gives 0 and 128
      // gives 1.
      return v >> (R::Tr<S>::bits - 1);
    } else {
      static_assert(S == Normal16);
      // (v + 65535 / FD / 2) / (65535 / FD)
      constexpr unsigned q = 65535u / FD;
      // Division rounded to nearest. For Normal8 q is 257, so 128 gives 256 / 257 = 0, 129 gives 1
      // and 65535 gives 255.
      return (v + q / 2) / q;
    }
  } else if constexpr (sInt && D == DS228) {
    if constexpr (S == Normal1) {
      return v == 1 ? 228u : 28u;
    } else {
      static_assert(S == Normal16);
      // Spreads 0..65535 over the 200 codes above 28 with rounding: 0 gives 28 and 65535 gives 200
      // + 28 = 228. The product stays far below the unsigned limit.
      return (200u * v + 32767u) / 65535u + 28u;
    }
  } else if constexpr (sInt && D == MapDouble) {
    if constexpr (S == Normal1)
      return v == 1 ? 1.0 : 0.0;
    else
      return R::unit<S>(v);
  } else if constexpr (S == DS228) {
    static_assert(D == Normal1);
    // Code 128 is the unit value (128 - 28) * 0.005 = 0.5, so the top bit is the same half-way
    // split as for the other maps.
    return v >> 7;
  } else if constexpr (S == MapDouble && dInt) {
    if constexpr (D == Normal1) {
      return v >= 0.5 ? 1u : 0u;
    } else {
      constexpr unsigned F = R::full<D>();
      // The v != v test catches NaN. Both range checks must come before the cast, because casting
      // an out-of-range double to unsigned is undefined.
      if (v < 0 || v != v) return 0u;
      if (v > 1) return F;
      return static_cast<unsigned>(v * F + 0.5);
    }
  } else {
    static_assert(S == MapDouble && D == DS228);
    // Written as a negated comparison so that NaN also gives 0. Codes 0 to 27 hold values below
    // zero: -0.14 is code 0, 0 is code 28 and 1 is code 228.
    if (!(v > -0.14)) return 0u;
    if (v >= 1.135) return 255u;
    return static_cast<unsigned>((v + 0.14) * 200 + 0.5);
  }
}

template <Map D, Map S>
void mapConvert(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor&, int count,
                const IrsConvStep& step) {
  const int n = step.components;
  // A step with no components or more than six leaves the destination row as it was.
  if (n < 1 || n > 6) return;
  auto d = R::at<D>(dst);
  auto s = R::at<S>(src);
  const std::ptrdiff_t pd = dst.pixelStep, ps = src.pixelStep;
  if constexpr (kUsesLut<D, S>) {
    // The table is fetched once per row and indexed directly by the source sample.
    const auto* lut = IrsSampleLut<S, D>::ensure();
    if constexpr (!R::kPacked<D> && !R::kPacked<S>) {
      // With both pixel steps equal to the component count there are no gaps, so the row is one
      // flat run: 100 pixels of 3 components become 300 samples.
      if (pd == n && ps == n) {
        const std::ptrdiff_t total = static_cast<std::ptrdiff_t>(count) * n;
        for (std::ptrdiff_t i = 0; i < total; ++i) d[i] = static_cast<typename R::Tr<D>::Sample>(lut[s[i]]);
        return;
      }
    }
    // Only n samples of each pixel are stored, so any others within the destination's pixel step
    // keep their values. A source step of 0 reads the same pixel again for each count.
    for (int i = 0; i < count; ++i) {
      for (int k = n - 1; k >= 0; --k) R::put<D>(d, k, static_cast<R::V<D>>(lut[R::get<S>(s, k)]));
      R::advance(d, pd);
      R::advance(s, ps);
    }
  } else {
    if constexpr (!R::kPacked<D> && !R::kPacked<S>) {
      if (pd == n && ps == n) {
        const std::ptrdiff_t total = static_cast<std::ptrdiff_t>(count) * n;
        for (std::ptrdiff_t i = 0; i < total; ++i)
          d[i] = static_cast<typename R::Tr<D>::Sample>(convertSample<D, S>(s[i]));
        return;
      }
    }
    for (int i = 0; i < count; ++i) {
      for (int k = n - 1; k >= 0; --k) R::put<D>(d, k, convertSample<D, S>(R::get<S>(s, k)));
      R::advance(d, pd);
      R::advance(s, ps);
    }
  }
}

// The order only decides which template index stands for which map. Table cells are addressed by
// the enumerators' own values, so makeTable needs those to be below 9.
constexpr Map kSeven[] = {Normal1, Normal2, Normal4, Normal8, Normal16, DS228, MapDouble};

// The null entry for equal maps is what makes IrsFindMapConverter throw when asked for a
// conversion that is none.
template <Map D, Map S>
constexpr IrsConvStepFn entry() {
  if constexpr (D == S)
    return nullptr;
  else
    return &mapConvert<D, S>;
}

template <std::size_t... I>
constexpr std::array<IrsConvStepFn, 81> makeTable(std::index_sequence<I...>) {
  std::array<IrsConvStepFn, 81> t{};
  ((t[kSeven[I / 7] * 9 + kSeven[I % 7]] = entry<kSeven[I / 7], kSeven[I % 7]>()), ...);
  return t;
}

constexpr std::array<IrsConvStepFn, 81> kConverters = makeTable(std::make_index_sequence<49>{});

// Runs f(tag) for the working map of a reorder step.
template <class F>
void perMap(Map m, F&& f) {
  IrsSwitchMapNoInd(m, std::forward<F>(f));
}

template <Map M>
void swap3(const IrsConvCursor& dst, const IrsConvCursor& src, int count) {
  auto d = R::at<M>(dst);
  auto s = R::at<M>(src);
  const std::ptrdiff_t pd = dst.pixelStep, ps = src.pixelStep;
  if constexpr (M == Normal8 || M == DS228) {
    if (pd == 3 && ps == 3) {
      // In place only the outer samples move; the middle one is already where it belongs.
      if (d == s) {
        for (int i = 0; i < count; ++i, d += 3) {
          const uint8_t t = d[0];
          d[0] = d[2];
          d[2] = t;
        }
      } else {
        for (int i = 0; i < count; ++i, d += 3, s += 3) {
          const uint8_t a = s[0], b = s[1], c = s[2];
          d[0] = c;
          d[1] = b;
          d[2] = a;
        }
      }
      return;
    }
  }
  // All three samples are loaded before the first store, so source and destination may be the same
  // row.
  for (int i = 0; i < count; ++i) {
    const auto a = R::get<M>(s, 0), b = R::get<M>(s, 1), c = R::get<M>(s, 2);
    R::put<M>(d, 0, c);
    R::put<M>(d, 1, b);
    R::put<M>(d, 2, a);
    R::advance(d, pd);
    R::advance(s, ps);
  }
}

// Exchanges samples 0 and 2 and keeps 1 and 3. Running it twice restores the pixel, which is why
// choose() can use one function for both directions.
template <Map M>
void swap4(const IrsConvCursor& dst, const IrsConvCursor& src, int count) {
  auto d = R::at<M>(dst);
  auto s = R::at<M>(src);
  for (int i = 0; i < count; ++i) {
    const auto a = R::get<M>(s, 0), b = R::get<M>(s, 1), c = R::get<M>(s, 2), k = R::get<M>(s, 3);
    R::put<M>(d, 0, c);
    R::put<M>(d, 1, b);
    R::put<M>(d, 2, a);
    R::put<M>(d, 3, k);
    R::advance(d, dst.pixelStep);
    R::advance(s, src.pixelStep);
  }
}

// Writes the single sample at index Ink of four and the map's zero elsewhere, which for DS228 is
// code 28. It can run in place only if both cursors step alike: with a source step of 1, pixel 0
// would overwrite the samples of pixels 1 to 3.
template <Map M, int Ink>
void expand(const IrsConvCursor& dst, const IrsConvCursor& src, int count) {
  auto d = R::at<M>(dst);
  auto s = R::at<M>(src);
  for (int i = 0; i < count; ++i) {
    const auto v = R::get<M>(s, 0);
    for (int k = 3; k >= 0; --k) R::put<M>(d, k, k == Ink ? v : R::zero<M>());
    R::advance(d, dst.pixelStep);
    R::advance(s, src.pixelStep);
  }
}

// The counterpart of expand: sample Ink of each pixel is moved to position 0 and the others are
// dropped.
template <Map M, int Ink>
void extract(const IrsConvCursor& dst, const IrsConvCursor& src, int count) {
  auto d = R::at<M>(dst);
  auto s = R::at<M>(src);
  for (int i = 0; i < count; ++i) {
    R::put<M>(d, 0, R::get<M>(s, Ink));
    R::advance(d, dst.pixelStep);
    R::advance(s, src.pixelStep);
  }
}

}  // namespace

IrsConvStepFn IrsFindMapConverter(Map dst, Map src) {
  // Going through unsigned turns a negative enumerator into a large number, so the one test
  // against 9 covers both ends.
  const unsigned d = static_cast<unsigned>(dst), s = static_cast<unsigned>(src);
  IrsConvStepFn f = d < 9 && s < 9 ? kConverters[d * 9 + s] : nullptr;
  if (!f) IgcThrowLogicError(IgcNewWhere("IrsConvMap__GENERATED", __LINE__), "No Map Function Found");
  return f;
}

// Types that differ only in where the pad sits share one result. The steps can ignore padding
// because the row cursors in IrsRas::convert skip a leading pad and step over a trailing one.
PixelTypeId IrsUnpaddedType(int t) {
  switch (t) {
    case xRGB:
      return RGB;
    case xRGBU:
      return RGBU;
    case xBGR:
    case BGRx:
      return BGR;
    case xBGRU:
    case BGRxU:
      return BGRU;
    default:
      return static_cast<PixelTypeId>(t);
  }
}

#define IRS_REORDER(Name, call)                                                                  \
  void Name(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor&, int count, \
            const IrsConvStep& step) {                                                           \
    perMap(step.map, [&](auto tag) { call<decltype(tag)::value>(dst, src, count); });            \
  }
// As above, with the ink's position in the four-component pixel fixed at compile time.
#define IRS_REORDER_INK(Name, fn, ink)                                                           \
  void Name(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor&, int count, \
            const IrsConvStep& step) {                                                           \
    perMap(step.map, [&](auto tag) { fn<decltype(tag)::value, ink>(dst, src, count); });         \
  }
IRS_REORDER(IrsSwapRB, swap3)
IRS_REORDER(IrsSwapYC, swap4)
IRS_REORDER_INK(IrsExpandC, expand, 0)
IRS_REORDER_INK(IrsExpandM, expand, 1)
IRS_REORDER_INK(IrsExpandY, expand, 2)
IRS_REORDER_INK(IrsExpandK, expand, 3)
IRS_REORDER_INK(IrsExtractC, extract, 0)
IRS_REORDER_INK(IrsExtractM, extract, 1)
IRS_REORDER_INK(IrsExtractY, extract, 2)
IRS_REORDER_INK(IrsExtractK, extract, 3)
#undef IRS_REORDER
#undef IRS_REORDER_INK

namespace {

// Returns the reorder step, or null when none is needed, and stores the type that the colour steps
// work on: BGR gives IrsSwapRB and RGB.
IrsConvStepFn choose(IrsPixelType type, IrsPixelType* stored, bool source) {
  const IrsPixelType b = type.canonicalType();
  IrsConvStepFn f = nullptr;
  IrsPixelType t = b;
  switch (b.id()) {
    case BGR:
      f = IrsSwapRB;
      t = RGB;
      break;
    case BGR16:
      f = IrsSwapRB;
      t = RGB16;
      break;
    case YMCK228:
      f = IrsSwapYC;
      break;
    case COnly:
      // The direction matters here: a source is widened from one ink to four before the colour
      // steps, a destination is narrowed from four to one after them.
      f = source ? IrsExpandC : IrsExtractC;
      t = CMYK;
      break;
    case MOnly:
      f = source ? IrsExpandM : IrsExtractM;
      t = CMYK;
      break;
    case YOnly:
      f = source ? IrsExpandY : IrsExtractY;
      t = CMYK;
      break;
    case KOnly:
      f = source ? IrsExpandK : IrsExtractK;
      t = CMYK;
      break;
    default:
      break;
  }
  // The types named in the cases do not follow the caller's premultiplication, so it is carried
  // over here.
  if (t.isPremultiplied() != type.isPremultiplied()) t.togglePremultiplied();
  *stored = t;
  return f;
}

}  // namespace

// The source flag only changes the result for the single-ink types; the swaps are their own
// inverse.
IrsConvStepFn IrsSelectSourceNormaliser(IrsPixelType type, IrsPixelType* stored) { return choose(type, stored, true); }
IrsConvStepFn IrsSelectDestDenormaliser(IrsPixelType type, IrsPixelType* stored) { return choose(type, stored, false); }
