// Colour-space transforms between RGB, CMYK and both mono polarities (with
// black generation and under-colour removal), the inversion, matte-count,
// three-to-one matte and copy steps, and their selectors.

#include <algorithm>
#include <cmath>

#include "Igc/IgcException.h"
#include "Irs/IrsArithTables.h"
#include "Irs/IrsConvRow.h"
#include "Irs/IrsConvSteps.h"
#include "Irs/IrsInvMulTable8.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;
namespace R = IrsConvRow;

// Rounds to the nearest of the levels 0 to 3: 0.5 gives 0.5 * 3 + 0.5 = 2. The negated test also
// sends NaN to 0, so the cast only sees values strictly between 0 and 1.
int IrsDoubleTo2Bits(double x) noexcept {
  if (!(x > 0)) return 0;
  if (x >= 1) return 3;
  return static_cast<int>(x * 3 + 0.5);
}

// Same scheme for 0 to 255: 0.5 gives 127.5 + 0.5 = 128, and NaN gives 0. The double branch of
// rgbToCmyk relies on this clamp to stay inside the black curve's range.
int IrsDoubleToByte(double x) noexcept {
  if (!(x > 0)) return 0;
  if (x >= 1) return 255;
  return static_cast<int>(x * 255 + 0.5);
}

namespace {

// The black curve at e (0..255).
inline unsigned blackCurve(unsigned e) noexcept {
  // The top two bits of e pick one of four segments that join without a jump: 63 gives 1, 64 gives
  // 2, 127 gives 31, 128 gives 32, 191 gives 95, 192 gives 96 and 255 gives 255. Above 255 the
  // last segment would run past full black, so wider samples must be scaled down first.
  switch (e >> 6) {
    case 0:
      return e >> 5;
    case 1:
      return ((30 * e - 1920) >> 6) + 2;
    case 2:
      return e - 96;
    default:
      return (159 * e - 30528) / 63 + 96;
  }
}

// The common pixel loop: op(d, s, m) for each pixel, then every cursor
// moves by its own pixel step.
template <Map D, Map S, Map A, class Op>
inline void eachPixel(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor& matte, int count,
                      Op&& op) {
  // The steps are taken from the cursors, so rows with gaps between pixels work, and a step of 0
  // reads one pixel again for the whole row. The lambdas below take d, s and m by value; moving
  // the cursors is left to this loop.
  auto d = R::at<D>(dst);
  auto s = R::at<S>(src);
  auto m = R::at<A>(matte);
  for (int i = 0; i < count; ++i) {
    op(d, s, m);
    R::advance(d, dst.pixelStep);
    R::advance(s, src.pixelStep);
    R::advance(m, matte.pixelStep);
  }
}

// The map of the matte row for a working map.
template <Map M>
inline constexpr Map kMatteMap = M == DS228 ? Normal8 : M;

template <class F>
void perMap(const IrsConvStep& step, F&& f) {
  // Turns the run-time map into a compile-time tag once per call, so the pixel loops carry no test
  // of the map.
  IrsSwitchMapNoInd(step.map, std::forward<F>(f));
}

// ---- RGB to CMYK ----

template <Map M>
void rgbToCmyk(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor& mt, int count) {
  using V = R::V<M>;
  eachPixel<M, M, M>(dst, src, mt, count, [](auto d, auto s, auto) {
    const V r = R::get<M>(s, 0), g = R::get<M>(s, 1), b = R::get<M>(s, 2);
    if constexpr (M == Normal16) {
      // The complements are ink amounts, and their minimum l is the grey part shared by all three
      // inks. Only this part feeds black generation.
      const unsigned c = 65535 - r, m = 65535 - g, y = 65535 - b;
      const unsigned l = std::min({c, m, y});
      // With no shared ink the curve gives 0 and nothing is removed, so this exit only saves work.
      if (l == 0) {
        R::put<M>(d, 0, c), R::put<M>(d, 1, m), R::put<M>(d, 2, y), R::put<M>(d, 3, 0u);
        return;
      }
      // 65535 is 255 * 257, so dividing by 257 brings l into the curve's 0 to 255 and multiplying
      // by 257 restores the scale. Black from RGB 0, 0, 0 has l = 65535 and k = 65535, and each
      // ink keeps 65535 - 32767 = 32768.
      const unsigned k = blackCurve(l / 257) * 257;
      R::put<M>(d, 0, c - (l >> 1)), R::put<M>(d, 1, m - (l >> 1)), R::put<M>(d, 2, y - (l >> 1));
      R::put<M>(d, 3, k);
    } else if constexpr (M == MapDouble) {
      const double c = 1 - r, m = 1 - g, y = 1 - b;
      const double l = std::min({c, m, y});
      // The negated test also catches a negative or NaN minimum, which must not reach the removal
      // step; the inks then pass unchanged with k = 0.
      if (!(l > 0)) {
        R::put<M>(d, 0, c), R::put<M>(d, 1, m), R::put<M>(d, 2, y), R::put<M>(d, 3, 0.0);
        return;
      }
      // The 8-bit curve at the nearest 8-bit minimum; half the minimum removed.
      const double k = blackCurve(static_cast<unsigned>(IrsDoubleToByte(l))) * 0.00392156862745098;
      // For l = 0.5 the byte is 128, the curve gives 32 and k is about 0.125, while each ink loses
      // 0.25. The removal uses l itself, so only k is limited to 8-bit steps.
      const double h = l * 0.5;
      R::put<M>(d, 0, c - h), R::put<M>(d, 1, m - h), R::put<M>(d, 2, y - h), R::put<M>(d, 3, k);
    } else if constexpr (M == DS228) {
      // The curve works on 8-bit ink amounts: codes go to Normal8 and back.
      const uint8_t* toN8 = IrsSampleLut<DS228, Normal8>::ensure();
      const uint8_t* toDS = IrsSampleLut<Normal8, DS228>::ensure();
      uint8_t c = toN8[R::complement<M>(r)], m = toN8[R::complement<M>(g)], y = toN8[R::complement<M>(b)], k = 0;
      IrsBlackGeneration(c, m, y, k, 1);
      R::put<M>(d, 0, toDS[c]), R::put<M>(d, 1, toDS[m]), R::put<M>(d, 2, toDS[y]), R::put<M>(d, 3, toDS[k]);
    } else {
      uint8_t c = static_cast<uint8_t>(R::full<M>() - r), m = static_cast<uint8_t>(R::full<M>() - g),
              y = static_cast<uint8_t>(R::full<M>() - b), k = 0;
      IrsBlackGeneration(c, m, y, k, 1);
      R::put<M>(d, 0, c), R::put<M>(d, 1, m), R::put<M>(d, 2, y), R::put<M>(d, 3, k);
    }
  });
}

// ---- CMYK to RGB ----

// One channel: ink x with black k.
template <Map M>
struct InkBlack {
  IrsMulTable2 t2;
  IrsMulTable4 t4;
  // Set for Normal8 alone and null for the other maps; the packed loop in cmykToRgb reads it
  // directly.
  const uint8_t* x8 = nullptr;
  const uint8_t* p228 = nullptr;
  InkBlack() {
    if constexpr (M == Normal8) x8 = IrsInvMulTable8().table();
    if constexpr (M == DS228) p228 = IrsProdTableDS228().table();
  }
  // Computes (1 - x) * (1 - k), the light left by the ink times that left by black. The Normal8
  // table is indexed by the ink amounts themselves, while the other tables get complements. In
  // Normal16 the largest product plus 32767 is 4294868992, which still fits in 32 unsigned bits;
  // adding 32767 rounds to nearest.
  R::V<M> operator()(R::V<M> x, R::V<M> k) const noexcept {
    if constexpr (M == Normal1)
      return x == 0 && k == 0 ? 1u : 0u;
    else if constexpr (M == Normal2)
      return t2(3 - x, 3 - k);
    else if constexpr (M == Normal4)
      return t4(15 - x, 15 - k);
    else if constexpr (M == Normal8)
      return x8[x * 256 + k];
    else if constexpr (M == Normal16)
      return ((65535u - x) * (65535u - k) + 32767u) / 65535u;
    else if constexpr (M == DS228)
      return p228[R::complement<M>(x) * 256 + R::complement<M>(k)];
    else
      return (1 - k) * (1 - x);
  }
};

template <Map M>
void cmykToRgb(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor& mt, int count) {
  const InkBlack<M> f;
  if constexpr (M == Normal8) {
    // Tightly packed rows skip the cursor calls but use the same table, so the results match the
    // general loop below.
    if (src.pixelStep == 4 && dst.pixelStep == 3) {
      const uint8_t* s = src.samples;
      uint8_t* d = dst.samples;
      const uint8_t* x = f.x8;
      for (int i = 0; i < count; ++i, s += 4, d += 3) {
        // All four inks are read before the three writes. With both rows starting at one address,
        // pixel i writes up to byte 3i + 2 and the next read starts at 4i + 4, so converting in
        // place never overwrites unread source.
        const unsigned k = s[3];
        const uint8_t r = x[s[0] * 256 + k], g = x[s[1] * 256 + k], b = x[s[2] * 256 + k];
        d[0] = r, d[1] = g, d[2] = b;
      }
      return;
    }
  }
  eachPixel<M, M, M>(dst, src, mt, count, [&f](auto d, auto s, auto) {
    const auto c = R::get<M>(s, 0), m = R::get<M>(s, 1), y = R::get<M>(s, 2), k = R::get<M>(s, 3);
    R::put<M>(d, 0, f(c, k)), R::put<M>(d, 1, f(m, k)), R::put<M>(d, 2, f(y, k));
  });
}

// ---- mono to RGB and CMYK ----

enum class Grey { Same, Complement, MatteMinus };

template <Map M, Grey G>
void monoToRgb(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor& mt, int count) {
  // One grey value goes to all three channels. G settles the polarity at compile time; the
  // MatteMinus form subtracts from the matte sample instead of from full scale, and this is the
  // only form that reads the matte.
  eachPixel<M, M, kMatteMap<M>>(dst, src, mt, count, [](auto d, auto s, auto a) {
    R::V<M> v = R::get<M>(s, 0);
    if constexpr (G == Grey::Complement) v = R::complement<M>(v);
    if constexpr (G == Grey::MatteMinus) v = R::matteMinus<M>(static_cast<R::V<M>>(R::get<kMatteMap<M>>(a, 0)), v);
    R::put<M>(d, 0, v), R::put<M>(d, 1, v), R::put<M>(d, 2, v);
  });
}

template <Map M, Grey G>
void monoToCmyk(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor& mt, int count) {
  eachPixel<M, M, kMatteMap<M>>(dst, src, mt, count, [](auto d, auto s, auto a) {
    R::V<M> v = R::get<M>(s, 0);
    if constexpr (G == Grey::Complement) v = R::complement<M>(v);
    if constexpr (G == Grey::MatteMinus) v = R::matteMinus<M>(static_cast<R::V<M>>(R::get<kMatteMap<M>>(a, 0)), v);
    // The whole tone is carried by black and the colour inks are zeroed. The black channel is an
    // ink amount, so here the additive source needs the complement and the inverted one is taken
    // as it is, the reverse of monoToRgb.
    R::put<M>(d, 3, v);
    R::put<M>(d, 0, R::zero<M>()), R::put<M>(d, 1, R::zero<M>()), R::put<M>(d, 2, R::zero<M>());
  });
}

// ---- RGB to mono ----

template <Map M>
inline R::V<M> rgbGrey(R::V<M> r, R::V<M> g, R::V<M> b) noexcept {
  // Weights of 2, 4 and 1 sevenths. The integer form truncates: 200, 100, 50 gives (400 + 400 +
  // 50) / 7 = 121. Equal channels come back unchanged, since 7 * v / 7 is exact.
  if constexpr (M == MapDouble)
    return ((4 * g + 2 * r) + b) * 0.14285714285714285;
  else
    return (2 * r + 4 * g + b) / 7;
}

template <Map M, Grey G>
void rgbToMono(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor& mt, int count) {
  eachPixel<M, M, kMatteMap<M>>(dst, src, mt, count, [](auto d, auto s, auto a) {
    // The grey is formed and truncated first and the polarity applied afterwards, so in Normal8 a
    // grey of 121 becomes 134 in the complement form.
    R::V<M> v = rgbGrey<M>(R::get<M>(s, 0), R::get<M>(s, 1), R::get<M>(s, 2));
    if constexpr (G == Grey::Complement) v = R::complement<M>(v);
    if constexpr (G == Grey::MatteMinus) v = R::matteMinus<M>(static_cast<R::V<M>>(R::get<kMatteMap<M>>(a, 0)), v);
    R::put<M>(d, 0, v);
  });
}

// ---- CMYK to mono ----

template <Map M>
inline double inkSum(double c, double m, double y) noexcept {
  // The weights add up to 6.5536, and 0.152587890625 is 1 / 6.5536. After that factor in cmykToBw
  // they act as about 0.30, 0.59 and 0.11, so full ink in all three channels comes to full scale.
  constexpr double wc = 1.9661, wm = 3.8666, wy = 0.7209;
  // The order of the terms is part of the result: floating-point sums may differ in the last bit
  // with the order, and the truncation in cmykToBw can turn that into a whole level. Keep each
  // order as it is.
  if constexpr (M == Normal1)
    return wc * c + wy * y + wm * m;
  else if constexpr (M == Normal2)
    return wm * m + wy * y + wc * c;
  else if constexpr (M == Normal4)
    return wc * c + wm * m + wy * y;
  else
    return wy * y + wm * m + wc * c;
}

template <Map M>
void cmykToBw(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor& mt, int count) {
  const InkBlack<M> f;
  eachPixel<M, M, M>(dst, src, mt, count, [&](auto d, auto s, auto) {
    const auto c = R::get<M>(s, 0), m = R::get<M>(s, 1), y = R::get<M>(s, 2), k = R::get<M>(s, 3);
    const double S = inkSum<M>(c, m, y);
    if constexpr (M == MapDouble) {
      R::put<M>(d, 0, (1 - S * 0.152587890625) * (1 - k));
    } else {
      // The cast truncates: in Normal8 cyan 255 alone gives about 76.5 and so g = 76.
      const unsigned g = static_cast<unsigned>(S * 0.152587890625);
      // Normal8 divides directly and truncates rather than going through the table in InkBlack.
      // With g = 76 and k = 51 this is 179 * 204 / 255 = 143.
      if constexpr (M == Normal8)
        R::put<M>(d, 0, (255 - g) * (255 - k) / 255);
      else
        R::put<M>(d, 0, f(g, k));
    }
  });
}

template <Map M>
void cmykToWb(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor& mt, int count) {
  const InkBlack<M> f;
  eachPixel<M, M, M>(dst, src, mt, count, [&](auto d, auto s, auto) {
    const auto c = R::get<M>(s, 0), m = R::get<M>(s, 1), y = R::get<M>(s, 2), k = R::get<M>(s, 3);
    if constexpr (M == MapDouble) {
      // The inks are averaged with equal weights here, unlike in cmykToBw, so the two results are
      // not complements. Full cyan without black gives 0.7 there and 0.333 here, not 0.3.
      R::put<M>(d, 0, 1 - (1 - (y + m + c) * 0.3333333333333333) * (1 - k));
    } else if constexpr (M == Normal1) {
      // This equals the truncated average followed by black: (c + m + y) / 3 is 1 only when all
      // three bits are set.
      R::put<M>(d, 0, (c == 1 && m == 1 && y == 1) || k == 1 ? 1u : 0u);
    } else {
      // The division truncates, so inks 255, 0, 0 average to 85. The table or formula in f then
      // yields remaining light, which is complemented back to an ink amount.
      const unsigned avg = (c + m + y) / 3;
      if constexpr (M == DS228)
        R::put<M>(d, 0, R::complement<M>(f(avg, k)));
      else
        R::put<M>(d, 0, R::full<M>() - f(avg, k));
    }
  });
}

}  // namespace

// Changes the inks in place and overwrites k. With divisor 1, inks 200, 150, 100 have b = 100 and
// h = 50; the curve gives (1080 >> 6) + 2 = 18, leaving 150, 100, 50 and k = 18. The divisor must
// not be 0.
void IrsBlackGeneration(uint8_t& c, uint8_t& m, uint8_t& y, uint8_t& k, unsigned divisor) {
  const unsigned b = std::min({c, m, y});
  if (b == 0) {
    k = 0;
    return;
  }
  // Half of the smallest ink can never exceed any of the three, so the subtractions below do not
  // go under 0.
  const unsigned h = b >> 1;
  // The divisor scales the minimum down for the curve and the result back up, so both steps must
  // use the same value.
  const unsigned e = (b / divisor) & 0xffu;
  k = static_cast<uint8_t>(blackCurve(e) * divisor);
  c = static_cast<uint8_t>(c - h);
  m = static_cast<uint8_t>(m - h);
  y = static_cast<uint8_t>(y - h);
}

// The call argument may name M because it is expanded inside the lambda that defines it. Template
// arguments containing a comma need the extra parentheses, or the preprocessor would split them
// into two macro arguments.
#define IRS_SPACE_STEP(Name, call)                                                                     \
  void Name(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor& matte, int count, \
            const IrsConvStep& step) {                                                                 \
    perMap(step, [&](auto tag) {                                                                       \
      constexpr Map M = decltype(tag)::value;                                                          \
      call(dst, src, matte, count);                                                                    \
    });                                                                                                \
  }
// Bw names serve additive mono and Wb names the inverted kind, as the selector below pairs them.
// The Premul forms are those that subtract from the matte.
IRS_SPACE_STEP(IrsRgbToCmyk, rgbToCmyk<M>)
IRS_SPACE_STEP(IrsCmykToRgb, cmykToRgb<M>)
IRS_SPACE_STEP(IrsBwToRgb, (monoToRgb<M, Grey::Same>))
IRS_SPACE_STEP(IrsWbToRgb, (monoToRgb<M, Grey::Complement>))
IRS_SPACE_STEP(IrsWbToRgbPremul, (monoToRgb<M, Grey::MatteMinus>))
IRS_SPACE_STEP(IrsBwToCmyk, (monoToCmyk<M, Grey::Complement>))
IRS_SPACE_STEP(IrsBwToCmykPremul, (monoToCmyk<M, Grey::MatteMinus>))
IRS_SPACE_STEP(IrsWbToCmyk, (monoToCmyk<M, Grey::Same>))
IRS_SPACE_STEP(IrsRgbToBw, (rgbToMono<M, Grey::Same>))
IRS_SPACE_STEP(IrsRgbToWb, (rgbToMono<M, Grey::Complement>))
IRS_SPACE_STEP(IrsRgbToWbPremul, (rgbToMono<M, Grey::MatteMinus>))
IRS_SPACE_STEP(IrsCmykToBw, cmykToBw<M>)
IRS_SPACE_STEP(IrsCmykToWb, cmykToWb<M>)

IrsConvStepFn IrsSelectSpaceTransform(IrsPixelType dst, IrsPixelType src, Map, bool alphaAware, bool* needsMatte) {
  // The unnamed map has no part in the choice, since each step reads the map from its IrsConvStep
  // when it runs.
  const ColorGroup gd = dst.colorGroup(), gs = src.colorGroup();
  IrsConvStepFn f = nullptr;
  bool matte = false;
  // A matte variant is chosen only where the polarity flips between source and destination:
  // inverted mono to RGB, additive mono to CMYK and RGB to inverted mono.
  if (gd == CG_RGB) {
    if (gs == CG_CMYK)
      f = IrsCmykToRgb;
    else if (gs == CG_Mono && src.isAdditive())
      f = IrsBwToRgb;
    else if (gs == CG_Mono)
      f = alphaAware ? (matte = true, IrsWbToRgbPremul) : IrsWbToRgb;
  } else if (gd == CG_CMYK) {
    if (gs == CG_RGB)
      f = IrsRgbToCmyk;
    else if (gs == CG_Mono && src.isAdditive())
      f = alphaAware ? (matte = true, IrsBwToCmykPremul) : IrsBwToCmyk;
    else if (gs == CG_Mono)
      f = IrsWbToCmyk;
  } else if (gd == CG_Mono && dst.isAdditive()) {
    if (gs == CG_RGB)
      f = IrsRgbToBw;
    else if (gs == CG_CMYK)
      f = IrsCmykToBw;
  } else if (gd == CG_Mono) {
    if (gs == CG_RGB)
      f = alphaAware ? (matte = true, IrsRgbToWbPremul) : IrsRgbToWb;
    else if (gs == CG_CMYK)
      f = IrsCmykToWb;
  }
  // Pairs within one group, such as RGB to RGB or mono to mono, end here too; they are not
  // colour-space changes.
  if (!f) IgcThrowLogicError(IgcNewWhere("IrsConvertSpace", __LINE__), "No Colorspace Transform");
  // The flag is only ever raised, so the caller must set it to false beforehand. The pointer is
  // not touched when no matte is needed.
  if (matte) *needsMatte = true;
  return f;
}

// ---- Inversion, matte and copy ----

namespace {

template <Map M>
void invertSamples(const IrsConvCursor& dst, const IrsConvCursor& src, int count, int n) {
  // Component counts outside 1 to 6 leave the destination untouched without an error.
  if (n < 1 || n > 6) return;
  auto d = R::at<M>(dst);
  auto s = R::at<M>(src);
  for (int i = 0; i < count; ++i) {
    for (int k = n - 1; k >= 0; --k) R::put<M>(d, k, R::complement<M>(R::get<M>(s, k)));
    R::advance(d, dst.pixelStep);
    R::advance(s, src.pixelStep);
  }
}

template <Map M>
void copySamples(const IrsConvCursor& dst, const IrsConvCursor& src, int count, int n) {
  // Equal start addresses, plus equal bit offsets for packed maps, are taken as already copied.
  // The pixel steps are not compared, so rows sharing a start must share the step as well.
  if (dst.samples == src.samples && (!R::kPacked<M> || dst.bitOffset == src.bitOffset)) return;
  if (n < 1 || n > 6) return;
  auto d = R::at<M>(dst);
  auto s = R::at<M>(src);
  if constexpr (!R::kPacked<M>) {
    // With no gaps on either side the row is one block, and memmove allows the two rows to
    // overlap. Other layouts go sample by sample, front to back.
    if (dst.pixelStep == n && src.pixelStep == n) {
      std::memmove(d, s, sizeof(*d) * static_cast<std::size_t>(count) * static_cast<std::size_t>(n));
      return;
    }
  }
  for (int i = 0; i < count; ++i) {
    for (int k = n - 1; k >= 0; --k) R::put<M>(d, k, R::get<M>(s, k));
    R::advance(d, dst.pixelStep);
    R::advance(s, src.pixelStep);
  }
}

template <Map M>
void invertMonoPremul(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor& mt, int count, int n) {
  constexpr Map A = kMatteMap<M>;
  // A step of 0 means one matte value for the whole row. If that value is full, subtracting from
  // it is the plain complement, so the matte loop can be skipped. The count test keeps an empty
  // row from reading the matte at all.
  if (mt.pixelStep == 0 && count > 0) {
    const auto a = R::get<A>(R::at<A>(mt), 0);
    if (a == R::matteFull<M>()) {
      invertSamples<M>(dst, src, count, n);
      return;
    }
  }
  // Only component 0 is handled here; n matters to the shortcut above alone.
  eachPixel<M, M, A>(dst, src, mt, count, [](auto d, auto s, auto a) {
    R::put<M>(d, 0, R::matteMinus<M>(static_cast<R::V<M>>(R::get<A>(a, 0)), R::get<M>(s, 0)));
  });
}

// The matte sample as a unit value (DS228 rows decode it like the colour).
template <Map M>
inline double matteUnit(R::V<kMatteMap<M>> a) noexcept {
  if constexpr (M == DS228)
    return R::unit<DS228>(a);
  else
    return R::unit<M>(a);
}

template <Map M, bool Premul>
void matte3To1(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor& mt, int count) {
  constexpr Map A = kMatteMap<M>;
  eachPixel<M, M, A>(dst, src, mt, count, [](auto d, auto s, auto m) {
    double a[3], v[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = matteUnit<M>(R::get<A>(m, k));
      v[k] = R::unit<M>(R::get<M>(s, k));
    }
    // The largest of the three mattes stands for the single one that remains, and each colour is
    // adjusted for the gap between its own matte and this one.
    const double top = std::max({a[0], a[1], a[2]});
    for (int k = 2; k >= 0; --k) {
      double out;
      if constexpr (Premul) {
        // Adds half the missing matte and caps at top: with top = 1, a = 0.2 and v = 0.1 the
        // result is 0.1 + 0.4 = 0.5. The negated comparison turns NaN into top.
        out = v[k] + (top - a[k]) * 0.5;
        if (!(out < top)) out = top;
      } else {
        // Pulls the colour towards 0.5 by its share of the top matte: a = 0.2, top = 1 and v = 0.1
        // give 0.2 * -0.4 + 0.5 = 0.42. A zero or NaN top would spoil the division, so the share
        // becomes 0 and the colour 0.5.
        const double nk = top != 0 && top == top ? a[k] / top : 0.0;
        out = nk * (v[k] - 0.5) + 0.5;
      }
      R::put<M>(d, k, R::encode<M>(out));
    }
  });
}

// Spread turns one matte sample into three; Max and Min reduce three to one.
enum class Count { Spread, Max, Min };

template <Map M, Count C, bool Inv>
void matteCount(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor& mt, int count) {
  eachPixel<M, M, M>(dst, src, mt, count, [](auto d, auto s, auto) {
    // The complement comes after the maximum or minimum: in Normal8, MaxInv of 10, 200, 50 is 255
    // - 200 = 55.
    auto fix = [](R::V<M> v) { return Inv ? R::complement<M>(v) : v; };
    if constexpr (C == Count::Spread) {
      const R::V<M> v = fix(R::get<M>(s, 0));
      R::put<M>(d, 2, v), R::put<M>(d, 1, v), R::put<M>(d, 0, v);
    } else {
      const R::V<M> a = R::get<M>(s, 0), b = R::get<M>(s, 1), c = R::get<M>(s, 2);
      R::put<M>(d, 0, fix(C == Count::Max ? std::max({a, b, c}) : std::min({a, b, c})));
    }
  });
}

}  // namespace

void IrsInvertSamples(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor&, int count,
                      const IrsConvStep& step) {
  perMap(step, [&](auto tag) { invertSamples<decltype(tag)::value>(dst, src, count, step.components); });
}

void IrsInvertMonoPremul(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor& matte, int count,
                         const IrsConvStep& step) {
  perMap(step, [&](auto tag) { invertMonoPremul<decltype(tag)::value>(dst, src, matte, count, step.components); });
}

IRS_SPACE_STEP(IrsMatte3To1, (matte3To1<M, false>))
IRS_SPACE_STEP(IrsMatte3To1Premul, (matte3To1<M, true>))
IRS_SPACE_STEP(IrsMatteSpread, (matteCount<M, Count::Spread, false>))
IRS_SPACE_STEP(IrsMatteSpreadInv, (matteCount<M, Count::Spread, true>))
IRS_SPACE_STEP(IrsMatteMax, (matteCount<M, Count::Max, false>))
IRS_SPACE_STEP(IrsMatteMaxInv, (matteCount<M, Count::Max, true>))
IRS_SPACE_STEP(IrsMatteMin, (matteCount<M, Count::Min, false>))
IRS_SPACE_STEP(IrsMatteMinInv, (matteCount<M, Count::Min, true>))
#undef IRS_SPACE_STEP

namespace {

// Has the step signature but takes its map from the template argument and ignores step.map,
// whereas IrsCopySamples looks the map up on each call.
template <Map M>
void copyStep(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor&, int count,
              const IrsConvStep& step) {
  copySamples<M>(dst, src, count, step.components);
}

}  // namespace

void IrsCopySamples(const IrsConvCursor& dst, const IrsConvCursor& src, const IrsConvCursor&, int count,
                    const IrsConvStep& step) {
  perMap(step, [&](auto tag) { copySamples<decltype(tag)::value>(dst, src, count, step.components); });
}

IrsConvStepFn IrsSelectMatte3To1(bool alphaAware) { return alphaAware ? IrsMatte3To1Premul : IrsMatte3To1; }

IrsConvStepFn IrsSelectMatteCountStep(IrsPixelType dst, IrsPixelType src) {
  const bool di = dst.isInverted(), si = src.isInverted();
  // A single source sample is spread to three; any other count is read as three samples.
  if (src.numComponents() == 1) return di == si ? IrsMatteSpread : IrsMatteSpreadInv;
  // In all four cases the strongest matte wins. Inverted samples store the complement, so there
  // the minimum is the strongest: 55, 245, 205 has minimum 55, which MatteMinInv turns into 200.
  if (!di && !si) return IrsMatteMax;
  if (di && !si) return IrsMatteMaxInv;
  if (!di && si) return IrsMatteMinInv;
  return IrsMatteMin;
}

IrsConvStepFn IrsSelectCopyStep(Map working) {
  switch (working) {
    case Normal1:
      return copyStep<Normal1>;
    case Normal2:
      return copyStep<Normal2>;
    case Normal4:
      return copyStep<Normal4>;
    case Normal8:
    // Copying does not interpret the samples, so DS228 codes can move as plain bytes.
    case DS228:
      return copyStep<Normal8>;
    case Normal16:
      return copyStep<Normal16>;
    case MapDouble:
      return copyStep<MapDouble>;
    default:
      IgcThrowUnsupported(IgcNewWhere("IrsConvertSpace", __LINE__), "Unexpected Irs::Map");
  }
}
