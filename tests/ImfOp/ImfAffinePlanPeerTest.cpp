// The affine operator's geometry and tile steps, with the image model played
// by the test: an input image and its half-size levels, every request
// answered with a raster of the requested area at the requested scale
// (the fill value beyond the image). Output images are put together tile by
// tile. Flips and quarter turns are compared with pamflip exactly, other
// rotations and shears with a Lanczos-2 resampling written here within 1.

#include "ImfOp/ImfAffinePlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ImfOp/Support/ImfOpTestRas.h"
#include "Irs/IrsPixelValue.h"
#include "Irs/Irs_Grab.h"
#include "TestFiles.h"
#include "TestPnm.h"

namespace {

using ImfOpTest::put;
using ImfOpTest::samples;

constexpr int kW = 150, kH = 97;

// A smooth field with a little noise: the resampling rules of the library
// and of the reference differ only in their rounding of positions.
std::vector<int> picture(int w, int h) {
  std::vector<int> s(static_cast<size_t>(w) * h * 3);
  uint32_t seed = 5;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) % 9);
      int* p = &s[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = 60 + (x * 120) / w + noise;
      p[1] = 70 + (y * 110) / h + noise;
      p[2] = 90 + ((x + y) * 50) / (w + h) + noise;
    }
  return s;
}

class ImfAffinePlanPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Irs_Grab();
    input = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, kW, kH)));
    put(input, picture(kW, kH));
    levels.push_back(input);
    for (int l = 1; l < 5; ++l) {
      const IrsRas& fine = levels.back();
      const IgcRect fr = fine.rect();
      IrsRas coarse = IrsCreateRasRaster(
          IrsRasSpec(Irs::RGB, IgcRect(0, 0, (fr.x1 + 1) / 2, (fr.y1 + 1) / 2), std::ldexp(1.0, -l)));
      coarse.fill(fill);
      coarse.reduce(fine, 2);
      levels.push_back(coarse);
    }
  }
  void TearDown() override {
    levels.clear();
    input = IrsRas();
    Irs_Release();
  }

  // The request's area at its scale, the fill beyond the level.
  IrsRas supply(const ImfAffineSourceRequest& r) {
    const int l = static_cast<int>(std::lround(-std::log2(r.scale)));
    EXPECT_TRUE(l >= 0 && l < static_cast<int>(levels.size())) << r.scale;
    IrsRas out = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, r.area, r.scale));
    out.fill(fill);
    out.copy(levels[l]);
    return out;
  }

  // Every 40 x 40 tile of the output at a scale.
  IrsRas run(const ImfAffinePlan& plan, double scale) {
    const IgcXY d = plan.outputDims();
    const int w = scale == 1 ? d.x : static_cast<int>(std::ceil(d.x * scale));
    const int h = scale == 1 ? d.y : static_cast<int>(std::ceil(d.y * scale));
    IrsRas out = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, w, h), scale));
    for (int y = 0; y < h; y += 40)
      for (int x = 0; x < w; x += 40) {
        const IgcRect tr(x, y, std::min(x + 40, w), std::min(y + 40, h));
        ImfAffineSourceRequest req[2];
        const int n = plan.requests(tr, scale, req);
        std::vector<IrsRas> src;
        for (int i = 0; i < n; ++i) src.push_back(supply(req[i]));
        std::vector<IrsRasConst> views(src.begin(), src.end());
        IrsRas tile = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, tr, scale));
        plan.render(tile, scale, views.data(), n);
        out.copy(tile);
      }
    return out;
  }

  static ImfAffinePlan planOf(const IgcAffine& m, Irs::FilterId filter) {
    IgcRect r;
    EXPECT_TRUE(ImfAffinePlan::outputRectFor(m, IgcXY(kW, kH), IgcXY(), r));
    return ImfAffinePlan(m, filter, IgcXY(kW, kH), IgcXY(), r);
  }

  std::vector<uint8_t> bytes(const IrsRasConst& v) {
    const std::vector<int> s = samples(v);
    return std::vector<uint8_t>(s.begin(), s.end());
  }

  IrsPixelValue fill{IrsPixelType(Irs::RGB), 128, 128, 128, 0, 0};
  IrsRas input;
  std::vector<IrsRas> levels;
  PictavoTest::TempDir dir;
};

TEST_F(ImfAffinePlanPeerTest, FlipsAndQuarterTurnsEqualPamflip) {
  ASSERT_EQ(PictavoTest::runCommand("command -v pamflip > /dev/null"), 0) << "netpbm is needed";
  PictavoTest::writePnm(dir.file("in.ppm"), bytes(input), kW, kH, 3);
  // Code 1 maps (x, y) to (-y, x): a clockwise quarter turn on a y-down image.
  // Code 6, (x, y) to (-y, -x), is the transpose of the half turn.
  const char* ops[8] = {"", "-cw", "-r180", "-ccw", "-xy", "-tb", "-r180", "-lr"};
  for (int code = 1; code < 8; ++code) {
    IgcAffine m;
    m.setSymmetry(IgcSymmetry(code), 0.0, 0.0);
    const ImfAffinePlan plan = planOf(m, Irs::Bilinear);
    EXPECT_EQ(plan.filter, Irs::FourierBox) << code;
    const IrsRas out = run(plan, 1.0);
    const std::string o = dir.file("out" + std::to_string(code) + ".ppm");
    ASSERT_EQ(PictavoTest::runCommand("pamflip " + std::string(ops[code]) + " " + dir.file("in.ppm") +
                                      (code == 6 ? " | pamflip -xy" : "") + " > " + o),
              0);
    const PictavoTest::Pnm want = PictavoTest::readPnm(o);
    ASSERT_EQ(plan.outputDims(), IgcXY(want.width, want.height)) << code;
    EXPECT_TRUE(bytes(out) == want.bytes) << code << " " << ops[code];
  }
}

// Lanczos-2 at an output pixel, by the resampling rules for 8-bit samples:
// the pixel's centre mapped back into the input, the first of four taps a
// side 1.5 pixels before it, its fraction cut to 1/128; the kernel sampled
// at that phase, the 16 weights normalised, quantised to 1/128 with the
// error carried through them in row-major order; the weighted sum of the
// samples (the fill beyond the image) divided by 128 toward zero, clamped.
std::vector<int> lanczos2(const std::vector<int>& in, const IgcAffine& composite, int w, int h, int fillValue) {
  auto k = [](double x) {
    if (std::fabs(x) < 1e-10) return 1.0;
    if (std::fabs(x) >= 2) return 0.0;
    return std::sin(M_PI * x) * std::sin(M_PI * x * 0.5) / (M_PI * M_PI * x * x * 0.5);
  };
  const IgcAffine inv = composite.inverse();
  std::vector<int> out(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const IgcFXY p = IgcFXY(x + 0.5, y + 0.5) * inv;
      const double fx0 = p.x - 1.5, fy0 = p.y - 1.5;
      const int ix = static_cast<int>(std::floor(fx0)), iy = static_cast<int>(std::floor(fy0));
      const int fx = static_cast<int>(std::floor((fx0 - ix) * 128)),
                fy = static_cast<int>(std::floor((fy0 - iy) * 128));
      double P[16], S = 0;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
          S += P[4 * r + c] = k(((127 - fy) + 128 * r) / 128.0 - 2) * k(((127 - fx) + 128 * c) / 128.0 - 2);
      int q[16];
      double err = 0;
      for (int i = 0; i < 16; ++i) {
        const double v = err + static_cast<double>(static_cast<float>(P[i] / S));
        q[i] = static_cast<int>(std::ceil(128 * v - 0.5));
        err = v - q[i] / 128.0;
      }
      for (int c = 0; c < 3; ++c) {
        long sum = 0;
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) {
            const int u = ix + i, t = iy + j;
            const int s =
                u >= 0 && u < kW && t >= 0 && t < kH ? in[(static_cast<size_t>(t) * kW + u) * 3 + c] : fillValue;
            sum += static_cast<long>(s) * q[4 * j + i];
          }
        const long r = sum / 128;
        out[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<int>(r < 0 ? 0 : r > 255 ? 255 : r);
      }
    }
  return out;
}

TEST_F(ImfAffinePlanPeerTest, RotationsAndShearsFollowLanczos2WithinOne) {
  const double deg = M_PI / 180;
  const IgcAffine cases[] = {
      IgcAffine(std::cos(45 * deg), std::sin(45 * deg), -std::sin(45 * deg), std::cos(45 * deg), 0, 0),
      IgcAffine(std::cos(-17 * deg), std::sin(-17 * deg), -std::sin(-17 * deg), std::cos(-17 * deg), 0, 0),
      IgcAffine(1, 0, std::tan(30 * deg), 1, 0, 0),  // shear
  };
  for (const IgcAffine& m : cases) {
    const ImfAffinePlan plan = planOf(m, Irs::Lanczos2);
    ASSERT_TRUE(plan.exactLevel);
    ASSERT_EQ(plan.sourceLevel, 0);
    const IrsRas out = run(plan, 1.0);
    const IgcXY d = plan.outputDims();
    const std::vector<int> want = lanczos2(picture(kW, kH), plan.composite, d.x, d.y, 128);
    const std::vector<int> got = samples(out);
    // A pixel whose mapped centre lies on a 1/128 step (within the 1/1024 of
    // a step that 17 fraction bits resolve) has either phase by right: there
    // a sharp edge may move a sample by 2.
    const IgcAffine inv = plan.composite.inverse();
    auto onAStep = [&](size_t i) {
      const int x = static_cast<int>(i / 3 % d.x), y = static_cast<int>(i / 3 / d.x);
      const IgcFXY q = IgcFXY(x + 0.5, y + 0.5) * inv;
      const double u = (q.x - 1.5) * 128, v = (q.y - 1.5) * 128;
      return std::min(std::fabs(u - std::round(u)), std::fabs(v - std::round(v))) < 1.0 / 1024;
    };
    int worst = 0;
    size_t differ = 0, stepped = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const int e = std::abs(got[i] - want[i]);
      if (e > 1 && onAStep(i))
        ++stepped;
      else
        worst = std::max(worst, e);
      differ += e != 0;
    }
    EXPECT_LE(worst, 1) << m.a << " " << m.c;
    EXPECT_LT(stepped * 10000, got.size()) << m.a << " " << m.c;
    // Only the positions differ (fixed-point steps here, doubles there), so
    // a phase seldom falls on the other side of a 1/128 step.
    EXPECT_LT(differ * 100, got.size()) << m.a << " " << m.c;
  }
}

TEST_F(ImfAffinePlanPeerTest, CropsAndWholePixelShiftsAreExactCopies) {
  // The crop: the identity with an output rectangle.
  const IgcRect crop(10, 5, 90, 61);
  const ImfAffinePlan c(IgcAffine(), Irs::Lanczos2, IgcXY(kW, kH), IgcXY(), crop);
  EXPECT_EQ(c.outputDims(), IgcXY(80, 56));
  EXPECT_EQ(samples(run(c, 1.0)), samples(IrsRasConst(input, crop)));
  // Shifts by 0.5 copy unshifted, by 0.6 shift by one pixel.
  const ImfAffinePlan half(IgcAffine(1, 0, 0, 1, 0.5, 0.5), Irs::Lanczos2, IgcXY(kW, kH), IgcXY(),
                           IgcRect(0, 0, kW, kH));
  EXPECT_EQ(samples(run(half, 1.0)), samples(input));
  const ImfAffinePlan more(IgcAffine(1, 0, 0, 1, 0.6, 0), Irs::Lanczos2, IgcXY(kW, kH), IgcXY(), IgcRect(0, 0, kW, kH));
  const IrsRas shifted = run(more, 1.0);
  EXPECT_EQ(samples(IrsRasConst(shifted, IgcRect(1, 0, kW, kH))),
            samples(IrsRasConst(input, IgcRect(0, 0, kW - 1, kH))));
  EXPECT_EQ(samples(IrsRasConst(shifted, IgcRect(0, 0, 1, 1))), (std::vector<int>{128, 128, 128}));
}

TEST_F(ImfAffinePlanPeerTest, LevelsChosenFromTheScale) {
  const struct {
    double scale;
    int level;
    bool exact;
    double residual;
  } cases[] = {{0.25, -2, true, 1.0}, {0.3, -1, false, 0.6}, {0.999, 0, true, 0.999},
               {2.0, 1, true, 1.0},   {0.5, -1, true, 1.0},  {0.7, 0, false, 0.7}};
  for (const auto& c : cases) {
    const ImfAffinePlan p = planOf(IgcAffine(c.scale, 0, 0, c.scale, 0, 0), Irs::Bilinear);
    EXPECT_EQ(p.sourceLevel, c.level) << c.scale;
    EXPECT_EQ(p.exactLevel, c.exact) << c.scale;
    EXPECT_NEAR(p.residualScale, c.residual, 1e-12) << c.scale;
  }
  // A quarter reduction reads level -2 and copies; 0.3 reads the half and
  // the quarter level.
  ImfAffineSourceRequest r[2];
  const ImfAffinePlan quarter = planOf(IgcAffine(0.25, 0, 0, 0.25, 0, 0), Irs::Bilinear);
  EXPECT_EQ(quarter.filter, Irs::FourierBox);
  ASSERT_EQ(quarter.requests(IgcRect(0, 0, 38, 25), 1.0, r), 1);
  EXPECT_EQ(r[0].scale, 0.25);
  EXPECT_EQ(r[0].area, IgcRect(0, 0, 38, 25));
  EXPECT_EQ(samples(run(quarter, 1.0)), samples(levels[2]));
  const ImfAffinePlan p3 = planOf(IgcAffine(0.3, 0, 0, 0.3, 0, 0), Irs::Bilinear);
  ASSERT_EQ(p3.requests(IgcRect(0, 0, 20, 20), 1.0, r), 2);
  EXPECT_EQ(r[0].scale, 0.5);
  EXPECT_EQ(r[1].scale, 0.25);
  // The blend lies between the two resamplings.
  const IrsRas out = run(p3, 1.0);
  EXPECT_EQ(out.rect(), IgcRect(0, 0, 45, 30));
  // An enlargement by 2 shown at scale 1 reads the input at full resolution.
  const ImfAffinePlan big = planOf(IgcAffine(2, 0, 0, 2, 0, 0), Irs::Bilinear);
  ASSERT_EQ(big.requests(IgcRect(0, 0, 40, 40), 1.0, r), 1);
  EXPECT_EQ(r[0].scale, 1.0);
  // A mirror shown at scale 1/2 mirrors the half level.
  IgcAffine lr;
  lr.setSymmetry(IgcSymmetry(7), 0.0, 0.0);
  const IrsRas mirrored = run(planOf(lr, Irs::Bilinear), 0.5);
  const std::vector<int> h = samples(levels[1]), got = samples(mirrored);
  const int hw = levels[1].rect().x1;
  ASSERT_EQ(got.size(), h.size());
  for (size_t i = 0; i < h.size(); ++i) {
    const size_t px = i / 3, x = px % hw, y = px / hw;
    ASSERT_EQ(got[i], h[(y * hw + (hw - 1 - x)) * 3 + i % 3]) << x << " " << y;
  }
  // At scale 1/2 an operator reducing by 1/2 reads the quarter level.
  const ImfAffinePlan half = planOf(IgcAffine(0.5, 0, 0, 0.5, 0, 0), Irs::Bilinear);
  ASSERT_EQ(half.requests(IgcRect(0, 0, 19, 13), 0.5, r), 1);
  EXPECT_EQ(r[0].scale, 0.25);
  EXPECT_EQ(samples(run(half, 0.5)), samples(levels[2]));
}

TEST_F(ImfAffinePlanPeerTest, QuarterTurnsSwapTheOutputsSides) {
  IgcAffine m;
  m.setSymmetry(IgcSymmetry(1), 0.0, 0.0);
  IgcRect r;
  ASSERT_TRUE(ImfAffinePlan::outputRectFor(m, IgcXY(kW, kH), IgcXY(7, 3), r));
  EXPECT_EQ(r, IgcRect(-3 - kH, 7, -3, 7 + kW));
}

TEST_F(ImfAffinePlanPeerTest, MatricesWithoutAScaleOrAnOutputAreRefused) {
  const double nan = std::nan(""), inf = INFINITY;
  EXPECT_FALSE(ImfAffinePlan::acceptsMatrix(IgcAffine(nan, 0, 0, 1, 0, 0)));
  EXPECT_FALSE(ImfAffinePlan::acceptsMatrix(IgcAffine(1, 0, 0, 1, inf, 0)));
  EXPECT_FALSE(ImfAffinePlan::acceptsMatrix(IgcAffine(0, 0, 0, 0, 0, 0)));
  EXPECT_FALSE(ImfAffinePlan::acceptsMatrix(IgcAffine(1, 2, 2, 4 + 1e-13, 0, 0)));
  EXPECT_FALSE(ImfAffinePlan::acceptsMatrix(IgcAffine(1e-7, 0, 0, 1e-7, 0, 0)));
  EXPECT_TRUE(ImfAffinePlan::acceptsMatrix(IgcAffine(1e-5, 0, 0, 1e-5, 0, 0)));
  IgcRect r(1, 2, 3, 4);
  EXPECT_FALSE(ImfAffinePlan::outputRectFor(IgcAffine(1e9, 0, 0, 1e9, 0, 0), IgcXY(kW, kH), IgcXY(), r));
  EXPECT_FALSE(ImfAffinePlan::outputRectFor(IgcAffine(1, 0, std::tan(89.9999999 * M_PI / 180), 1, 0, 0),
                                            IgcXY(100000, 100000), IgcXY(), r));
  EXPECT_EQ(r, IgcRect(1, 2, 3, 4));
}

}  // namespace
