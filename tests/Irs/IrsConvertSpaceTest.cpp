// Colour-space transforms, black generation, inversion, matte and copy
// steps and their selectors.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Irs/IrsConvSteps.h"
#include "Support/IrsConvTestUtil.h"
#include "Support/IrsRaise.h"

using namespace Irs;
using IrsConvTest::stepOf;

namespace {

// Pins the colour conversion steps one pixel at a time against worked values, then runs them over
// whole rows. The helpers move samples between plain doubles and a row packed in a given Map, so
// one table can hold expected values for widths from 1 bit to double. A step is a function plus an
// IrsConvStep made by stepOf; it is called with destination, source and matte cursors, a pixel
// count and that same IrsConvStep. A second table, kSteps, feeds the tests that check rows
// converted in place and maps that must be refused. The remaining tests cover the selectors, which
// map a pair of pixel types to a step or raise.
constexpr Map kSeven[] = {Normal1, Normal2, Normal4, Normal8, Normal16, DS228, MapDouble};

// The data type id is the base-two logarithm of the sample width, so the shift gives bits per
// sample. The switches in store and load depend on this, with 64-bit doubles taking their default
// case.
int bitsOf(Map m) { return 1 << IrsMapDataType(m); }

// The index i counts samples, not pixels or bytes. For the integer maps v must not be negative,
// because converting a negative double to unsigned is undefined, and a fraction is cut off.
void store(Map m, std::vector<uint8_t>& b, int i, double v) {
  const unsigned u = static_cast<unsigned>(v);
  switch (bitsOf(m)) {
    case 1:
      IrsBitPtr<1>(b.data(), 0)[i] = static_cast<int>(u);
      break;
    case 2:
      IrsBitPtr<2>(b.data(), 0)[i] = static_cast<int>(u);
      break;
    case 4:
      IrsBitPtr<4>(b.data(), 0)[i] = static_cast<int>(u);
      break;
    case 8:
      b[static_cast<size_t>(i)] = static_cast<uint8_t>(u);
      break;
    case 16: {
      const uint16_t w = static_cast<uint16_t>(u);
      // The vector holds plain bytes, so memcpy is used instead of a uint16_t pointer; it needs no
      // alignment and breaks no aliasing rule.
      std::memcpy(b.data() + 2 * i, &w, 2);
      break;
    }
    default:
      std::memcpy(b.data() + 8 * i, &v, 8);
  }
}

// Mirrors store and must use the same layout for each width. Integer samples of up to 16 bits fit
// a double exactly, so callers can compare results with plain equality.
double load(Map m, const std::vector<uint8_t>& b, int i) {
  switch (bitsOf(m)) {
    case 1:
      return IrsBitPtrConst<1>(b.data(), 0)[i];
    case 2:
      return IrsBitPtrConst<2>(b.data(), 0)[i];
    case 4:
      return IrsBitPtrConst<4>(b.data(), 0)[i];
    case 8:
      return b[static_cast<size_t>(i)];
    case 16: {
      uint16_t w;
      std::memcpy(&w, b.data() + 2 * i, 2);
      return w;
    }
    default: {
      double d;
      std::memcpy(&d, b.data() + 8 * i, 8);
      return d;
    }
  }
}

// A DS228 colour row is paired with a matte on the full 0 to 255 scale, so matte samples are
// stored as Normal8. Other maps share their own width with the matte.
Map matteMapOf(Map m) { return m == DS228 ? Normal8 : m; }

// One pixel through a step: samples in, samples out, matte samples.
std::vector<double> run1(IrsConvStepFn f, Map m, std::vector<double> in, int outCount, std::vector<double> matte = {},
                         int components = 0) {
  // The 64 zeroed bytes hold eight samples of the widest map, double, which bounds how many
  // samples a case may list. With no matte given, the step sees a matte of zeros.
  std::vector<uint8_t> s(64), d(64), a(64);
  for (size_t i = 0; i < in.size(); ++i) store(m, s, static_cast<int>(i), in[i]);
  for (size_t i = 0; i < matte.size(); ++i) store(matteMapOf(m), a, static_cast<int>(i), matte[i]);
  const IrsConvStep st = stepOf(f, m, components);
  // Each cursor is a base pointer, a bit offset and a pixel step counted in samples. With a count
  // of 1 the pixel steps of 8 and 3 do not affect the result.
  st.fn(IrsConvCursor{d.data(), 0, 8}, IrsConvCursor{s.data(), 0, 8}, IrsConvCursor{a.data(), 0, 3}, 1, st);
  std::vector<double> out;
  for (int i = 0; i < outCount; ++i) out.push_back(load(m, d, i));
  return out;
}

using V = std::vector<double>;

}  // namespace

// Take the mixed case {100, 150, 200}: the inks are 155, 105 and 55, the smallest is 55, and half
// of it rounded down, 27, comes off each, giving 128, 78 and 28 with black 1 from the curve. For
// the premultiplied steps the matte replaces full scale, so wb->rgb with grey 50 under alpha 200
// gives 200 - 50 = 150.
TEST(IrsConvertSpaceTest, PinnedValues) {
  struct Case {
    const char* what;
    IrsConvStepFn f;
    Map m;
    V in, out, matte;
  } cases[] = {
      {"rgb->cmyk white", IrsRgbToCmyk, Normal8, {255, 255, 255}, {0, 0, 0, 0}, {}},
      {"rgb->cmyk black", IrsRgbToCmyk, Normal8, {0, 0, 0}, {128, 128, 128, 255}, {}},
      {"rgb->cmyk grey", IrsRgbToCmyk, Normal8, {128, 128, 128}, {64, 64, 64, 31}, {}},
      {"rgb->cmyk red", IrsRgbToCmyk, Normal8, {255, 0, 0}, {0, 255, 255, 0}, {}},
      {"rgb->cmyk mixed", IrsRgbToCmyk, Normal8, {100, 150, 200}, {128, 78, 28, 1}, {}},
      {"rgb->cmyk 1-bit black", IrsRgbToCmyk, Normal1, {0, 0, 0}, {1, 1, 1, 0}, {}},
      {"rgb->cmyk 2-bit black", IrsRgbToCmyk, Normal2, {0, 0, 0}, {2, 2, 2, 0}, {}},
      {"rgb->cmyk 16-bit black", IrsRgbToCmyk, Normal16, {0, 0, 0}, {32768, 32768, 32768, 65535}, {}},
      {"rgb->cmyk 16-bit white", IrsRgbToCmyk, Normal16, {65535, 65535, 65535}, {0, 0, 0, 0}, {}},
      // DS228: the curve runs on 8-bit ink amounts, so white gives no ink
      // and black half of each colour ink with full black.
      {"rgb->cmyk DS228 white", IrsRgbToCmyk, DS228, {228, 228, 228}, {28, 28, 28, 28}, {}},
      {"rgb->cmyk DS228 black", IrsRgbToCmyk, DS228, {28, 28, 28}, {128, 128, 128, 228}, {}},
      {"rgb->cmyk double black", IrsRgbToCmyk, MapDouble, {0, 0, 0}, {0.5, 0.5, 0.5, 1.0}, {}},
      {"rgb->cmyk double white", IrsRgbToCmyk, MapDouble, {1, 1, 1}, {0, 0, 0, 0}, {}},
      {"cmyk->rgb no ink", IrsCmykToRgb, Normal8, {0, 0, 0, 0}, {255, 255, 255}, {}},
      {"cmyk->rgb half", IrsCmykToRgb, Normal8, {128, 128, 128, 128}, {63, 63, 63}, {}},
      {"cmyk->rgb full black", IrsCmykToRgb, Normal8, {0, 100, 200, 255}, {0, 0, 0}, {}},
      {"cmyk->rgb 16-bit", IrsCmykToRgb, Normal16, {0, 65535, 32768, 0}, {65535, 0, 32767}, {}},
      {"cmyk->rgb 1-bit", IrsCmykToRgb, Normal1, {0, 1, 0, 0}, {1, 0, 1}, {}},
      {"cmyk->rgb double", IrsCmykToRgb, MapDouble, {0.5, 0, 1, 0.5}, {0.25, 0.5, 0}, {}},
      {"cmyk->bw no ink", IrsCmykToBw, Normal8, {0, 0, 0, 0}, {255}, {}},
      {"cmyk->bw full inks", IrsCmykToBw, Normal8, {255, 255, 255, 0}, {0}, {}},
      {"cmyk->bw 3,3,3", IrsCmykToBw, Normal8, {3, 3, 3, 0}, {253}, {}},
      // 253 x 155 / 255 = 153.78: the product truncates.
      {"cmyk->bw 3,3,3 over black 100", IrsCmykToBw, Normal8, {3, 3, 3, 100}, {153}, {}},
      // 1-bit: all three colour inks, or black, make black.
      {"cmyk->wb 1-bit two inks", IrsCmykToWb, Normal1, {1, 1, 0, 0}, {0}, {}},
      {"cmyk->wb 1-bit two other inks", IrsCmykToWb, Normal1, {0, 1, 1, 0}, {0}, {}},
      {"cmyk->wb 1-bit three inks", IrsCmykToWb, Normal1, {1, 1, 1, 0}, {1}, {}},
      {"cmyk->wb 1-bit black alone", IrsCmykToWb, Normal1, {0, 0, 0, 1}, {1}, {}},
      {"cmyk->wb 1-bit no ink", IrsCmykToWb, Normal1, {0, 0, 0, 0}, {0}, {}},
      {"cmyk->wb no ink", IrsCmykToWb, Normal8, {0, 0, 0, 0}, {0}, {}},
      {"cmyk->wb 90", IrsCmykToWb, Normal8, {90, 90, 90, 0}, {90}, {}},
      {"cmyk->wb mean truncates", IrsCmykToWb, Normal8, {1, 1, 0, 0}, {0}, {}},
      {"cmyk->wb 16-bit", IrsCmykToWb, Normal16, {65535, 0, 2, 0}, {21845}, {}},
      {"rgb->bw white", IrsRgbToBw, Normal8, {255, 255, 255}, {255}, {}},
      {"rgb->bw red", IrsRgbToBw, Normal8, {255, 0, 0}, {72}, {}},
      {"rgb->bw green", IrsRgbToBw, Normal8, {0, 255, 0}, {145}, {}},
      {"rgb->bw blue", IrsRgbToBw, Normal8, {0, 0, 255}, {36}, {}},
      {"rgb->wb red", IrsRgbToWb, Normal8, {255, 0, 0}, {183}, {}},
      {"bw->rgb", IrsBwToRgb, Normal8, {77}, {77, 77, 77}, {}},
      {"wb->rgb", IrsWbToRgb, Normal8, {77}, {178, 178, 178}, {}},
      {"wb->rgb DS228", IrsWbToRgb, DS228, {0}, {255, 255, 255}, {}},
      {"bw->cmyk", IrsBwToCmyk, Normal8, {200}, {0, 0, 0, 55}, {}},
      {"bw->cmyk DS228", IrsBwToCmyk, DS228, {228}, {28, 28, 28, 28}, {}},
      {"wb->cmyk", IrsWbToCmyk, Normal16, {1234}, {0, 0, 0, 1234}, {}},
      {"wb->rgb premul", IrsWbToRgbPremul, Normal8, {50}, {150, 150, 150}, {200}},
      {"bw->cmyk premul", IrsBwToCmykPremul, Normal8, {50}, {0, 0, 0, 150}, {200}},
      {"rgb->wb premul", IrsRgbToWbPremul, Normal8, {0, 0, 255}, {164}, {200}},
      // Colour above its alpha (malformed premultiplied data) gives zero,
      // not a wrapped bright value.
      {"wb->rgb premul colour over alpha", IrsWbToRgbPremul, Normal8, {10}, {0, 0, 0}, {0}},
      {"bw->cmyk premul colour over alpha", IrsBwToCmykPremul, Normal2, {3}, {0, 0, 0, 0}, {1}},
      {"rgb->wb premul colour over alpha", IrsRgbToWbPremul, Normal16, {65535, 65535, 65535}, {0}, {100}},
  };
  // The output size of the case sets how many samples are read back. Exact comparison also works
  // for the MapDouble rows, because their values (0, 0.25, 0.5, 1) have exact binary forms.
  for (const Case& c : cases) EXPECT_EQ(run1(c.f, c.m, c.in, static_cast<int>(c.out.size()), c.matte), c.out) << c.what;
}

TEST(IrsConvertSpaceTest, BlackCurvePoints) {
  // Each pair is the smallest ink and the black expected from it. The neighbours 31/32, 127/128
  // and 191/192 are there to catch a curve that is off by one at those points.
  const std::pair<int, int> points[] = {{0, 0},    {31, 0},   {32, 1},   {64, 2},    {100, 18},  {127, 31},
                                        {128, 32}, {191, 95}, {192, 96}, {200, 116}, {254, 252}, {255, 255}};
  for (const auto& [e, k] : points) {
    // Magenta is one above the other two inks, so the test shows that black follows the smallest
    // ink. The e < 255 term stops 255 + 1 from wrapping to 0 in a byte, which would become the new
    // smallest ink. Starting kk at 9 shows that black is written even when the result is 0.
    uint8_t c = static_cast<uint8_t>(e), m = static_cast<uint8_t>(e + (e < 255)), y = static_cast<uint8_t>(e), kk = 9;
    IrsBlackGeneration(c, m, y, kk, 1);
    EXPECT_EQ(kk, k) << e;
    // Half the smallest ink, rounded down, is taken away, so an odd value keeps the larger part:
    // 127 - 63 = 64.
    EXPECT_EQ(c, e - e / 2) << e;
    EXPECT_EQ(m, e + (e < 255) - e / 2) << e;
  }
}

TEST(IrsConvertSpaceTest, QuantisersRoundAndClamp) {
  // NaN compares false with everything, so it needs a defined result before the conversion to an
  // integer, which would otherwise be undefined.
  EXPECT_EQ(IrsDoubleToByte(std::nan("")), 0);
  EXPECT_EQ(IrsDoubleToByte(-0.5), 0);
  EXPECT_EQ(IrsDoubleToByte(0.5), 128);
  EXPECT_EQ(IrsDoubleToByte(1.0), 255);
  // 0.998 x 255 = 254.49 rounds down to 254, while 0.5 x 255 = 127.5 above rounds up to 128.
  EXPECT_EQ(IrsDoubleToByte(0.998), 254);
  EXPECT_EQ(IrsDoubleTo2Bits(0.5), 2);
  // The scale here is 3, so the step from 0 to 1 lies between 0.16 x 3 = 0.48 and 0.17 x 3 = 0.51.
  EXPECT_EQ(IrsDoubleTo2Bits(0.16), 0);
  EXPECT_EQ(IrsDoubleTo2Bits(0.17), 1);
  EXPECT_EQ(IrsDoubleTo2Bits(7.0), 3);
}

namespace {

struct StepCase {
  const char* name;
  IrsConvStepFn f;
  // Samples per pixel read, written and taken from the matte row, where 0 means the step is listed
  // as using no matte. The last value is the sample count handed to stepOf, and it is 0 for steps
  // whose count is fixed by their own transform.
  int in, out, matte, components;
};

// Adding a row here puts a step under both the in-place test and the unhandled-map test. The
// counts must be right, since they set the pixel step and the buffer sizes.
const StepCase kSteps[] = {
    {"RgbToCmyk", IrsRgbToCmyk, 3, 4, 0, 0},
    {"CmykToRgb", IrsCmykToRgb, 4, 3, 0, 0},
    {"BwToRgb", IrsBwToRgb, 1, 3, 0, 0},
    {"WbToRgb", IrsWbToRgb, 1, 3, 0, 0},
    {"WbToRgbPremul", IrsWbToRgbPremul, 1, 3, 1, 0},
    {"BwToCmyk", IrsBwToCmyk, 1, 4, 0, 0},
    {"BwToCmykPremul", IrsBwToCmykPremul, 1, 4, 1, 0},
    {"WbToCmyk", IrsWbToCmyk, 1, 4, 0, 0},
    {"RgbToBw", IrsRgbToBw, 3, 1, 0, 0},
    {"RgbToWb", IrsRgbToWb, 3, 1, 0, 0},
    {"RgbToWbPremul", IrsRgbToWbPremul, 3, 1, 1, 0},
    {"CmykToBw", IrsCmykToBw, 4, 1, 0, 0},
    {"CmykToWb", IrsCmykToWb, 4, 1, 0, 0},
    {"InvertSamples", IrsInvertSamples, 3, 3, 0, 3},
    {"InvertMonoPremul", IrsInvertMonoPremul, 1, 1, 1, 1},
    {"Matte3To1", IrsMatte3To1, 3, 3, 3, 0},
    {"Matte3To1Premul", IrsMatte3To1Premul, 3, 3, 3, 0},
    {"MatteSpread", IrsMatteSpread, 1, 3, 0, 0},
    {"MatteSpreadInv", IrsMatteSpreadInv, 1, 3, 0, 0},
    {"MatteMax", IrsMatteMax, 3, 1, 0, 0},
    {"MatteMaxInv", IrsMatteMaxInv, 3, 1, 0, 0},
    {"MatteMin", IrsMatteMin, 3, 1, 0, 0},
    {"MatteMinInv", IrsMatteMinInv, 3, 1, 0, 0},
    {"CopySamples", IrsCopySamples, 3, 3, 0, 3},
};

double randomSample(Map m, std::mt19937& rng) {
  // Doubles leave early because their samples run from 0 to 1, and the shift by bitsOf below would
  // be too wide for an int.
  if (m == MapDouble) return std::uniform_real_distribution<double>(0, 1)(rng);
  // DS228 draws from all byte values, including those outside its 28 to 228 black and white
  // points, so the steps also meet out-of-range samples.
  const int top = m == DS228 ? 255 : (1 << bitsOf(m)) - 1;
  return std::uniform_int_distribution<int>(0, top)(rng);
}

}  // namespace

// Every step, every map: converting a row onto itself (same row, same
// pixel step) gives what converting it into another row gives.
TEST(IrsConvertSpaceTest, InPlaceEqualsOutOfPlace) {
  std::mt19937 rng(11);
  // An odd count makes 1-bit rows end inside a byte: 37 pixels of 3 samples take 111 bits.
  constexpr int kPixels = 37;
  for (const StepCase& c : kSteps) {
    for (Map m : kSeven) {
      // Both rows advance by the larger of the two counts, so a pixel's output lands on its own
      // input. With a step of 1, a transform from one sample to three would overwrite pixels it
      // had not yet read.
      const int p = std::max(c.in, c.out);
      // Sized for 8-byte samples whatever the map. The matte row fits as well, since no row of
      // kSteps lists more matte samples than p.
      const size_t bytes = static_cast<size_t>(kPixels) * p * 8 + 16;
      std::vector<uint8_t> a(bytes), b(bytes), out(bytes), matte(bytes);
      for (int i = 0; i < kPixels * p; ++i) store(m, a, i, randomSample(m, rng));
      for (int i = 0; i < kPixels * std::max(c.matte, 1); ++i)
        store(matteMapOf(m), matte, i, randomSample(matteMapOf(m), rng));
      // The copy is taken before either run, so both conversions start from the same samples and a
      // stays untouched as the source.
      b = a;
      const IrsConvStep st = stepOf(c.f, m, c.components);
      const IrsConvCursor mc{matte.data(), 0, std::max(c.matte, 1)};
      st.fn(IrsConvCursor{out.data(), 0, p}, IrsConvCursor{a.data(), 0, p}, mc, kPixels, st);
      st.fn(IrsConvCursor{b.data(), 0, p}, IrsConvCursor{b.data(), 0, p}, mc, kPixels, st);
      // Only the c.out samples a step writes are compared. When a step shrinks the pixel, the rest
      // of it still holds input in b but zeros in out.
      for (int i = 0; i < kPixels; ++i)
        for (int k = 0; k < c.out; ++k)
          ASSERT_EQ(load(m, b, i * p + k), load(m, out, i * p + k)) << c.name << " " << IrsMapName(m) << " px " << i;
      // A count of 0 writes nothing.
      std::vector<uint8_t> untouched(bytes, 0x3C), copy = untouched;
      st.fn(IrsConvCursor{untouched.data(), 0, p}, IrsConvCursor{a.data(), 0, p}, mc, 0, st);
      ASSERT_EQ(untouched, copy) << c.name;
    }
  }
}

TEST(IrsConvertSpaceTest, UnhandledMapsRaiseBeforeWriting) {
  for (const StepCase& c : kSteps) {
    for (Map m : {MapFloat, MapComplex, MapInd8}) {
      std::vector<uint8_t> src(256, 1), dst(256, 7), matte(256, 255);
      const IrsConvStep st = stepOf(c.f, m, c.components);
      const IrsRaised r = IrsCatchRaise([&] {
        // The count is not zero, so there is work to refuse, and the destination filled with 7
        // would show any sample written before the raise.
        st.fn(IrsConvCursor{dst.data(), 0, 4}, IrsConvCursor{src.data(), 0, 4}, IrsConvCursor{matte.data(), 0, 3}, 4,
              st);
      });
      EXPECT_TRUE(r.unsupported) << c.name;
      EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected Irs::Map")) << c.name;
      // The steps raise under this name, while the two selectors tested below raise under
      // IrsConvertSpace.
      EXPECT_EQ(r.file, "IrsSwitchMapNoInd") << c.name;
      EXPECT_EQ(dst, std::vector<uint8_t>(256, 7)) << c.name;
    }
  }
}

// Selection goes by the destination and source spaces and the alpha-aware flag. In this table the
// matte is asked for exactly where a Premul step is chosen, and the BW16U from CMYK16U row shows
// that wider, unpremultiplied types resolve to the same step as the plain ones.
TEST(IrsConvertSpaceTest, SpaceTransformSelection) {
  struct Case {
    int d, s;
    bool alphaAware;
    IrsConvStepFn f;
    bool matte;
  } cases[] = {
      {RGB, CMYK, true, IrsCmykToRgb, false},  {RGB, BW, true, IrsBwToRgb, false},
      {RGB, WB, true, IrsWbToRgbPremul, true}, {RGB, WB, false, IrsWbToRgb, false},
      {CMYK, RGB, true, IrsRgbToCmyk, false},  {CMYK, BW, true, IrsBwToCmykPremul, true},
      {CMYK, BW, false, IrsBwToCmyk, false},   {CMYK, WB, true, IrsWbToCmyk, false},
      {BW, RGB, true, IrsRgbToBw, false},      {BW, CMYK, true, IrsCmykToBw, false},
      {WB, RGB, true, IrsRgbToWbPremul, true}, {WB, RGB, false, IrsRgbToWb, false},
      {WB, CMYK, true, IrsCmykToWb, false},    {BW16U, CMYK16U, false, IrsCmykToBw, false},
  };
  for (const Case& c : cases) {
    bool m = false;
    EXPECT_EQ(IrsSelectSpaceTransform(c.d, c.s, Normal8, c.alphaAware, &m), c.f)
        << IrsPixelTypeName(c.d) << " <- " << IrsPixelTypeName(c.s);
    EXPECT_EQ(m, c.matte) << IrsPixelTypeName(c.d) << " <- " << IrsPixelTypeName(c.s);
    // The selector sets the flag but does not clear it, so a caller must start it at false and may
    // gather the answers of several calls in one flag.
    bool set = true;
    IrsSelectSpaceTransform(c.d, c.s, Normal8, c.alphaAware, &set);
    EXPECT_TRUE(set) << "never cleared";
  }
  // Equal spaces raise instead of returning a copy step, and BW against WB raises too, so callers
  // must handle copies and plain inversions before asking for a transform.
  for (auto [d, s] : {std::pair{RGB, RGB},
                      {CMYK, CMYK},
                      {BW, WB},
                      {Matte, RGB},
                      {RGB, Matte},
                      {GenericThree, RGB},
                      {RGB, GenericThree}}) {
    bool m = false;
    const IrsRaised r = IrsCatchRaise([&] { IrsSelectSpaceTransform(d, s, Normal8, true, &m); });
    EXPECT_TRUE(r.logicError) << IrsPixelTypeName(d) << " <- " << IrsPixelTypeName(s);
    EXPECT_EQ(r.description, IrsLogicErrorText("No Colorspace Transform"));
    EXPECT_EQ(r.file, "IrsConvertSpace");
  }
}

// The plain 3to1 step blends each sample towards mid-grey by its own matte: 0 under 128 gives 128
// x 127 / 255 = 63.75, rounded to 64. The premultiplied step adds half the gap to the largest
// matte: with mattes 128, 255, 255 the gap is 127, so 0 becomes 64. In the cap case 200 + 100
// would pass the top matte of 200 and stays at 200.
TEST(IrsConvertSpaceTest, MatteSteps) {
  struct Case {
    const char* what;
    IrsConvStepFn f;
    Map m;
    V in, out, matte;
  } cases[] = {
      {"3to1 no matte", IrsMatte3To1, Normal8, {10, 200, 255}, {128, 128, 128}, {0, 0, 0}},
      {"3to1 full matte", IrsMatte3To1, Normal8, {10, 200, 255}, {10, 200, 255}, {255, 255, 255}},
      {"3to1 half of one", IrsMatte3To1, Normal8, {255, 0, 0}, {255, 64, 0}, {255, 128, 255}},
      {"3to1 premul adds half the shortfall",
       IrsMatte3To1Premul,
       Normal8,
       {0, 100, 50},
       {64, 100, 50},
       {128, 255, 255}},
      {"3to1 premul caps at the top matte", IrsMatte3To1Premul, Normal8, {200, 100, 0}, {200, 100, 0}, {0, 200, 200}},
      {"spread", IrsMatteSpread, Normal8, {77}, {77, 77, 77}, {}},
      {"spread inv", IrsMatteSpreadInv, Normal4, {3}, {12, 12, 12}, {}},
      {"max", IrsMatteMax, Normal8, {5, 90, 40}, {90}, {}},
      {"max inv", IrsMatteMaxInv, Normal8, {5, 90, 40}, {165}, {}},
      {"min", IrsMatteMin, Normal16, {5, 90, 40}, {5}, {}},
      {"min inv", IrsMatteMinInv, Normal8, {5, 90, 40}, {250}, {}},
      {"min inv DS228", IrsMatteMinInv, DS228, {0, 90, 40}, {255}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(run1(c.f, c.m, c.in, static_cast<int>(c.out.size()), c.matte), c.out) << c.what;

  // Three alpha samples reduce to their largest plain value, whichever side is inverted. Plain 5,
  // 90, 40 stored inverted is 250, 165, 215; the smallest is 165, and inverting it gives 90 again.
  // That is why an inverted source uses the Min steps.
  struct Sel {
    int d, s;
    IrsConvStepFn f;
  } sel[] = {{Matte3A, Matte, IrsMatteSpread},       {Matte3AInv, MatteInv, IrsMatteSpread},
             {Matte3AInv, Matte, IrsMatteSpreadInv}, {Matte, Matte3A, IrsMatteMax},
             {MatteInv, Matte3A, IrsMatteMaxInv},    {Matte, Matte3AInv, IrsMatteMinInv},
             {MatteInv, Matte3AInv, IrsMatteMin}};
  for (const Sel& s : sel) EXPECT_EQ(IrsSelectMatteCountStep(s.d, s.s), s.f) << IrsPixelTypeName(s.d);
  EXPECT_EQ(IrsSelectMatte3To1(true), IrsMatte3To1Premul);
  EXPECT_EQ(IrsSelectMatte3To1(false), IrsMatte3To1);
}

TEST(IrsConvertSpaceTest, InvertMonoPremulInvertsPlainlyUnderOneFullMatte) {
  // The zeros after the first matte value are a trap: a step that moved along the matte would give
  // 0 for the second pixel instead of 155.
  std::vector<uint8_t> src = {10, 100, 250, 0}, dst(4), matte = {255, 0, 0};
  const IrsConvStep st = stepOf(IrsInvertMonoPremul, Normal8, 1);
  // A matte pixel step of 0 applies one matte value to the whole row.
  st.fn(IrsConvCursor{dst.data(), 0, 1}, IrsConvCursor{src.data(), 0, 1}, IrsConvCursor{matte.data(), 0, 0}, 4, st);
  EXPECT_EQ(dst, (std::vector<uint8_t>{245, 155, 5, 255}));
  // A varying matte: a - v, zero where the colour exceeds its alpha.
  std::vector<uint8_t> varying = {255, 100, 255, 0};
  st.fn(IrsConvCursor{dst.data(), 0, 1}, IrsConvCursor{src.data(), 0, 1}, IrsConvCursor{varying.data(), 0, 1}, 4, st);
  EXPECT_EQ(dst, (std::vector<uint8_t>{245, 0, 5, 0}));
  // A one-value matte below full scale is not a plain inversion.
  std::vector<uint8_t> half = {128};
  // The single value 128 takes the place of 255: 128 - 10 = 118 and 128 - 100 = 28, 250 is above
  // the matte and gives 0, and 0 gives 128.
  st.fn(IrsConvCursor{dst.data(), 0, 1}, IrsConvCursor{src.data(), 0, 1}, IrsConvCursor{half.data(), 0, 0}, 4, st);
  EXPECT_EQ(dst, (std::vector<uint8_t>{118, 28, 0, 128}));
}

TEST(IrsConvertSpaceTest, CopyAndInvertSampleCounts) {
  for (IrsConvStepFn f : {IrsCopySamples, IrsInvertSamples}) {
    // Counts from 1 to 6 are handled; 0 and 7 lie just outside and must leave the destination as
    // it was.
    for (int n : {0, 1, 6, 7}) {
      std::vector<uint8_t> src(16), dst(16, 9);
      for (int i = 0; i < 16; ++i) src[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
      const IrsConvStep st = stepOf(f, Normal8, n);
      // The pixel step of 7 leaves at least one untouched sample after each pixel, so a write past
      // n shows up as a lost 9. The empty matte cursor is enough because neither step reads a
      // matte.
      st.fn(IrsConvCursor{dst.data(), 0, 7}, IrsConvCursor{src.data(), 0, 7}, IrsConvCursor{}, 2, st);
      for (int i = 0; i < 14; ++i) {
        const bool written = n >= 1 && n <= 6 && i % 7 < n;
        const int want = !written ? 9 : f == IrsCopySamples ? i + 1 : 255 - (i + 1);
        EXPECT_EQ(dst[static_cast<size_t>(i)], want) << n << " " << i;
      }
    }
  }
  // The same start returns at once, whatever the pixel steps.
  std::vector<uint8_t> row = {1, 2, 3, 4, 5, 6};
  const IrsConvStep st = stepOf(IrsCopySamples, Normal8, 1);
  // A real copy with these unequal steps would turn the row into 1, 3, 5, 4, 5, 6, so an unchanged
  // row proves the early return.
  st.fn(IrsConvCursor{row.data(), 0, 1}, IrsConvCursor{row.data(), 0, 2}, IrsConvCursor{}, 3, st);
  EXPECT_EQ(row, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  // Sub-byte maps compare the bit offsets too.
  std::vector<uint8_t> bits = {0xF0};
  const IrsConvStep b = stepOf(IrsCopySamples, Normal1, 1);
  // Both cursors share a byte pointer but start four bits apart. The high four bits are copied
  // onto the low four, turning 0xF0 into 0xFF; comparing pointers alone would skip the copy and
  // leave 0xF0.
  b.fn(IrsConvCursor{bits.data(), 4, 1}, IrsConvCursor{bits.data(), 0, 1}, IrsConvCursor{}, 4, b);
  EXPECT_EQ(bits[0], 0xFF);
}

TEST(IrsConvertSpaceTest, CopyStepSelection) {
  for (Map m : kSeven) EXPECT_NE(IrsSelectCopyStep(m), nullptr);
  // DS228 samples are moved as plain bytes, since a copy does not depend on the scale of the
  // values.
  EXPECT_EQ(IrsSelectCopyStep(DS228), IrsSelectCopyStep(Normal8));
  for (Map m : {MapFloat, MapComplex, MapInd8, MapInd1}) {
    // The raise comes from the selection itself, before any step is run, so an indexed, float or
    // complex map never yields a copy step to call.
    const IrsRaised r = IrsCatchRaise([&] { IrsSelectCopyStep(m); });
    EXPECT_TRUE(r.unsupported);
    EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected Irs::Map"));
    EXPECT_EQ(r.file, "IrsConvertSpace");
  }
}
