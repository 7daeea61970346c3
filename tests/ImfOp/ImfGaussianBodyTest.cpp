// The Gaussian blur against a reference that runs Deriche's recursion as the
// rules give it, one run at a time in double precision: coefficients from
// the published constants, runs continued at the filter's steady state,
// vertical pass over the middle W + c columns, horizontal pass over the
// middle H rows, each result clamped and truncated.

#include "ImfOp/ImfGaussianBody.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Igc/IgcException.h"
#include "ImfOp/Support/ImfOpTestRas.h"
#include "Irs/IrsBuf_Alias.h"
#include "Irs/Irs_Grab.h"

namespace {

using ImfOpTest::randomRas;
using ImfOpTest::samples;

class ImfGaussianBodyTest : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

struct Coef {
  double N[5], M[5], D[5], ce[5], ae[5];
  explicit Coef(double sigma) {
    const double a0 = 1.6803, a1 = 3.735, c0 = -0.6803, c1 = -0.2598, b0 = 1.783, b1 = 1.723, w0 = 0.6318, w1 = 1.997;
    const double k = sigma * std::sqrt(2 * M_PI);
    const double A0 = a0 / k, A1 = a1 / k, C0 = c0 / k, C1 = c1 / k;
    const double s0 = std::sin(w0 / sigma), s1 = std::sin(w1 / sigma), q0 = std::cos(w0 / sigma),
                 q1 = std::cos(w1 / sigma), e0 = std::exp(-b0 / sigma), e1 = std::exp(-b1 / sigma);
    N[0] = A0 + C0;
    N[1] = e0 * (A1 * s0 - (A0 + 2 * C0) * q0) + e1 * (C1 * s1 - (C0 + 2 * A0) * q1);
    N[2] = 2 * e0 * e1 * ((A0 + C0) * q1 * q0 - A1 * q1 * s0 - C1 * q0 * s1) + C0 * e0 * e0 + A0 * e1 * e1;
    N[3] = e0 * e1 * e1 * (A1 * s0 - A0 * q0) + e1 * e0 * e0 * (C1 * s1 - C0 * q1);
    N[4] = 0;
    D[0] = 0;
    D[1] = -2 * e1 * q1 - 2 * e0 * q0;
    D[2] = 4 * q1 * q0 * e0 * e1 + e1 * e1 + e0 * e0;
    D[3] = -2 * q0 * e0 * e1 * e1 - 2 * q1 * e1 * e0 * e0;
    D[4] = e0 * e0 * e1 * e1;
    M[0] = 0;
    for (int i = 1; i < 5; ++i) M[i] = N[i] - D[i] * N[0];
    double sn = 0, sm = 0, sd = 0;
    for (int i = 0; i < 5; ++i) sn += N[i], sm += M[i], sd += D[i];
    for (int i = 0; i < 5; ++i) ce[i] = D[i] * sn / (1 + sd), ae[i] = D[i] * sm / (1 + sd);
  }
  // One run, clamped and truncated.
  std::vector<int> run(const std::vector<int>& x, int max) const {
    const int L = static_cast<int>(x.size());
    std::vector<double> y(L), z(L);
    for (int i = 0; i < L; ++i) {
      double s = 0;
      for (int k = 0; k < 5; ++k) s += i - k >= 0 ? N[k] * x[i - k] - D[k] * y[i - k] : x[0] * (N[k] - ce[k]);
      y[i] = s;
    }
    for (int i = L - 1; i >= 0; --i) {
      double s = 0;
      for (int k = 0; k < 5; ++k) s += i + k <= L - 1 ? M[k] * x[i + k] - D[k] * z[i + k] : x[L - 1] * (M[k] - ae[k]);
      z[i] = s;
    }
    std::vector<int> v(L);
    for (int i = 0; i < L; ++i) {
      const double t = y[i] + z[i];
      v[i] = t < 0 ? 0 : t > max ? max : static_cast<int>(t);
    }
    return v;
  }
};

int border(double r) {
  int b = static_cast<int>(std::sqrt(r * r * 11.08252));
  if (b % 2) ++b;
  return b + (r <= 120 ? 64 : 96);
}

// src: (W + 2c) x (H + 2c) x n samples; the result W x H x n.
std::vector<int> reference(const std::vector<int>& src, int W, int H, int n, double r, int max) {
  const Coef k(r);
  const int c = border(r), h = c / 2, SW = W + 2 * c, SH = H + 2 * c;
  std::vector<int> mid(static_cast<size_t>(W + c) * (H + c) * n);
  for (int col = 0; col < W + c; ++col)
    for (int ch = 0; ch < n; ++ch) {
      std::vector<int> x(SH);
      for (int i = 0; i < SH; ++i) x[i] = src[(static_cast<size_t>(i) * SW + h + col) * n + ch];
      const std::vector<int> v = k.run(x, max);
      for (int i = 0; i < H + c; ++i) mid[(static_cast<size_t>(i) * (W + c) + col) * n + ch] = v[h + i];
    }
  std::vector<int> out(static_cast<size_t>(W) * H * n);
  for (int row = 0; row < H; ++row)
    for (int ch = 0; ch < n; ++ch) {
      std::vector<int> x(W + c);
      for (int i = 0; i < W + c; ++i) x[i] = mid[(static_cast<size_t>(h + row) * (W + c) + i) * n + ch];
      const std::vector<int> v = k.run(x, max);
      for (int i = 0; i < W; ++i) out[(static_cast<size_t>(row) * W + i) * n + ch] = v[h + i];
    }
  return out;
}

// The blur with the body's own order of operations, one run at a time:
// the first four causal and the last four anticausal sums term by term,
// the others as n0 x0 + n1 x1 + n2 x2 + n3 x3 - d1 y1 - ... - d4 y4 from
// left to right, no fused multiply-add. The body must equal it bit for bit
// (its results do not depend on how the runs are grouped or vectorised).
std::vector<int> exactRun(const ImfGaussianBody& g, const std::vector<int>& x, int first, int count, int max) {
  const double *N = g.causalNum, *M = g.anticausalNum, *D = g.denom, *Da = g.anticausalDenom;
  const int L = static_cast<int>(x.size()), end = first + count;
  std::vector<double> y(L), z(L);
  for (int i = 0; i < end; ++i) {
    if (i < 4) {
      double s = 0;
      for (int k = 0; k < 5; ++k) s += i - k >= 0 ? N[k] * x[i - k] - D[k] * y[i - k] : x[0] * (N[k] - g.causalEdge[k]);
      y[i] = s;
    } else {
      y[i] = N[0] * x[i] + N[1] * x[i - 1] + N[2] * x[i - 2] + N[3] * x[i - 3] - D[1] * y[i - 1] - D[2] * y[i - 2] -
             D[3] * y[i - 3] - D[4] * y[i - 4];
    }
  }
  for (int i = L - 1; i >= first; --i) {
    if (i + 4 <= L - 1) {
      z[i] = M[1] * x[i + 1] + M[2] * x[i + 2] + M[3] * x[i + 3] + M[4] * x[i + 4] - Da[1] * z[i + 1] -
             Da[2] * z[i + 2] - Da[3] * z[i + 3] - Da[4] * z[i + 4];
    } else {
      double s = 0;
      for (int k = 0; k < 5; ++k)
        s += i + k <= L - 1 ? M[k] * x[i + k] - Da[k] * z[i + k] : x[L - 1] * (M[k] - g.anticausalEdge[k]);
      z[i] = s;
    }
  }
  std::vector<int> v(count);
  for (int i = first; i < end; ++i) {
    const double t = y[i] + z[i];
    v[i - first] = static_cast<int>(t > 0 ? (t < max ? t : max) : 0);
  }
  return v;
}

// src: (W + 2c) x (H + 2c) x n samples; the result W x H x n. Only the
// intermediate rows the horizontal pass reads are kept.
std::vector<int> exactReference(const std::vector<int>& src, int W, int H, int n, double r, int max) {
  const ImfGaussianBody g(r);
  const int c = g.border, h = c / 2, SW = W + 2 * c, SH = H + 2 * c, IW = W + c;
  std::vector<int> mid(static_cast<size_t>(IW) * H * n), x;
  for (int col = 0; col < IW; ++col)
    for (int ch = 0; ch < n; ++ch) {
      x.resize(SH);
      for (int i = 0; i < SH; ++i) x[i] = src[(static_cast<size_t>(i) * SW + h + col) * n + ch];
      const std::vector<int> v = exactRun(g, x, c, H, max);
      for (int i = 0; i < H; ++i) mid[(static_cast<size_t>(i) * IW + col) * n + ch] = v[i];
    }
  std::vector<int> out(static_cast<size_t>(W) * H * n);
  for (int row = 0; row < H; ++row)
    for (int ch = 0; ch < n; ++ch) {
      x.resize(IW);
      for (int i = 0; i < IW; ++i) x[i] = mid[(static_cast<size_t>(row) * IW + i) * n + ch];
      const std::vector<int> v = exactRun(g, x, h, W, max);
      for (int i = 0; i < W; ++i) out[(static_cast<size_t>(row) * W + i) * n + ch] = v[i];
    }
  return out;
}

IrsRas blurred(const IrsRasConst& src, const IgcRect& dstRect, double r) {
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(src.pixelType(), dstRect));
  ImfGaussianBody(r).apply(dst, src);
  return dst;
}

TEST_F(ImfGaussianBodyTest, MatchesTheRecursiveReferenceWithinOne) {
  struct Case {
    PixelTypeId type;
    double radius;
    int w, h;
  } cases[] = {{Irs::RGB, 1, 23, 17},    {Irs::BW, 10, 31, 5}, {Irs::RGB16, 2.5, 9, 12},
               {Irs::CMYK, 0.5, 14, 14}, {Irs::xRGB, 3, 6, 7}, {Irs::BW16, 130, 4, 3}};
  for (const Case& k : cases) {
    const int c = border(k.radius);
    const IgcRect d(40, -3, 40 + k.w, -3 + k.h);
    IrsRas src = randomRas(k.type, IgcRect(d.x0 - c, d.y0 - c, d.x1 + c, d.y1 + c), 7);
    const IrsPixelType t(k.type);
    const int max = t.dataType() == IgcDtBit16Id ? 65535 : 255;
    const std::vector<int> want = reference(samples(src), k.w, k.h, t.numComponents(), k.radius, max);
    const std::vector<int> got = samples(blurred(src, d, k.radius));
    ASSERT_EQ(got.size(), want.size());
    int differ = 0, worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      differ += got[i] != want[i];
      worst = std::max(worst, std::abs(got[i] - want[i]));
    }
    EXPECT_LE(worst, 1) << t.name() << " r " << k.radius;
    // Only a sum that lies within rounding of an integer may truncate the
    // other way.
    EXPECT_LE(differ, 2) << t.name() << " r " << k.radius;
  }
}

TEST_F(ImfGaussianBodyTest, EqualsTheRunByRunSumsBitForBit) {
  // Layouts of 1 to 6 components of 8 and 16 bits, radii whose borders run
  // from 64 to 498, tiles from one pixel to long strips either way; the
  // destination a window of a larger raster, the source a window of a
  // larger one too.
  const PixelTypeId types[] = {Irs::BW,   Irs::BW16, Irs::RGB,         Irs::RGB16,
                               Irs::CMYK, Irs::xRGB, Irs::GenericFive, Irs::GenericSix16};
  const double radii[] = {0.1, 0.5, 1, 2.5, 10, 37.3, 130};
  const struct { int w, h; } sizes[] = {{1, 1}, {200, 9}, {9, 200}, {33, 17}, {64, 64}, {5, 3}};
  uint32_t seed = 99;
  int cases = 0;
  for (const PixelTypeId type : types)
    for (const double r : radii)
      for (const auto& sz : sizes) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) % 3 && !(r == 1 && type == Irs::RGB)) continue;  // a third of the rest
        ++cases;
        const IrsPixelType t(type);
        const int n = t.numComponents(), max = t.dataType() == IgcDtBit16Id ? 65535 : 255;
        const int c = ImfGaussianBody::borderFor(r);
        const IgcRect d(-7, 11, -7 + sz.w, 11 + sz.h);
        const IgcRect s(d.x0 - c, d.y0 - c, d.x1 + c, d.y1 + c);
        IrsRas big = randomRas(type, IgcRect(s.x0 - 3, s.y0 - 2, s.x1 + 5, s.y1 + 1), seed);
        const IrsRasConst src(big, s);
        IrsRas out = randomRas(type, IgcRect(d.x0 - 2, d.y0 - 1, d.x1 + 3, d.y1 + 2), seed + 1);
        IrsRas dst(out, d);
        const std::vector<int> want = exactReference(samples(src), sz.w, sz.h, n, r, max);
        // The vector loops and those of a processor without them; nothing
        // around the destination's window is written.
        for (const bool vectorLoops : {true, false}) {
          std::vector<int> around = samples(out);
          ImfGaussianBody(r).apply(dst, src, vectorLoops);
          ASSERT_EQ(samples(dst), want) << t.name() << " r " << r << " " << sz.w << " x " << sz.h << " vectors "
                                        << vectorLoops;
          ImfOpTest::put(dst, std::vector<int>(want.size(), 0));
          std::vector<int> after = samples(out);
          const int ow = sz.w + 5;
          for (int yy = 1; yy < 1 + sz.h; ++yy)
            for (int xx = 2; xx < 2 + sz.w; ++xx)
              for (int k = 0; k < n; ++k) around[(static_cast<size_t>(yy) * ow + xx) * n + k] = 0;
          ASSERT_EQ(after, around) << t.name() << " r " << r << " " << sz.w << " x " << sz.h;
        }
      }
  EXPECT_GT(cases, 60);
}

TEST_F(ImfGaussianBodyTest, SourcesSeenThroughAliasesBlurAsTheirSamples) {
  // One component of three (pixels three samples apart) and views turned by
  // each symmetry (pixels a row apart, or walked backwards): the blur of the
  // same samples in a plain raster.
  const int c = ImfGaussianBody::borderFor(1);
  IrsRas rgb = randomRas(Irs::RGB, IgcRect(0, 0, 21 + 2 * c, 9 + 2 * c), 5);
  struct Case {
    PixelTypeId type;
    int symmetry, offset;
  } cases[] = {{Irs::BW, 0, 1},  {Irs::BW, 0, 2},  {Irs::RGB, 1, 0}, {Irs::RGB, 2, 0}, {Irs::RGB, 3, 0},
               {Irs::RGB, 4, 0}, {Irs::RGB, 5, 0}, {Irs::RGB, 6, 0}, {Irs::RGB, 7, 0}};
  for (const Case& k : cases) {
    IgcSmartPointer<IrsBuf> a;
    IrsBuf_Alias::create(a, rgb.buf(), k.type, rgb.buf()->getColorSpace(), rgb.buf()->rect(), false, nullptr,
                         IgcSymmetry(k.symmetry), k.offset);
    const IrsRasConst view(a);
    const IgcRect r = view.rect();
    IrsRas plain = IrsCreateRasRaster(IrsRasSpec(k.type, r));
    ImfOpTest::put(plain, samples(view));
    const IgcRect d(r.x0 + c, r.y0 + c, r.x1 - c, r.y1 - c);
    for (const bool vectorLoops : {true, false}) {
      IrsRas want = IrsCreateRasRaster(IrsRasSpec(k.type, d)), got = IrsCreateRasRaster(IrsRasSpec(k.type, d));
      ImfGaussianBody(1).apply(want, plain, vectorLoops);
      ImfGaussianBody(1).apply(got, view, vectorLoops);
      EXPECT_EQ(samples(got), samples(want)) << "symmetry " << k.symmetry << " offset " << k.offset;
      // The same alias as the destination: its pixels get the blur, the
      // target's other samples stay.
      IrsRas target = randomRas(Irs::RGB, rgb.rect(), 6);
      const std::vector<int> before = samples(target);
      IgcSmartPointer<IrsBuf> da;
      IrsBuf_Alias::create(da, target.buf(), k.type, target.buf()->getColorSpace(), target.buf()->rect(), false,
                           nullptr, IgcSymmetry(k.symmetry), k.offset);
      IrsRas dview(da);
      IrsRas dwin(dview, d);
      ImfGaussianBody(1).apply(dwin, plain, vectorLoops);
      EXPECT_EQ(samples(dwin), samples(want)) << "symmetry " << k.symmetry << " offset " << k.offset;
      IrsRas back = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, rgb.rect()));
      ImfOpTest::put(back, before);
      IgcSmartPointer<IrsBuf> ba;
      IrsBuf_Alias::create(ba, back.buf(), k.type, back.buf()->getColorSpace(), back.buf()->rect(), false, nullptr,
                           IgcSymmetry(k.symmetry), k.offset);
      IrsRas bview(ba);
      IrsRas bwin(bview, d);
      ImfOpTest::put(bwin, samples(want));
      EXPECT_EQ(samples(target), samples(back)) << "symmetry " << k.symmetry << " offset " << k.offset;
    }
  }
}

TEST_F(ImfGaussianBodyTest, BordersFollowTheRadius) {
  const struct {
    double r;
    int border;
  } cases[] = {{1, 68}, {10, 98}, {120, 464}, {120.5, 498}, {121, 498}, {0.5, 66}, {100, 396}};
  for (const auto& c : cases) {
    EXPECT_EQ(ImfGaussianBody::borderFor(c.r), c.border) << c.r;
    EXPECT_EQ(ImfGaussianBody(c.r).border, c.border) << c.r;
  }
}

TEST_F(ImfGaussianBodyTest, ConstantImagesAndTheFiltersGain) {
  auto constant = [](PixelTypeId type, double r, int v) {
    const int c = ImfGaussianBody::borderFor(r);
    const IgcRect d(0, 0, 8, 6);
    IrsRas src = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(-c, -c, 8 + c, 6 + c)));
    src.fillColor(v, v, v, 0, 0);
    return samples(blurred(src, d, r));
  };
  // 8-bit: the excess of the gain is truncated away at radius 1 and more.
  EXPECT_EQ(constant(Irs::RGB, 1, 200), std::vector<int>(144, 200));
  EXPECT_EQ(constant(Irs::RGB, 10, 255), std::vector<int>(144, 255));
  // Radius 0.5: a gain of about 1.0147 in each pass, 200 becomes 204.
  EXPECT_EQ(constant(Irs::RGB, 0.5, 200), std::vector<int>(144, 204));
  // 16-bit: v grows by the integer part of v times the excess in each pass;
  // full scale stays.
  EXPECT_EQ(constant(Irs::BW16, 1, 65535), std::vector<int>(48, 65535));
  EXPECT_EQ(constant(Irs::BW16, 1, 4000), std::vector<int>(48, 4000));
  EXPECT_GT(constant(Irs::BW16, 1, 20000)[0], 20000);
}

TEST_F(ImfGaussianBodyTest, OneBitImagesAreNotWritten) {
  const int c = ImfGaussianBody::borderFor(1);
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(Irs::BW1, IgcRect(-c, -c, 16 + c, 2 + c)));
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::BW1, IgcRect(0, 0, 16, 2)));
  dst.fillColor(1, 0, 0, 0, 0);
  IrsSamples before, after;
  dst.getPixelColor(IgcPos(5, 1), before);
  ImfGaussianBody(1).apply(dst, src);
  dst.getPixelColor(IgcPos(5, 1), after);
  EXPECT_TRUE(after.equals(before, IgcDtBit1Id, 1));
}

TEST_F(ImfGaussianBodyTest, ASourceShortOfTheBorderIsRefused) {
  IrsRas src = randomRas(Irs::RGB, IgcRect(0, 0, 100, 100), 1);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(10, 10, 20, 20)));
  try {
    ImfGaussianBody(1).apply(dst, src);
    FAIL() << "no exception";
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    EXPECT_STREQ(e->description(), "Internal Logic Error: Gaussian source does not cover the border");
  }
}

TEST_F(ImfGaussianBodyTest, TheAcceptedRadiiHaveFiniteCoefficients) {
  EXPECT_FALSE(ImfGaussianBody::acceptsRadius(0));
  EXPECT_FALSE(ImfGaussianBody::acceptsRadius(-1));
  EXPECT_FALSE(ImfGaussianBody::acceptsRadius(std::nan("")));
  EXPECT_FALSE(ImfGaussianBody::acceptsRadius(1e9));
  // Radii outside the range are taken as its nearest end: finite
  // coefficients and a border that fits.
  const struct {
    double given, taken;
  } clamped[] = {{0, ImfGaussianBody::kMinRadius},
                 {-3, ImfGaussianBody::kMinRadius},
                 {std::nan(""), ImfGaussianBody::kMinRadius},
                 {1e12, ImfGaussianBody::kMaxRadius},
                 {INFINITY, ImfGaussianBody::kMaxRadius},
                 {2147483647.0, ImfGaussianBody::kMaxRadius}};
  for (const auto& c : clamped) {
    const ImfGaussianBody g(c.given);
    EXPECT_EQ(g.radius, c.taken) << c.given;
    EXPECT_EQ(g.border, ImfGaussianBody::borderFor(c.taken)) << c.given;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isfinite(g.causalNum[i]) && std::isfinite(g.anticausalEdge[i]));
  }
  EXPECT_EQ(ImfGaussianBody(1e12).border, 3426);
  for (double r : {ImfGaussianBody::kMinRadius, 1.0, ImfGaussianBody::kMaxRadius}) {
    ASSERT_TRUE(ImfGaussianBody::acceptsRadius(r));
    const ImfGaussianBody g(r);
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(std::isfinite(g.causalNum[i]) && std::isfinite(g.anticausalNum[i]) && std::isfinite(g.denom[i]) &&
                  std::isfinite(g.causalEdge[i]) && std::isfinite(g.anticausalEdge[i]))
          << r;
    }
  }
}

}  // namespace
