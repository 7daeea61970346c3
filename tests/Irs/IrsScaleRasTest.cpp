// The whole-view scaler: point sampling against exact rational rounding,
// the Lanczos path against a double-precision reference written here, and
// the kernel cache.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsScaleRas.h"
#include "Support/IrsTestRetyped.h"
#include "Support/IrsRaise.h"
#include "Support/IrsTestAlphaBuf.h"
#include "Support/IrsTestPlane.h"

using namespace Irs;

namespace {

// The source index of destination index k: the nearest integer to
// k (ws - 1) / (wd - 1), halves down, in exact integers.
int pointIndex(int k, int ws, int wd) {
  // One output pixel has no step between endpoints, and the formula below would divide by zero, so
  // it takes source index 0.
  if (wd == 1) return 0;
  // Subtracting half a step and then rounding up sends halves down. For 5 into 9 and k = 3 the
  // exact position is 1.5: num = 24 - 8 = 16, den = 16, index 1. For k = 0 num is negative, and
  // since C++ division truncates toward zero, negating around it still gives the ceiling, here 0.
  const int64_t num = 2 * int64_t{k} * (ws - 1) - (wd - 1), den = 2 * int64_t{wd - 1};
  // ceil(num / den)
  return static_cast<int>(num >= 0 ? (num + den - 1) / den : -((-num) / den));
}

}  // namespace

// The indices are written out by hand and checked against both the scaler and pointIndex, because
// the next test relies on pointIndex as its model.
TEST(IrsScaleRas, PointSamplingIndexExamples) {
  struct Case {
    int ws, wd;
    std::vector<int> want;
  } const cases[] = {
      {5, 3, {0, 2, 4}},
      {5, 9, {0, 0, 1, 1, 2, 2, 3, 3, 4}},
      {5, 1, {0}},
      {1, 4, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    IrsTestPlane src(BW, IgcRect(0, 0, c.ws, 1));
    // Each source value names its column, so an output of 12 says that column 2 was read.
    for (int x = 0; x < c.ws; ++x) src.set(x, 0, 0, 10 + x);
    IrsTestPlane dst(BW, IgcRect(0, 0, c.wd, 1));
    IrsScaleRas(dst.view(), src.view(), true);
    for (int x = 0; x < c.wd; ++x) {
      EXPECT_EQ(dst.get(x, 0, 0), 10 + c.want[static_cast<size_t>(x)]) << c.ws << "->" << c.wd << " x=" << x;
      EXPECT_EQ(pointIndex(x, c.ws, c.wd), c.want[static_cast<size_t>(x)]);
    }
  }
}

// The types range from one bit to doubles, and several rectangles start away from the origin, so
// an index that is not counted from the view's own corner shows up as a wrong sample.
TEST(IrsScaleRas, PointSamplingCopiesTheNearestPixelOfEndpointToEndpointSteps) {
  struct Case {
    PixelTypeId type;
    IgcRect src, dst;
  } const cases[] = {
      {RGB, IgcRect(3, -2, 40, 17), IgcRect(-5, 7, 52, 30)},  // about x1.5 at odd positions
      {RGB, IgcRect(0, 0, 64, 48), IgcRect(0, 0, 37, 29)},    {BW1, IgcRect(0, 0, 23, 9), IgcRect(1, 1, 35, 14)},
      {RGB2, IgcRect(0, 0, 13, 11), IgcRect(0, 0, 19, 7)},    {CMYK4, IgcRect(0, 0, 9, 9), IgcRect(0, 0, 14, 13)},
      {RGB16, IgcRect(0, 0, 17, 6), IgcRect(0, 0, 25, 9)},    {RGBD, IgcRect(0, 0, 7, 7), IgcRect(0, 0, 10, 3)},
      {GenericSix, IgcRect(0, 0, 6, 6), IgcRect(0, 0, 9, 1)},
  };
  for (const Case& c : cases) {
    IrsTestPlane src(c.type, c.src);
    src.randomize(3);
    IrsTestPlane dst(c.type, c.dst);
    IrsScaleRas(dst.view(), src.view(), true);
    // Rectangles are half-open, so the first case is 37 x 19 into 57 x 23: the two axes have
    // different ratios and must be indexed separately.
    const int ws = c.src.x1 - c.src.x0, hs = c.src.y1 - c.src.y0;
    const int wd = c.dst.x1 - c.dst.x0, hd = c.dst.y1 - c.dst.y0;
    for (int j = 0; j < hd; ++j)
      for (int i = 0; i < wd; ++i)
        for (int k = 0; k < src.components(); ++k)
          ASSERT_EQ(dst.get(c.dst.x0 + i, c.dst.y0 + j, k),
                    src.get(c.src.x0 + pointIndex(i, ws, wd), c.src.y0 + pointIndex(j, hs, hd), k))
              << IrsPixelTypeName(c.type) << " at " << i << "," << j;
  }
}

TEST(IrsScaleRas, ConstantSourceAlphaFillsAndRasterAlphaIsSampled) {
  // Constant alpha: a standard buffer with one alpha value.
  IrsRas src = IrsCreateRasStandard(IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)));
  IrsSamples c;
  c.set(IgcDtBit8Id, 1, 2, 3, 0, 0);
  src.buf()->fill(src.bufferRect(), c);
  // Alpha is switched on before fillAlpha gives the whole buffer one value. No later call varies
  // it, so the source alpha stays constant.
  src.buf()->changeHasAlpha(true);
  IrsSamples a;
  a.set(IgcDtBit8Id, 77, 0, 0, 0, 0);
  src.buf()->fillAlpha(src.bufferRect(), a);
  for (bool point : {true, false}) {
    IrsTestAlphaBuf* dbuf = new IrsTestAlphaBuf(RGB, IgcXY(6, 5));
    IrsRas dst(dbuf);
    IrsScaleRas(dst, src, point);
    // The test buffer stores 4 bytes per pixel with alpha last, and 6 x 5 makes 30 pixels. A
    // constant has to come through both methods unchanged, since neither has anything to
    // interpolate.
    for (int i = 0; i < 30; ++i) ASSERT_EQ(dbuf->memory()[i * 4 + 3], 77) << i;
  }
  // Raster alpha: sampled like the colour.
  IrsTestAlphaBuf* sbuf = new IrsTestAlphaBuf(RGB, IgcXY(5, 1));
  // The bytes count from 1, so the alpha of column x is 4x + 4: 4, 8, 12, 16, 20. Five columns
  // into three read columns 0, 2 and 4.
  for (int i = 0; i < 20; ++i) sbuf->memory()[i] = static_cast<uint8_t>(i + 1);
  IrsRas sview(sbuf);
  IrsTestAlphaBuf* dbuf = new IrsTestAlphaBuf(RGB, IgcXY(3, 1));
  IrsRas dview(dbuf);
  IrsScaleRas(dview, sview, true);
  const int want[] = {4, 12, 20};  // columns 0, 2, 4
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dbuf->memory()[i * 4 + 3], want[i]);
}

namespace {

// The Lanczos-2 weight of an input tap t for output position x, with
// c taps per side: the kernel sampled at the position quantised to 1/128.
double lanczosWeight(int t, double x, int c) {
  // Distance from the tap to the position, scaled so that c taps span the two lobes. The position
  // is truncated to a 1/128 step first, as a table lookup would do. With c = 4, a tap one pixel
  // away gives u = 0.5 and one four pixels away gives 2, where the weight ends.
  const double u = double(int64_t{t} * 128 - int64_t(x * 128)) * 2 / double(128 * c);
  // The formula is 0 / 0 at the centre, so its limit, 1, is returned directly.
  if (std::fabs(u) < 1e-10) return 1;
  if (std::fabs(u) >= 2) return 0;
  const double pi = 3.141592653589793;
  // The product of sinc(u) and sinc(u / 2). The second factor is the window that brings the weight
  // down to zero at two lobes.
  return std::sin(pi * u) * std::sin(pi * u * 0.5) / (pi * u * (pi * u * 0.5));
}

// One axis: out[i] over in[] with edges repeated (clamped reads).
std::vector<double> lanczosAxis(const std::vector<double>& in, int nOut) {
  const int nIn = static_cast<int>(in.size());
  const double s = double(nOut) / nIn;
  // Taps per side, 2 / s rounded up, so the kernel widens as the picture shrinks. For 61 into 23,
  // s is about 0.377, 2 / s about 5.3 and c = 6, giving 12 taps.
  const int c = static_cast<int>(std::ceil(2.0 * 2 / s * 0.5));
  std::vector<double> out(static_cast<size_t>(nOut));
  for (int i = 0; i < nOut; ++i) {
    // Output 0 sits exactly on input 0. There is no half-pixel shift, and adding one would move
    // every expected value.
    const double x = i / s;
    double sum = 0, weights = 0;
    for (int t = int(std::floor(x)) - c; t < int(std::floor(x)) + c; ++t) {
      const double w = lanczosWeight(t, x, c);
      // Taps outside the input read the nearest edge sample and still count with their full
      // weight, so the edge is repeated, not faded.
      sum += w * in[static_cast<size_t>(std::clamp(t, 0, nIn - 1))];
      weights += w;
    }
    // The sampled weights do not add up to exactly 1. Dividing by their sum keeps a flat input at
    // its own level.
    out[static_cast<size_t>(i)] = sum / weights;
  }
  return out;
}

// The reference picture: rows first, then columns, quantised at the end.
std::vector<double> lanczosReference(const IrsTestPlane& src, int k, int wd, int hd) {
  const IgcRect r = src.rect();
  const int ws = r.x1 - r.x0, hs = r.y1 - r.y0;
  std::vector<std::vector<double>> rows;
  for (int y = 0; y < hs; ++y) {
    std::vector<double> in;
    // Samples are brought to the range 0 to 1 here and stay unrounded and unclamped through both
    // passes, so overshoot from the row pass still reaches the column pass.
    for (int x = 0; x < ws; ++x) in.push_back(src.get(r.x0 + x, r.y0 + y, k) / src.full());
    rows.push_back(lanczosAxis(in, wd));
  }
  std::vector<double> out(static_cast<size_t>(wd) * hd);
  for (int x = 0; x < wd; ++x) {
    std::vector<double> in;
    for (int y = 0; y < hs; ++y) in.push_back(rows[static_cast<size_t>(y)][static_cast<size_t>(x)]);
    const std::vector<double> col = lanczosAxis(in, hd);
    for (int y = 0; y < hd; ++y) {
      const double v = col[static_cast<size_t>(y)];
      // The negative lobes can push a value outside 0 to 1, so it is clamped before rounding half
      // up. Written as !(v > 0), the test sends a NaN to 0 as well.
      out[static_cast<size_t>(y) * wd + x] = !(v > 0) ? 0 : v >= 1 ? src.full() : std::floor(v * src.full() + 0.5);
    }
  }
  return out;
}

}  // namespace

// Compares the scaler with the reference sample by sample and without tolerance. Random sources
// make a wrong tap, weight or rounding likely to show, and the cases combine reduction and
// enlargement with several sample depths.
TEST(IrsScaleRas, LanczosMatchesADoublePrecisionReference) {
  struct Case {
    PixelTypeId type;
    IgcRect src;
    IgcXY dst;
  } const cases[] = {
      {RGB, IgcRect(0, 0, 61, 47), IgcXY(23, 19)},   // reduction by about 2.6
      {BW, IgcRect(5, 5, 40, 30), IgcXY(31, 9)},     // mild and strong
      {RGB16, IgcRect(0, 0, 20, 18), IgcXY(13, 7)},  // 16-bit
      {BW, IgcRect(0, 0, 5, 3), IgcXY(7, 11)},       // enlargement, more rows out than in
      {CMYK, IgcRect(0, 0, 9, 9), IgcXY(1, 1)},      // a single pixel
  };
  for (const Case& c : cases) {
    IrsTestPlane src(c.type, c.src);
    src.randomize(11);
    // The destination starts at (-3, 2), so results are read at x - 3 and y + 2 while the
    // reference array counts from 0.
    IrsTestPlane dst(c.type, IgcRect(IgcXY(-3, 2), IgcXY(-3, 2) + c.dst));
    IrsScaleRas(dst.view(), src.view(), false);
    for (int k = 0; k < src.components(); ++k) {
      const std::vector<double> want = lanczosReference(src, k, c.dst.x, c.dst.y);
      for (int y = 0; y < c.dst.y; ++y)
        for (int x = 0; x < c.dst.x; ++x)
          ASSERT_EQ(dst.get(x - 3, y + 2, k), want[static_cast<size_t>(y) * c.dst.x + x])
              << IrsPixelTypeName(c.type) << " " << x << "," << y << " k" << k;
    }
  }
}

// Checks the division by the weight sum together with the final rounding: a level that came out
// slightly low and was truncated would drop by one. Width shrinks from 13 to 5 while height grows
// from 5 to 9, so both directions are covered for all 256 levels.
TEST(IrsScaleRas, LanczosKeepsEveryUniformLevel) {
  for (int v = 0; v < 256; ++v) {
    IrsTestPlane src(BW, IgcRect(0, 0, 13, 5));
    src.fill(v);
    IrsTestPlane dst(BW, IgcRect(0, 0, 5, 9));
    IrsScaleRas(dst.view(), src.view(), false);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 5; ++x) ASSERT_EQ(dst.get(x, y, 0), v) << x << "," << y;
  }
}

TEST(IrsScaleRas, KernelTablesFollowTheirFormula) {
  for (const IrsKernel_Key__ key : {IrsKernel_Key__{0.25, 2}, IrsKernel_Key__{0.7, 3}, IrsKernel_Key__{3.0, 2}}) {
    const std::shared_ptr<const IrsScale_Kernel> held = IrsScale_Kernel::fetch(key);
    const IrsScale_Kernel& k = *held;
    // The half width in source pixels, rounded up: the three keys give 8, 5 and 1. At 128 steps
    // per pixel on both sides, their tables hold 2048, 1280 and 256 entries.
    const int c = static_cast<int>(std::ceil(2.0 * key.lobes / key.scale * 0.5));
    ASSERT_EQ(k.count, c);
    ASSERT_EQ(k.taps, 2 * c);
    ASSERT_EQ(k.centre, 128 * c);
    ASSERT_EQ(k.samples, 256 * c);
    EXPECT_EQ(k.supportWidth, 2.0 * key.lobes / key.scale);
    const double pi = 3.141592653589793, inv = key.lobes == 2 ? 0.5 : 0.3333333333333333;
    for (int e = 0; e < 256 * c; ++e) {
      // Maps entry e to the range from -lobes up to just below +lobes. Entry 0 lies on the outer
      // edge and is 0; entry 128 * c is the centre and is 1.
      const double u = double(e - 128 * c) * key.lobes / (128.0 * c);
      const double want = std::fabs(u) < 1e-10 ? 1
                          : std::fabs(u) >= key.lobes
                              ? 0
                              : std::sin(pi * u) * std::sin(pi * u * inv) / (pi * u * (pi * u * inv));
      // The comparison is exact, so the order of the multiplications in `want` matters: a
      // rearranged product could differ in the last bit.
      ASSERT_EQ(k.table[static_cast<size_t>(e)], want) << key.scale << " entry " << e;
    }
    EXPECT_EQ(k.table[static_cast<size_t>(128 * c)], 1.0);
  }
}

TEST(IrsScaleRas, OneKernelPerExactRatio) {
  IrsTestPlane src(BW, IgcRect(0, 0, 30, 30));
  IrsTestPlane dst(BW, IgcRect(0, 0, 17, 17));
  // Both axes go from 30 to 17 and share one key. This first call puts its kernel in the cache, so
  // the repeated call must leave the count as it is.
  IrsScaleRas(dst.view(), src.view(), false);
  const int n = IrsScale_Kernel::cachedCount();
  IrsScaleRas(dst.view(), src.view(), false);
  EXPECT_EQ(IrsScale_Kernel::cachedCount(), n);
  const auto a = IrsScale_Kernel::fetch({17.0 / 30, 2});
  EXPECT_EQ(a, IrsScale_Kernel::fetch({17.0 / 30, 2}));
  // The next representable double after 17 / 30 is already another key. Ratios are compared
  // exactly, so a near match gets its own table and the count rises by one.
  const auto b = IrsScale_Kernel::fetch({std::nextafter(17.0 / 30, 1.0), 2});
  EXPECT_NE(a, b);
  EXPECT_EQ(IrsScale_Kernel::cachedCount(), n + 1);
  // The ratio alone does not identify a kernel: three lobes give a different table from two.
  EXPECT_NE(a, IrsScale_Kernel::fetch({17.0 / 30, 3}));
}

TEST(IrsScaleRas, ThreadsAskingForANewKernelShareOne) {
  constexpr int kThreads = 8;
  // No other test here uses this ratio, so the threads meet a kernel that is not cached yet.
  const IrsKernel_Key__ key{0.123456789, 2};
  std::atomic<int> ready{0};
  std::vector<const IrsScale_Kernel*> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // A starting gate: each thread counts itself in and yields until all eight have arrived, so
      // their fetches fall as close together as possible.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      // Each thread writes its own slot, so no lock is needed. The shared pointer is dropped at
      // once and only the address is kept, for comparison and not for reading.
      got[static_cast<size_t>(i)] = IrsScale_Kernel::fetch(key).get();
    });
  for (std::thread& t : threads) t.join();
  for (const IrsScale_Kernel* k : got) EXPECT_EQ(k, got[0]);
}

TEST(IrsScaleRas, KernelHash) {
  // lobes ^ (b << 5) ^ b with b = trunc(scale x 1024).
  EXPECT_EQ((IrsKernel_Key__{0.5, 2}.hash()), 2 ^ (512 << 5) ^ 512);
  // 1.0009 x 1024 is 1024.9, truncated to 1024, the same as for a scale of 1.0. Equal hashes
  // therefore do not mean equal keys.
  EXPECT_EQ((IrsKernel_Key__{1.0009, 3}.hash()), 3 ^ (1024 << 5) ^ 1024);
  // A scale too large for the integer contributes b = 0, which leaves only the lobes.
  EXPECT_EQ((IrsKernel_Key__{1e300, 2}.hash()), 2);
}

TEST(IrsScaleRas, RefusedArgumentsAndEmptyViews) {
  IrsTestPlane rgb(RGB, IgcRect(0, 0, 4, 4));
  IrsTestPlane rgb16(RGB16, IgcRect(0, 0, 4, 4));
  IrsTestPlane ds(CMYK228, IgcRect(0, 0, 4, 4));
  IrsTestPlane ds2(CMYK228, IgcRect(0, 0, 3, 3));
  IrsTestPlane rgbd(RGBD, IgcRect(0, 0, 3, 3));
  IrsTestPlane rgbd2(RGBD, IgcRect(0, 0, 5, 5));
  IrsRas floats(new IrsTestRetyped(RGBD, RGBF, 4, 4));
  IrsRas floatsSrc(new IrsTestRetyped(RGBD, RGBF, 2, 2));
  // Each call sits in a lambda so that it runs inside IrsCatchRaise. `unsupported` selects which
  // of the two wrappers builds the expected description.
  struct Case {
    std::function<void()> call;
    bool unsupported;
    const char* text;
    const char* what;
  } const cases[] = {
      {[&] { IrsScaleRas(floats, floatsSrc, true); }, true, "Unexpected IgcDataTypeId", "float point sampling"},
      {[&] { IrsScaleRas(ds.view(), ds2.view(), false); }, true, "Unexpected Irs::Map", "Lanczos of DS228"},
      {[&] { IrsScaleRas(rgbd.view(), rgbd2.view(), false); }, true, "Unexpected Irs::Map", "Lanczos of doubles"},
      {[&] { IrsScaleRas(rgb.view(), rgb16.view(), true); }, false, "Resampling between different sample layouts",
       "16-bit into 8-bit"},
      {[&] { IrsScaleRas(rgb.view(), IrsRasConst(), true); }, false, "IrsRas without buffer", "no source buffer"},
  };
  for (const Case& c : cases) {
    const IrsRaised r = IrsCatchRaise(c.call);
    ASSERT_TRUE(r.raised) << c.what;
    EXPECT_EQ(r.unsupported, c.unsupported) << c.what;
    EXPECT_EQ(r.description, c.unsupported ? IrsUnsupportedText(c.text) : IrsLogicErrorText(c.text)) << c.what;
  }
  EXPECT_EQ(IrsCatchRaise([&] { IrsScaleRas(floats, floatsSrc, true); }).file, "IrsSwitchDataType");
  // Empty views give no ratio: nothing is read or written.
  for (bool point : {true, false}) {
    // This buffer starts without contents and is used for both calls: first an empty source, then
    // an empty window of the destination. hasContents stays false only if neither call marks it as
    // written.
    IrsRas dst = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)));
    IrsScaleRas(dst, IrsRasConst(rgb.view(), IgcRect(2, 2, 2, 4)), point);
    IrsScaleRas(IrsRas(dst, IgcRect(1, 1, 1, 1)), rgb.view(), point);
    EXPECT_FALSE(dst.buf()->hasContents());
  }
}

TEST(IrsScaleRas, LanczosBringsTheSourceIntoTheDestinationsPremultiplication) {
  // An unpremultiplied source whose alpha is 255 or 0 into a premultiplied
  // destination: the same as a premultiplied source holding the colour
  // where alpha is 255 and zero where it is 0.
  const IgcRect r(0, 0, 9, 7);
  IrsRas plain = IrsCreateRas(IrsRasSpec(RGBU, r), true, false);
  IrsRas premul = IrsCreateRas(IrsRasSpec(RGB, r), true, false);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      // Every third pixel along a row is transparent, so the filter mixes opaque and transparent
      // neighbours, which is where the two forms of colour give different results.
      const bool opaque = (x + y) % 3 != 0;
      IrsSamples c, a, z;
      // The largest values are 20 * 8 + 5 = 165 and 30 * 6 + 7 = 187, so none wraps, and the
      // colours vary along both axes.
      c.set(IgcDtBit8Id, 20 * x + 5, 30 * y + 7, 200, 0, 0);
      a.set(IgcDtBit8Id, opaque ? 255 : 0, 0, 0, 0, 0);
      z.set(IgcDtBit8Id, 0, 0, 0, 0, 0);
      plain.buf()->writePixelValue(IgcPos(x, y), c);
      plain.buf()->writeAlphaValue(IgcPos(x, y), a);
      premul.buf()->writePixelValue(IgcPos(x, y), opaque ? c : z);
      premul.buf()->writeAlphaValue(IgcPos(x, y), a);
    }
  IrsRas dst = IrsCreateRas(IrsRasSpec(RGB, IgcRect(0, 0, 5, 4)), true, false);
  IrsScaleRas(dst, plain, false);
  IrsRas want = IrsCreateRas(IrsRasSpec(RGB, IgcRect(0, 0, 5, 4)), true, false);
  IrsScaleRas(want, premul, false);
  int differsFromPlain = 0;
  // A control: source and destination are both RGBU, so no conversion takes place and the colour
  // of transparent pixels leaks into the result. It must differ from `dst` in more than 10 of the
  // 20 pixels, otherwise the equality above would prove little.
  IrsRas unmatched = IrsCreateRas(IrsRasSpec(RGBU, IgcRect(0, 0, 5, 4)), true, false);
  IrsScaleRas(unmatched, plain, false);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      IrsSamples g, w, ga, wa, u;
      dst.buf()->readPixelValue(IgcPos(x, y), g);
      want.buf()->readPixelValue(IgcPos(x, y), w);
      dst.buf()->readAlphaValue(IgcPos(x, y), ga);
      want.buf()->readAlphaValue(IgcPos(x, y), wa);
      unmatched.buf()->readPixelValue(IgcPos(x, y), u);
      ASSERT_TRUE(g.equals(w, IgcDtBit8Id, 3)) << x << "," << y;
      ASSERT_TRUE(ga.equals(wa, IgcDtBit8Id, 1)) << x << "," << y;
      differsFromPlain += !u.equals(g, IgcDtBit8Id, 3);
    }
  EXPECT_GT(differsFromPlain, 10);
  // The source itself is left as it was.
  IrsSamples c;
  // Pixel (0, 0) is transparent and holds 5. Had the source been premultiplied in place, this byte
  // would now be 0.
  plain.buf()->readPixelValue(IgcPos(0, 0), c);
  EXPECT_EQ(c.bytes()[0], 5);
}

TEST(IrsScaleRas, TheKernelCacheStaysWithinItsBytes) {
  // Ratios of 2 MB tables each, past the cache's bytes: the least recently
  // fetched leave it, a kernel its caller holds stays whole, and one larger
  // than the cache is made for its caller only.
  const std::size_t before = IrsScale_Kernel::cachedBytes();
  std::shared_ptr<const IrsScale_Kernel> first = IrsScale_Kernel::fetch({0.002, 2});
  // At a ratio of 0.002 the kernel has about 1000 taps per side, so 256,000 doubles, or roughly 2
  // MB.
  const std::size_t each = first->tableBytes();
  ASSERT_GT(each, std::size_t{1} << 20);
  // As many tables as the cache can hold, plus four, so some must leave whatever the cache size
  // is.
  const int rounds = static_cast<int>(IrsScale_Kernel::kCacheBytes / each) + 4;
  std::shared_ptr<const IrsScale_Kernel> second, recent;
  for (int i = 1; i < rounds; ++i) {
    // Steps of 1e-9 make new keys while the taps per side stay practically the same, so the tables
    // stay close to `each` in size.
    recent = IrsScale_Kernel::fetch({0.002 + i * 1e-9, 2});
    if (i == 1) second = recent;
    EXPECT_LE(IrsScale_Kernel::cachedBytes(), IrsScale_Kernel::kCacheBytes) << i;
    // The newest stays cached, and so does the one fetched every round.
    EXPECT_EQ(IrsScale_Kernel::fetch({0.002 + i * 1e-9, 2}), recent) << i;
    // Fetching the first kernel again in every round keeps it recently used. Without this it would
    // be the oldest entry and leave the cache first.
    EXPECT_EQ(IrsScale_Kernel::fetch({0.002, 2}), first) << i;
  }
  EXPECT_GT(IrsScale_Kernel::cachedBytes(), before);
  // Round 1's kernel was not fetched again, so it has left and the fetch builds a new table.
  // `second` still holds the old one, so the new table cannot have its address and the inequality
  // is meaningful.
  EXPECT_NE(IrsScale_Kernel::fetch({0.002 + 1e-9, 2}), second);  // the least recent left
  EXPECT_EQ(second->table[static_cast<size_t>(second->centre)], 1.0);
  // Larger than the whole cache.
  const double tiny = 2.0 / (IrsScale_Kernel::kCacheBytes / 8 / 256 + 8);
  const std::size_t cached = IrsScale_Kernel::cachedBytes();
  const std::shared_ptr<const IrsScale_Kernel> big = IrsScale_Kernel::fetch({tiny, 2});
  EXPECT_GT(big->tableBytes(), IrsScale_Kernel::kCacheBytes);
  // The oversized kernel is neither stored nor allowed to push others out, so the byte count stays
  // exactly the same. A second fetch of it then has to build another table.
  EXPECT_EQ(IrsScale_Kernel::cachedBytes(), cached);
  EXPECT_NE(IrsScale_Kernel::fetch({tiny, 2}), big);
}

TEST(IrsScaleRas, KernelsLeavingTheCacheStayWholeForTheirHolders) {
  // Threads fetch more 2 MB kernels than the cache keeps, each holding its
  // own while the others push them out; every held table stays readable.
  constexpr int kThreads = 4, kEach = 6;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::shared_ptr<const IrsScale_Kernel>> held;
      // t * kEach + i differs for every thread and round, so 24 different kernels are requested
      // and no thread can be kept alive by another's copy.
      for (int i = 0; i < kEach; ++i) held.push_back(IrsScale_Kernel::fetch({0.003 + (t * kEach + i) * 1e-9, 2}));
      // Tables are read only after the thread has made all its fetches, when its earlier kernels
      // may have left the cache. The centre must be 1 and the outer edge 0; `bad` is atomic
      // because all threads add to it.
      for (const auto& k : held)
        if (k->table[static_cast<size_t>(k->centre)] != 1.0 || k->table[0] != 0.0) ++bad;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_LE(IrsScale_Kernel::cachedBytes(), IrsScale_Kernel::kCacheBytes);
}
