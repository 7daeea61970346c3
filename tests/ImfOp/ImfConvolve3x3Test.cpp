// The 3x3 convolution against a reference written from the operator's rules:
// weighted sum of the neighbours as written (coefficient[0] the upper-left),
// divided toward zero, plus the offset, clamped to the sample range; the
// filler component of xRGB is 0.

#include "ImfOp/ImfConvolve3x3.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ImfOp/Support/ImfOpTestRas.h"
#include "Irs/Irs_Grab.h"

namespace {

using ImfOpTest::randomRas;
using ImfOpTest::samples;

// Checks ImfConvolve3x3 against a plain scalar reference and checks the preset kernels against
// literal tables. The main path lists the presets, convolves a random raster with each of them on
// several pixel layouts, and compares the result sample by sample with the reference. Smaller
// tests fix single rules with hand-made input: rounding of negative sums, clamping at 16 bits,
// sample types that are left alone, and a source without a border. The fixture holds the Irs layer
// around each test, since all of them create rasters.
class ImfConvolve3x3Test : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

// The reference: dst rect (x0, y0)-(x1, y1); src covers it grown by 1.
std::vector<int> reference(const std::vector<int>& src, int sw, int n, int w, int h, const ImfKernel3x3& k,
                           int max, int pad) {
  // Samples are interleaved, n to a pixel. Source rows are sw pixels long, which is w + 2 because
  // of the border, while output rows are w pixels long.
  std::vector<int> out(static_cast<size_t>(w) * h * n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < n; ++c) {
        long long s = 0;
        // Source pixel (x + 1, y + 1) lies under output pixel (x, y). At j = -1, i = -1
        // coefficient[0] therefore meets source pixel (x, y), the upper-left neighbour; the kernel
        // is not mirrored.
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i)
            s += static_cast<long long>(k.coefficient[3 * (j + 1) + (i + 1)]) *
                 src[(static_cast<size_t>(y + 1 + j) * sw + (x + 1 + i)) * n + c];
        long long q = s / k.divisor;  // C++ division truncates toward zero
        // The offset joins the quotient, not the sum: a sum of 20 with divisor 7 and offset 9
        // gives 2 + 9 = 11, where adding it first would give 29 / 7 = 4. Clamping has to come
        // last, as the offset can bring a negative quotient back into range.
        long long v = q + k.offset;
        v = v < 0 ? 0 : v > max ? max : v;
        // With pad at -1 no component matches, and nothing is forced to 0.
        out[(static_cast<size_t>(y) * w + x) * n + c] = c == pad ? 0 : static_cast<int>(v);
      }
  return out;
}

// The kernel is not owned. It points at what a selector returned by reference, so that object must
// outlive the list.
struct Preset {
  std::string name;
  const ImfKernel3x3* kernel;
};

std::vector<Preset> allPresets() {
  std::vector<Preset> p;
  auto family = [&](const char* name, const ImfKernel3x3& (*sel)(int), int rows) {
    // Runs past both ends of the rows to take in the default as well: 5 rows give selectors -1 to
    // 6, eight entries. The selector is part of the name, so a failure tells which row it came
    // from.
    for (int s = -1; s <= rows + 1; ++s) p.push_back({std::string(name) + std::to_string(s), &sel(s)});
  };
  family("laplacian", ImfKernel3x3::laplacianEdge, 5);
  family("shift", ImfKernel3x3::shiftAndDifference, 2);
  family("emboss", ImfKernel3x3::embossingEffects, 7);
  family("gradient", ImfKernel3x3::gradientDirectional, 7);
  family("highPass", ImfKernel3x3::highPass, 3);
  family("lowPass", ImfKernel3x3::lowPass, 4);
  p.push_back({"blur", &ImfKernel3x3::blur()});
  p.push_back({"blurMore", &ImfKernel3x3::blurMore()});
  p.push_back({"sharpen", &ImfKernel3x3::sharpen()});
  p.push_back({"sharpenMore", &ImfKernel3x3::sharpenMore()});
  return p;
}

void expectConvolution(PixelTypeId type, const ImfKernel3x3& k, const std::string& what) {
  // The destination is 37 x 11 and starts away from the origin, so mixing up absolute and relative
  // positions would show. The source is the same rectangle grown by one pixel a side, 39 x 13,
  // which gives every destination pixel a whole neighbourhood.
  const IgcRect dstRect(5, 7, 5 + 37, 7 + 11);
  const IgcRect srcRect(4, 6, 5 + 38, 7 + 12);
  IrsRas src = randomRas(type, srcRect, 99);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, dstRect));
  ImfConvolve3x3(dst, src, k);
  const IrsPixelType t(type);
  int pad = -1;
  for (int c = 0; c < t.numComponents(); ++c)
    if (t.componentSemantics(c) == Irs::SemPad) pad = c;
  // Covers 8-bit and 16-bit samples; a type of another depth would need its own maximum here.
  const int max = t.dataType() == IgcDtBit16Id ? 65535 : 255;
  // 39, 37 and 11 repeat the widths and the height of the rectangles above and must change with
  // them.
  const std::vector<int> want = reference(samples(src), 39, t.numComponents(), 37, 11, k, max, pad);
  EXPECT_EQ(samples(dst), want) << what << " on " << t.name();
}

TEST_F(ImfConvolve3x3Test, EveryPresetMatchesTheReferenceOnEveryLayout) {
  for (PixelTypeId type : {Irs::RGB, Irs::BW, Irs::RGB16, Irs::xRGB, Irs::CMYK, Irs::CMYK16})
    for (const Preset& p : allPresets()) expectConvolution(type, *p.kernel, p.name);
}

TEST_F(ImfConvolve3x3Test, NegativeSumsDivideTowardZeroBeforeTheOffset) {
  // A sum of -3 over divisor 2 gives -1 (not -2), then the offset 5: 4.
  ImfKernel3x3 k{{0, 0, 0, 0, -3, 0, 0, 0, 0}, 2, 5};
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(Irs::BW, IgcRect(0, 0, 3, 3)));
  ImfOpTest::put(src, std::vector<int>(9, 1));
  // The middle pixel is the one pixel of a 3 x 3 source with all its neighbours. With every sample
  // 1, the sum is the centre coefficient, -3.
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::BW, IgcRect(1, 1, 2, 2)));
  ImfConvolve3x3(dst, src, k);
  EXPECT_EQ(samples(dst), std::vector<int>{4});
  // Odd divisors and offsets through the general path.
  for (int d : {2, 3, 7, -3, 4, 16})
    for (int off : {-5, 0, 9}) expectConvolution(Irs::RGB, ImfKernel3x3{{1, -7, 2, 3, -9, 4, 5, -6, 1}, d, off}, "odd");
}

TEST_F(ImfConvolve3x3Test, SixteenBitBrightRegionsClampAtFullScale) {
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(Irs::RGB16, IgcRect(0, 0, 4, 4)));
  // 4 x 4 pixels of three components make 48 samples; the 2 x 2 destination has 12.
  ImfOpTest::put(src, std::vector<int>(48, 65000));
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB16, IgcRect(1, 1, 3, 3)));
  ImfConvolve3x3(dst, src, ImfKernel3x3::sharpenMore());
  // The coefficients add up to 12 - 8 = 4, equal to the divisor, so a flat area keeps its value.
  // The centre product alone is 12 * 65000 = 780000, far above 16 bits, so the clamp must not
  // touch partial sums.
  EXPECT_EQ(samples(dst), std::vector<int>(12, 65000));
  ImfConvolve3x3(dst, src, ImfKernel3x3::highPass(2));
  EXPECT_EQ(samples(dst), std::vector<int>(12, 65000));
  ImfConvolve3x3(dst, src, ImfKernel3x3::laplacianEdge(5));
  // The coefficients -1, 2, -1 cancel on a flat area.
  EXPECT_EQ(samples(dst), std::vector<int>(12, 0));
  ImfConvolve3x3(dst, src, ImfKernel3x3{{1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 0});
  // Nine times 65000 is 585000, which clamps to 65535.
  EXPECT_EQ(samples(dst), std::vector<int>(12, 65535));
}

TEST_F(ImfConvolve3x3Test, OtherSampleTypesKeepTheirPixels) {
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(Irs::BW1, IgcRect(0, 0, 16, 4)));
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::BW1, IgcRect(1, 1, 15, 3)));
  dst.fillColor(1, 0, 0, 0, 0);
  IrsSamples before, after, zero;
  dst.getPixelColor(IgcPos(3, 2), before);
  src.getPixelColor(IgcPos(3, 2), zero);
  // The two rasters must differ at this pixel beforehand, or an unchanged destination could not be
  // told from one that had received the source's value.
  ASSERT_FALSE(before.equals(zero, IgcDtBit1Id, 1));
  ImfConvolve3x3(dst, src, ImfKernel3x3::laplacianEdge(0));
  dst.getPixelColor(IgcPos(3, 2), after);
  EXPECT_TRUE(after.equals(before, IgcDtBit1Id, 1));
}

TEST_F(ImfConvolve3x3Test, ASourceShortOfTheBorderWritesOnlyCoveredPixels) {
  // The source covers the destination's rectangle itself, not its border:
  // only the inner pixels have whole neighbourhoods.
  IrsRas src = randomRas(Irs::RGB, IgcRect(0, 0, 6, 5), 3);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 6, 5)));
  // 7 marks pixels that the convolution leaves alone. In the 6 x 5 raster whole neighbourhoods
  // exist for x from 1 to 4 and y from 1 to 3.
  dst.fillColor(7, 7, 7, 0, 0);
  ImfConvolve3x3(dst, src, ImfKernel3x3::blur());
  const std::vector<int> s = samples(dst);
  EXPECT_EQ(s[0], 7);                         // corner: not written
  EXPECT_EQ(s[(5 * 4 + 5) * 3], 7);           // far corner
  const std::vector<int> in = samples(src);
  auto at = [&](int x, int y) { return in[(y * 6 + x) * 3]; };
  // The blur weights 1, 1, 4, 1, 1 add up to the divisor 8, so the mean stays within the sample
  // range and needs no clamp. The integer division drops the fraction as the operator does.
  EXPECT_EQ(s[(1 * 6 + 1) * 3], (at(1, 0) + at(0, 1) + 4 * at(1, 1) + at(2, 1) + at(1, 2)) / 8);
}

// The preset tables as published: the nine coefficients and the divisor of
// each row, selector 1 first, the default row last.
TEST_F(ImfConvolve3x3Test, PresetTablesHoldThePublishedKernels) {
  struct Family {
    const ImfKernel3x3& (*select)(int);
    std::vector<std::string> rows;
  };
  const Family families[] = {
      {ImfKernel3x3::laplacianEdge,
       {"-1 -1 -1 -1 8 -1 -1 -1 -1 1", "1 -2 1 -2 4 -2 1 -2 1 1", "-1 0 -1 0 4 0 -1 0 -1 1", "0 -1 0 0 2 0 0 -1 0 1",
        "0 0 0 -1 2 -1 0 0 0 1", "0 -1 0 -1 4 -1 0 -1 0 1"}},
      {ImfKernel3x3::shiftAndDifference,
       {"0 0 0 -1 1 0 0 0 0 1", "-1 0 0 0 1 0 0 0 0 1", "0 -1 0 0 1 0 0 0 0 1"}},
      {ImfKernel3x3::embossingEffects,
       {"-1 -1 0 -1 1 1 0 1 1 1", "-1 0 1 -1 1 1 -1 0 1 1", "0 1 1 -1 1 1 -1 -1 0 1", "1 1 1 0 1 0 -1 -1 -1 1",
        "1 1 0 1 1 -1 0 -1 -1 1", "1 0 -1 1 1 -1 1 0 -1 1", "0 -1 -1 1 1 -1 1 1 0 1", "-1 -1 -1 0 1 0 1 1 1 1"}},
      {ImfKernel3x3::gradientDirectional,
       {"-1 -1 1 -1 -2 1 1 1 1 1", "-1 1 1 -1 -2 1 -1 1 1 1", "1 1 1 -1 -2 1 -1 -1 1 1", "1 1 1 1 -2 1 -1 -1 -1 1",
        "1 1 1 1 -2 -1 1 -1 -1 1", "1 1 -1 1 -2 -1 1 1 -1 1", "1 -1 -1 1 -2 -1 1 1 1 1", "-1 -1 -1 1 -2 1 1 1 1 1"}},
      {ImfKernel3x3::highPass,
       {"0 -1 0 -1 5 -1 0 -1 0 1", "1 -2 1 -2 5 -2 1 -2 1 1", "0 -1 0 -1 20 -1 0 -1 0 16",
        "-1 -1 -1 -1 9 -1 -1 -1 -1 1"}},
      {ImfKernel3x3::lowPass,
       {"1 1 1 1 2 1 1 1 1 10", "1 1 1 1 4 1 1 1 1 12", "1 1 1 1 12 1 1 1 1 20", "1 2 1 2 4 2 1 2 1 16",
        "1 1 1 1 1 1 1 1 1 9"}},
  };
  // Writes the nine coefficients in row-major order and then the divisor, the layout of the
  // strings above. The offset is not part of the text, so it is checked here for every kernel that
  // passes through.
  auto text = [](const ImfKernel3x3& k) {
    std::string t;
    for (int c : k.coefficient) t += std::to_string(c) + " ";
    EXPECT_EQ(k.offset, 0);
    return t + std::to_string(k.divisor);
  };
  for (const Family& f : families) {
    // The last string is the default row, which has no selector of its own.
    const int rows = static_cast<int>(f.rows.size()) - 1;
    for (int s = 1; s <= rows; ++s) EXPECT_EQ(text(f.select(s)), f.rows[s - 1]) << s;
    EXPECT_EQ(text(f.select(0)), f.rows.back());
    // The first selector past the rows gives the same default as 0 does.
    EXPECT_EQ(text(f.select(rows + 1)), f.rows.back());
  }
  EXPECT_EQ(text(ImfKernel3x3::blur()), "0 1 0 1 4 1 0 1 0 8");
  EXPECT_EQ(text(ImfKernel3x3::blurMore()), "1 2 1 2 2 2 1 2 1 14");
  EXPECT_EQ(text(ImfKernel3x3::sharpen()), "0 -1 0 -1 8 -1 0 -1 0 4");
  EXPECT_EQ(text(ImfKernel3x3::sharpenMore()), "-1 -1 -1 -1 12 -1 -1 -1 -1 4");
}

TEST_F(ImfConvolve3x3Test, PresetSelectorsOutsideTheRowsGiveTheDefaultRow) {
  EXPECT_EQ(ImfKernel3x3::laplacianEdge(0), ImfKernel3x3::laplacianEdge(6));
  EXPECT_EQ(ImfKernel3x3::laplacianEdge(0).coefficient[4], 4);
  EXPECT_EQ(ImfKernel3x3::embossingEffects(8).coefficient[0], -1);
  // 7 is still a row of its own: its coefficient[3] is 1, where the default row has 0.
  EXPECT_EQ(ImfKernel3x3::embossingEffects(7).coefficient[3], 1);
  EXPECT_EQ(ImfKernel3x3::highPass(3).divisor, 16);
  // A negative selector falls back to the default too, whose divisor is 9.
  EXPECT_EQ(ImfKernel3x3::lowPass(-4).divisor, 9);
  EXPECT_EQ(ImfKernel3x3::blurMore().divisor, 14);
  std::ostringstream os;
  os << ImfKernel3x3::gradientDirectional(1);
  // The printed form is the three rows in one pair of brackets, then the divisor 1 and the offset
  // 0 on lines of their own.
  EXPECT_EQ(os.str(), "[-1 -1 1\n-1 -2 1\n1 1 1]\n1\n0\n");
}

}  // namespace
