// The raster conversion dispatcher: shortcuts, alpha settlement, uniform
// sources, the matte row, indexed sources and destinations, and end-to-end
// conversions into the display type BGR against the composed formulas.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Irs/IrsBuf_Solid.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsPixelValue.h"
#include "Support/IrsConvTestUtil.h"
#include "Support/IrsRaise.h"
#include "Support/IrsTestAlphaBuf.h"

using namespace Irs;
using namespace IrsConvTest;

namespace {

// A standard buffer (colour stored per pixel) with an alpha plane.
IrsRas withAlpha(IrsPixelType t, const IgcRect& r) {
  IrsRas v = IrsCreateRasStandard(IrsRasSpec(t, r));
  v.buf()->changeHasAlpha(true);
  return v;
}

void fillValue(IrsRas& v, std::vector<int> samples) {
  IrsSamples s;
  s.set(dataTypeOf(v.pixelType()), samples.size() > 0 ? samples[0] : 0, samples.size() > 1 ? samples[1] : 0,
        samples.size() > 2 ? samples[2] : 0, samples.size() > 3 ? samples[3] : 0, 0);
  v.buf()->fill(v.bufferRect(), s);
}

void fillAlphaValue(IrsRas& v, std::vector<int> samples) {
  IrsSamples s;
  s.set(dataTypeOf(v.buffer()->mattePixelType()), samples[0], samples.size() > 1 ? samples[1] : 0,
        samples.size() > 2 ? samples[2] : 0, 0, 0);
  v.buf()->fillAlpha(v.bufferRect(), s);
}

// An indexed standard buffer over a colormap raster of one row.
IrsRas indexed(IrsPixelType indexType, const std::vector<double>& indices, int w, int h, IrsRas colormap) {
  IrsRas v = IrsCreateRasStandard(IrsRasSpec(indexType, IgcRect(0, 0, w, h)));
  v.buf()->changeColormap(colormap.buf());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) putRaw(v, x, y, 0, indices[static_cast<size_t>(y * w + x)]);
  return v;
}

}  // namespace

TEST(IrsConvertTest, DisjointRectanglesConvertNothingButMarkContents) {
  IrsRas src = rasterOf(RGB, 2, 2, std::vector<double>(12, 9));
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(BGR, IgcRect(5, 5, 7, 7)));
  ASSERT_FALSE(dst.buffer()->hasContents());
  dst.convert(src, 1);
  EXPECT_TRUE(dst.buffer()->hasContents());
  EXPECT_EQ(samplesOf(dst), std::vector<double>(12, 0));
}

TEST(IrsConvertTest, EqualTypesCopyAndOpaqueAlphaMakesPremultiplicationIrrelevant) {
  const std::vector<double> px = {1, 2, 3, 40, 50, 60, 7, 8, 9, 200, 210, 220};
  IrsRas src = rasterOf(RGB, 2, 2, px);
  for (int t : {RGB, RGBU}) {
    IrsRas dst = IrsCreateRasRaster(IrsRasSpec(t, IgcRect(0, 0, 2, 2)));
    dst.convert(src, 1);
    EXPECT_EQ(samplesOf(dst), px) << IrsPixelTypeName(t);
  }
}

// Generic types have no unpremultiplied partner: an opaque generic source
// converts like any other.
TEST(IrsConvertTest, OpaqueGenericSourcesConvert) {
  IrsRas src = rasterOf(GenericThree, 2, 1, {1, 2, 3, 4, 5, 255});
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(GenericThree16, IgcRect(0, 0, 2, 1)));
  dst.convert(src, 1);
  EXPECT_EQ(samplesOf(dst), (std::vector<double>{257, 514, 771, 1028, 1285, 65535}));
}

// A source whose alpha is Zero: a premultiplied destination becomes zero in
// colour and alpha; an unpremultiplied one keeps the colour under alpha 0.
TEST(IrsConvertTest, ZeroAlphaGivesZeroOnlyIntoAPremultipliedDestination) {
  const struct {
    PixelTypeId src, dst;
    std::vector<double> colour;
  } cases[] = {
      {RGB16, BGR, {0, 0, 0}}, {RGB16U, BGRU, {12, 8, 4}},  // (v + 128) / 257
  };
  for (const auto& c : cases) {
    IrsRas src = withAlpha(c.src, IgcRect(0, 0, 3, 2));
    fillValue(src, {1000, 2000, 3000});
    fillAlphaValue(src, {0});
    ASSERT_EQ(src.buffer()->alphaValueCase(), Zero);
    IrsRas dst = withAlpha(c.dst, IgcRect(0, 0, 3, 2));
    fillValue(dst, {5, 6, 7});
    fillAlphaValue(dst, {255});
    dst.convert(src, 1);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(getRaw(dst, x, y, k), c.colour[k]) << IrsPixelTypeName(c.dst);
        EXPECT_EQ(getRaw(dst, x, y, 0, true), 0) << IrsPixelTypeName(c.dst);
      }
  }
}

// One colour over an alpha that varies is not a uniform source: a
// subtractive grey into RGB reads each pixel's own alpha (alpha - grey).
TEST(IrsConvertTest, UniformColourOverARasterAlphaConvertsEachPixel) {
  class SolidColour : public IrsTestAlphaBuf {
   public:
    SolidColour() : IrsTestAlphaBuf(WB, IgcXY(4, 1)) {}
    ValueCase valueCase() const override { return Solid; }
  };
  IgcSmartPointer<SolidColour> sb = new SolidColour;
  const int alpha[] = {200, 255, 60, 100};
  for (int x = 0; x < 4; ++x) {
    sb->memory()[x * 2] = 50;
    sb->memory()[x * 2 + 1] = static_cast<uint8_t>(alpha[x]);
  }
  IrsRas src(sb.get());
  ASSERT_TRUE(src.isSolid());
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 4, 1)));
  dst.convert(src, 1);
  for (int x = 0; x < 4; ++x)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(getRaw(dst, x, 0, k), alpha[x] - 50) << x;
}

TEST(IrsConvertTest, UniformSourceConvertsOnePixelAndFills) {
  IrsRas src = IrsCreateRasStandard(IrsRasSpec(CMYK, IgcRect(0, 0, 64, 64)));
  fillValue(src, {128, 0, 255, 0});
  ASSERT_TRUE(src.isSolid());
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(BGR, IgcRect(10, 10, 30, 20)));
  dst.convert(src, 1);
  for (int y = 10; y < 20; ++y)
    for (int x = 10; x < 30; ++x) {
      EXPECT_EQ(getRaw(dst, x, y, 0), 0);    // B from Y = 255
      EXPECT_EQ(getRaw(dst, x, y, 1), 255);  // G from M = 0
      EXPECT_EQ(getRaw(dst, x, y, 2), 127);  // R = (127 * 255 + 128) / 255
    }
}

TEST(IrsConvertTest, ThreeSampleSolidAlphaGivesItsLargestSample) {
  IrsRas src = withAlpha(RGB3A, IgcRect(0, 0, 4, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (int k = 0; k < 3; ++k) putRaw(src, x, y, k, 10 * (x + y + k));
  fillAlphaValue(src, {10, 200, 30});
  IrsRas dst = withAlpha(RGB, IgcRect(0, 0, 4, 4));
  dst.convert(src, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      IrsSamples a;
      dst.readAlphaValue(IgcPos(x, y), a);
      EXPECT_EQ(a.bytes()[0], 200);
    }
}

// A subtractive grey with its alpha into RGB reads the matte row:
// R = G = B = alpha - grey, from a raster alpha and from a uniform source.
TEST(IrsConvertTest, PremultipliedWbIntoRgbReadsTheMatte) {
  IrsRas src = withAlpha(WB, IgcRect(0, 0, 3, 1));
  const int grey[] = {50, 0, 90}, alpha[] = {200, 255, 60};
  for (int x = 0; x < 3; ++x) {
    putRaw(src, x, 0, 0, grey[x]);
    putRaw(src, x, 0, 0, alpha[x], true);
  }
  IrsRas dst = withAlpha(RGB, IgcRect(0, 0, 3, 1));
  // The destination's alpha is a raster already: it is replaced too.
  for (int x = 0; x < 3; ++x) putRaw(dst, x, 0, 0, 1 + x, true);
  ASSERT_EQ(dst.buffer()->alphaValueCase(), Raster);
  dst.convert(src, 1);
  for (int x = 0; x < 3; ++x) {
    const double want = alpha[x] > grey[x] ? alpha[x] - grey[x] : 0;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(getRaw(dst, x, 0, k), want) << x;
    EXPECT_EQ(getRaw(dst, x, 0, 0, true), alpha[x]) << x;
  }
  IrsRas solid = withAlpha(WB, IgcRect(0, 0, 8, 8));
  fillValue(solid, {50});
  fillAlphaValue(solid, {200});
  IrsRas out = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 8, 8)));
  out.convert(solid, 1);
  EXPECT_EQ(samplesOf(out), std::vector<double>(8 * 8 * 3, 150));
  // Without an alpha plane the grey is opaque.
  IrsRas plain = rasterOf(WB, 2, 1, {50, 255});
  IrsRas rgb = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 2, 1)));
  rgb.convert(plain, 1);
  EXPECT_EQ(samplesOf(rgb), (std::vector<double>{205, 205, 205, 0, 0, 0}));
}

// An inverted alpha plane read for the matte row is inverted back first:
// WB over a MatteInv alpha into RGB without alpha gives alpha - grey.
TEST(IrsConvertTest, AnInvertedSourceAlphaIsInvertedForTheMatteRow) {
  const int grey[] = {50, 0, 90}, alpha[] = {200, 255, 60};
  IrsRas src = IrsCreateRasStandard(IrsRasSpec(WB, IgcRect(0, 0, 3, 1)));
  src.buf()->changeHasAlpha(true);
  IrsRas inverted = rasterOf(MatteInv, 3, 1, {255.0 - alpha[0], 255.0 - alpha[1], 255.0 - alpha[2]});
  src.buf()->setAlphaBuffer(inverted.buf());
  ASSERT_TRUE(src.buffer()->mattePixelType().isInverted());
  for (int x = 0; x < 3; ++x) putRaw(src, x, 0, 0, grey[x]);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 3, 1)));
  dst.convert(src, 1);
  for (int x = 0; x < 3; ++x)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(getRaw(dst, x, 0, k), alpha[x] > grey[x] ? alpha[x] - grey[x] : 0) << x;
}

TEST(IrsConvertTest, NarrowingConvertsInModeOneAndRefusesToDither) {
  IrsRas src = rasterOf(BW, 4, 1, {0, 127, 128, 255});
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(BW1, IgcRect(0, 0, 4, 1)));
  dst.convert(src, 1);
  EXPECT_EQ(samplesOf(dst), (std::vector<double>{0, 0, 1, 1}));
  const IrsRaised r = IrsCatchRaise([&] { dst.convert(src, 2); });
  EXPECT_TRUE(r.unsupported);
  EXPECT_EQ(r.description, IrsUnsupportedText("quantization error-prop dither"));
}

TEST(IrsConvertTest, IndexedSourceGoesThroughItsConvertedColormap) {
  IrsRas cmap = rasterOf(RGB, 4, 1, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
  IrsRas src = indexed(Index, {0, 1, 2, 3, 3, 2, 9, 0}, 4, 2, cmap);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(BGR, IgcRect(0, 0, 4, 2)));
  dst.convert(src, 1);
  // An index past the colormap takes its last entry.
  EXPECT_EQ(samplesOf(dst), (std::vector<double>{30,  20,  10,  60, 50, 40, 90,  80,  70,  120, 110, 100,
                                                 120, 110, 100, 90, 80, 70, 120, 110, 100, 30,  20,  10}));
  // A 4-bit index into 16-bit grey.
  IrsRas greyMap = rasterOf(BW, 3, 1, {0, 128, 255});
  IrsRas src4 = indexed(Index4, {2, 1, 0}, 3, 1, greyMap);
  IrsRas dst16 = IrsCreateRasRaster(IrsRasSpec(BW16, IgcRect(0, 0, 3, 1)));
  dst16.convert(src4, 1);
  EXPECT_EQ(samplesOf(dst16), (std::vector<double>{65535, 32896, 0}));
}

TEST(IrsConvertTest, IndexedDestinationsDitherByMode) {
  IrsRas palette = rasterOf(RGB, 2, 1, {0, 0, 0, 255, 255, 255});
  IrsRas dst = indexed(Index, {0, 0, 0}, 3, 1, palette);
  IrsRas src = rasterOf(RGB, 3, 1, {10, 10, 10, 250, 240, 200, 100, 100, 100});
  dst.convert(src, 1);
  EXPECT_EQ(samplesOf(dst), (std::vector<double>{0, 1, 0}));
  const IrsRaised r = IrsCatchRaise([&] { dst.convert(src, 3); });
  EXPECT_TRUE(r.unsupported);
  EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected IgcDataTypeId"));
}

TEST(IrsConvertTest, ConvertAreaConvertsEachRectangleOnce) {
  IrsRas src = rasterOf(RGB, 6, 6, std::vector<double>(108, 77));
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(BGR, IgcRect(0, 0, 6, 6)));
  IgcRectArea area;
  area |= IgcRect(0, 0, 2, 2);
  area |= IgcRect(3, 3, 5, 5);
  area |= IgcRect(4, 0, 9, 1);
  dst.convertArea(area, src);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool in = (x < 2 && y < 2) || (x >= 3 && x < 5 && y >= 3 && y < 5) || (x >= 4 && y == 0);
      EXPECT_EQ(getRaw(dst, x, y, 1), in ? 77 : 0) << x << "," << y;
    }
}

// Display conversions of whole tiles against the formulas composed by hand.
TEST(IrsConvertTest, TilesIntoBgrMatchTheComposedFormulas) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> byte(0, 255), word(0, 65535);
  constexpr int w = 37, h = 5;
  struct Case {
    int type;
    int (*expect)(const std::vector<int>& px, int channel);  // channel 0 = B
  } cases[] = {
      {CMYK, [](const std::vector<int>& p, int ch) { return ((255 - p[2 - ch]) * (255 - p[3]) + 128) / 255; }},
      {RGB16, [](const std::vector<int>& p, int ch) { return (p[2 - ch] + 128) / 257; }},
      {BW, [](const std::vector<int>& p, int) { return p[0]; }},
      {WB, [](const std::vector<int>& p, int) { return 255 - p[0]; }},
      {RGB, [](const std::vector<int>& p, int ch) { return p[2 - ch]; }},
      {xRGB, [](const std::vector<int>& p, int ch) { return p[3 - ch]; }},
      {BW1, [](const std::vector<int>& p, int) { return 255 * p[0]; }},
  };
  for (const Case& c : cases) {
    const IrsPixelType t = c.type;
    const int n = t.numComponents();
    const bool wide = dataTypeOf(t) == IgcDtBit16Id, bit = dataTypeOf(t) == IgcDtBit1Id;
    std::vector<double> px;
    for (int i = 0; i < w * h * n; ++i) px.push_back(bit ? byte(rng) & 1 : wide ? word(rng) : byte(rng));
    IrsRas src = rasterOf(t, w, h, px);
    IrsRas dst = IrsCreateRasRaster(IrsRasSpec(BGR, IgcRect(0, 0, w, h)));
    dst.convert(src, 1);
    for (int i = 0; i < w * h; ++i) {
      std::vector<int> p(px.begin() + i * n, px.begin() + (i + 1) * n);
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_EQ(getRaw(dst, i % w, i / w, ch), c.expect(p, ch)) << t.name() << " pixel " << i << " ch " << ch;
    }
  }
}

TEST(IrsConvertTest, BufferDuplicateIntoAnotherTypeConverts) {
  IrsRas src = IrsCreateRasStandard(IrsRasSpec(RGB, IgcRect(0, 0, 2, 1)));
  putRaw(src, 0, 0, 0, 10);
  putRaw(src, 0, 0, 2, 30);
  putRaw(src, 1, 0, 1, 255);
  IrsRas dup = src.duplicate(BGR16);
  EXPECT_EQ(dup.pixelType(), BGR16);
  EXPECT_EQ(samplesOf(dup), (std::vector<double>{7710, 0, 2570, 0, 65535, 0}));
  IrsRas raster = rasterOf(RGB, 1, 1, {1, 2, 3});
  EXPECT_EQ(samplesOf(raster.duplicate(BW)), (std::vector<double>{(2 * 1 + 4 * 2 + 3) / 7}));
}

// Six-sample pixels convert whole (no sample is dropped).
TEST(IrsConvertTest, SixSamplePixelsConvertWhole) {
  IrsRas src = rasterOf(GenericSix, 2, 1, {1, 2, 3, 4, 5, 6, 250, 251, 252, 253, 254, 255});
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(GenericSix16, IgcRect(0, 0, 2, 1)));
  dst.convert(src, 1);
  std::vector<double> want;
  for (double v : {1, 2, 3, 4, 5, 6, 250, 251, 252, 253, 254, 255}) want.push_back(257 * v);
  EXPECT_EQ(samplesOf(dst), want);
  IrsRas back = IrsCreateRasRaster(IrsRasSpec(GenericSix4, IgcRect(0, 0, 2, 1)));
  back.convert(dst, 1);
  EXPECT_EQ(samplesOf(back), (std::vector<double>{0, 0, 0, 0, 0, 0, 15, 15, 15, 15, 15, 15}));
}

// An index into an inverted three-sample matte complements all three samples.
TEST(IrsConvertTest, IndexedCopyIntoAnInvertedThreeSampleMatte) {
  IrsRas cmap = rasterOf(Matte3A, 2, 1, {10, 20, 30, 200, 100, 0});
  IrsRas src = indexed(Index, {1, 0}, 2, 1, cmap);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Matte3AInv, IgcRect(0, 0, 2, 1)));
  dst.copyFromIndexed(src, cmap);
  EXPECT_EQ(samplesOf(dst), (std::vector<double>{55, 155, 255, 245, 235, 225}));
}

// A solid buffer source (colour and opaque alpha constant) into BGR and into
// a standard buffer with alpha.
TEST(IrsConvertTest, SolidBufferSourceFillsTheIntersection) {
  IrsRas src = IrsCreateRasSolid(IrsPixelValue(CMYK, 0, 255, 128, 0, 0), IgcRect(0, 0, 100, 100), 1.0);
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(BGR, IgcRect(90, 95, 110, 105)));
  dst.convert(src, 1);
  for (int y = 95; y < 105; ++y)
    for (int x = 90; x < 110; ++x) {
      const bool in = x < 100 && y < 100;
      EXPECT_EQ(getRaw(dst, x, y, 0), in ? 127 : 0) << x << "," << y;
      EXPECT_EQ(getRaw(dst, x, y, 1), 0) << x << "," << y;
      EXPECT_EQ(getRaw(dst, x, y, 2), in ? 255 : 0) << x << "," << y;
    }
  IrsRas withA = withAlpha(RGB16, IgcRect(0, 0, 4, 4));
  fillAlphaValue(withA, {7});
  withA.convert(src, 1);
  EXPECT_EQ(getRaw(withA, 3, 3, 0), 65535);
  EXPECT_EQ(getRaw(withA, 3, 3, 1), 0);
  EXPECT_EQ(getRaw(withA, 3, 3, 2), 127 * 257);
  EXPECT_EQ(getRaw(withA, 3, 3, 0, true), 65535);
}

TEST(IrsConvertTest, IndexedDestinationsCompareColoursInRGB) {
  // A BGR palette (black, red, white, dark blue), and sources of other types:
  // each is mapped by its colour, whatever the palette's or its own layout.
  IrsRas palette = rasterOf(BGR, 4, 1, {0, 0, 0, 0, 0, 250, 255, 255, 255, 90, 0, 0});
  const std::vector<double> want = {1, 2, 0, 3};
  struct Case {
    PixelTypeId type;
    std::vector<double> samples;  // red, white, black, dark blue
  } cases[] = {
      {RGB, {240, 10, 0, 250, 250, 250, 5, 5, 5, 0, 0, 80}},
      {BGR, {0, 10, 240, 250, 250, 250, 5, 5, 5, 80, 0, 0}},
      {RGB16, {61680, 2570, 0, 64250, 64250, 64250, 1285, 1285, 1285, 0, 0, 20560}},
      {CMYK, {15, 245, 255, 0, 5, 5, 5, 0, 0, 0, 0, 250, 255, 255, 175, 0}},
  };
  for (const Case& c : cases) {
    for (int mode : {1, 2}) {
      IrsRas dst = indexed(Index, {0, 0, 0, 0}, 4, 1, palette);
      dst.convert(rasterOf(c.type, 4, 1, c.samples), mode);
      EXPECT_EQ(samplesOf(dst), want) << IrsPixelTypeName(c.type) << " mode " << mode;
    }
  }
  // An indexed source whose colormap is BGR too, into an RGB palette.
  IrsRas rgbPalette = rasterOf(RGB, 3, 1, {0, 0, 0, 255, 255, 255, 250, 0, 0});
  IrsRas src = indexed(Index, {0, 1, 2, 3}, 4, 1, palette);
  IrsRas dst = indexed(Index, {0, 0, 0, 0}, 4, 1, rgbPalette);
  dst.convert(src, 1);
  EXPECT_EQ(samplesOf(dst), (std::vector<double>{0, 2, 1, 0}));
  // Two RGB maps of one size whose second entries differ: found again by colour.
  IrsRas other = rasterOf(RGB, 3, 1, {0, 0, 0, 250, 0, 0, 250, 0, 0});
  IrsRas fromOther = indexed(Index, {2, 1, 0, 1}, 4, 1, other);
  dst.convert(fromOther, 1);
  EXPECT_EQ(samplesOf(dst), (std::vector<double>{2, 2, 0, 2}));
}
