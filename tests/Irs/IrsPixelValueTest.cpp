// Pixel values: construction, premultiplication, matte changes, inversion,
// comparison, hashing, the text form, conversion and blending.

#include "Irs/IrsPixelValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Igc/IgcDumpable.h"
#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_Solid.h"
#include "Irs/IrsRas.h"
#include "Support/IrsRaise.h"

using namespace Irs;

namespace {

using IrsBufDetail::dataTypeOf;

// Sample k of a block read at the data type's width.
double sampleOf(const IrsSamples& b, IgcDataTypeId dt, int k) {
  switch (dt) {
    case IgcDtBit1Id:
      return (b.bytes()[k / 8] >> (7 - k % 8)) & 1;
    case IgcDtBit2Id:
      return (b.bytes()[k / 4] >> (6 - 2 * (k % 4))) & 3;
    case IgcDtBit4Id:
      return (b.bytes()[k / 2] >> (4 - 4 * (k % 2))) & 15;
    case IgcDtBit8Id:
      return b.bytes()[k];
    case IgcDtBit16Id: {
      uint16_t v;
      std::memcpy(&v, b.bytes() + 2 * k, 2);
      return v;
    }
    case IgcDtDoubleId: {
      double v;
      std::memcpy(&v, b.bytes() + 8 * k, 8);
      return v;
    }
    default:
      return -1;
  }
}

std::vector<double> color(const IrsPixelValue& v) {
  std::vector<double> out;
  for (int k = 0; k < v.pixelType().numComponents(); ++k)
    out.push_back(sampleOf(v.colorSamples(), dataTypeOf(v.pixelType()), k));
  return out;
}

double matte0(const IrsPixelValue& v) { return sampleOf(v.matteSamples(), dataTypeOf(v.pixelType()), 0); }

// A value of the type with colour samples (plain sense) and a matte sample.
IrsPixelValue make(IrsPixelType t, std::vector<double> c, double m) {
  IrsSamples cs, ms;
  const IgcDataTypeId dt = dataTypeOf(t);
  for (size_t k = 0; k < c.size(); ++k) {
    if (dt == IgcDtDoubleId) {
      std::memcpy(cs.bytes() + 8 * k, &c[k], 8);
    } else {
      IrsSamples one;
      one.set(dt, static_cast<int>(c[k]), 0, 0, 0, 0);
      cs.setSample(static_cast<int>(k), dt, one.sample(0, dt));
    }
  }
  if (dt == IgcDtDoubleId)
    std::memcpy(ms.bytes(), &m, 8);
  else
    ms.set(dt, static_cast<int>(m), 0, 0, 0, 0);
  IrsPixelValue v(t);
  v.setSamples(ms, cs);
  return v;
}

std::string text(const IrsPixelValue& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

struct NamedSpace : CvxColorSpace {
  const char* name() const override { return "sRGB-test"; }
};

}  // namespace

TEST(IrsPixelValue, ConstructionStoresSamplesInStoredForm) {
  // Five integers: masked / truncated to the data type, opaque matte,
  // complemented for an inverted type.
  struct Case {
    PixelTypeId type;
    int c0, c1, c2;
    std::vector<double> stored;
    double matte;
  } cases[] = {
      {RGB, 200, 100, 50, {200, 100, 50}, 255},
      {RGB, 300, -1, 256, {44, 255, 0}, 255},
      {RGB16, 70000, 65535, 1, {70000 - 65536, 65535, 1}, 65535},
      {RGB4, 17, 15, 3, {1, 15, 3}, 15},
      {Matte1Inv, 1, 0, 0, {0}, 1},
      {MatteInv, 200, 0, 0, {55}, 255},
      {RGBD, 1, 0, 0, {1.0, 0.0, 0.0}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(IrsPixelType(c.type).name());
    const IrsPixelValue v(c.type, c.c0, c.c1, c.c2, 0, 0);
    EXPECT_EQ(v.pixelType(), IrsPixelType(c.type));
    EXPECT_EQ(color(v), c.stored);
    EXPECT_EQ(matte0(v), c.matte);
    EXPECT_FALSE(v.colorSpace());
  }
  // The type alone: black and transparent.
  const IrsPixelValue black{IrsPixelType(RGB16)};
  EXPECT_EQ(color(black), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(matte0(black), 0);
  EXPECT_TRUE(black.isColorZero());
  // The type alone stores the map's zero, which for an inverted type is not
  // the type's zero.
  const IrsPixelValue invZero{IrsPixelType(MatteInv)};
  EXPECT_EQ(color(invZero), (std::vector<double>{0}));
  EXPECT_FALSE(invZero.isColorZero());
  EXPECT_TRUE(IrsPixelValue(MatteInv, 0, 0, 0, 0, 0).isColorZero());
  EXPECT_FALSE(IrsPixelValue(RGB, 0, 0, 1, 0, 0).isColorZero());
}

TEST(IrsPixelValue, SetSamplesComplementsForInvertedTypes) {
  IrsSamples m, c;
  m.set(IgcDtBit8Id, 9, 8, 7, 0, 0);
  c.set(IgcDtBit8Id, 200, 0, 0, 0, 0);
  IrsPixelValue v{IrsPixelType(MatteInv)};
  v.setSamples(m, c);
  EXPECT_EQ(color(v)[0], 55);
  EXPECT_EQ(v.matteSamples().bytes()[2], 7);
  // The one-sample form replaces only the first 16 bytes of the matte block.
  IrsSamples wide;
  std::memset(wide.bytes(), 0xAB, IrsSamples::kBytes);
  IrsPixelValue w{IrsPixelType(RGB)};
  w.setSamples(wide, c);
  IrsSample one;
  one.setInteger(IgcDtBit8Id, 17);
  w.setSamples(one, c);
  EXPECT_EQ(w.matteSamples().bytes()[0], 17);
  EXPECT_EQ(w.matteSamples().bytes()[15], 0);
  EXPECT_EQ(w.matteSamples().bytes()[16], 0xAB);
  EXPECT_EQ(color(w), (std::vector<double>{200, 0, 0}));
}

TEST(IrsPixelValue, PremultiplyAndUnpremultiplyPerMap) {
  // (unpremultiplied type, colour, matte, premultiplied colour); each
  // expected value from the formula of its map, not from the tables.
  auto m8 = [](int a, int c) { return (a * c + 127) / 255; };
  auto mds = [](int a, int code) { return std::floor(a * (code - 28) / 255.0 + 28.5); };
  struct Case {
    PixelTypeId type;
    std::vector<double> c;
    double a;
    std::vector<double> pre;
  } cases[] = {
      {RGBU, {200, 100, 50}, 128, {double(m8(128, 200)), double(m8(128, 100)), double(m8(128, 50))}},
      {RGB16U, {65535, 1000, 0}, 32768, {32768, (32768.0 * 1000 + 32767) / 65535 - 0.0, 0}},
      {RGB1U, {1, 0, 1}, 0, {0, 0, 0}},
      {RGB2U, {3, 2, 1}, 2, {double((2 * 3 + 1) / 3), double((2 * 2 + 1) / 3), double((2 * 1 + 1) / 3)}},
      {RGB4U, {15, 7, 1}, 9, {double((9 * 15 + 7) / 15), double((9 * 7 + 7) / 15), double((9 * 1 + 7) / 15)}},
      {CMYK228U, {228, 128, 28, 100}, 128, {mds(128, 228), mds(128, 128), mds(128, 28), mds(128, 100)}},
      {RGBDU, {0.5, 1.0, 0.25}, 0.5, {0.25, 0.5, 0.125}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(IrsPixelType(c.type).name());
    IrsPixelValue v = make(c.type, c.c, c.a);
    v.premultiply();
    IrsPixelType pre(c.type);
    pre.togglePremultiplied();
    EXPECT_EQ(v.pixelType(), pre);
    std::vector<double> want = c.pre;
    for (double& w : want) w = std::floor(w);
    if (c.type == RGBDU) want = c.pre;
    EXPECT_EQ(color(v), want);
    EXPECT_EQ(matte0(v), c.a);
    // Premultiplying again changes nothing.
    const IrsPixelValue again = v;
    v.premultiply();
    EXPECT_TRUE(v == again);
  }
  // An opaque matte leaves the colour as it is in both directions.
  IrsPixelValue opaque = make(RGB16U, {1234, 0, 65535}, 65535);
  opaque.premultiply();
  EXPECT_EQ(color(opaque), (std::vector<double>{1234, 0, 65535}));
  // A DS228 type's matte is plain 8-bit: 255 is opaque there.
  IrsPixelValue ds = make(CMYK228U, {100, 50, 200, 30}, 255);
  ds.premultiply();
  EXPECT_EQ(color(ds), (std::vector<double>{100, 50, 200, 30}));
}

TEST(IrsPixelValue, PremultiplyWithOneMattePerComponent) {
  // "RGB3AU": matte component i scales colour component i.
  IrsSamples c, m;
  c.set(IgcDtBit8Id, 200, 200, 200, 0, 0);
  m.set(IgcDtBit8Id, 255, 128, 0, 0, 0);
  IrsPixelValue v{IrsPixelType(RGB3AU)};
  v.setSamples(m, c);
  v.premultiply();
  EXPECT_EQ(v.pixelType(), IrsPixelType(RGB3A));
  EXPECT_EQ(color(v), (std::vector<double>{200, (128 * 200 + 127) / 255, 0}));
}

TEST(IrsPixelValue, UnpremultiplyEdgeValues) {
  struct Case {
    PixelTypeId type;
    std::vector<double> c;
    double a;
    std::vector<double> plain;
  } cases[] = {
      {RGB16, {32768, 100, 0}, 32768, {65535, (100.0 * 65535 + 16384) / 32768, 0}},
      {RGB16, {7, 0, 65535}, 0, {65535, 65535, 65535}},
      {RGBD, {0.25, 0.5, 0.0}, 0.0, {0, 0, 0}},
      {RGBD, {0.25, 0.5, 0.0}, 0.5, {0.5, 1.0, 0.0}},
      {RGB,
       {100, 50, 25},
       128,
       {double((64 + 255 * 100) / 128), double((64 + 255 * 50) / 128), double((64 + 255 * 25) / 128)}},
      {RGB, {200, 0, 0}, 100, {255, 0, 0}},
      {RGB1, {1, 0, 1}, 0, {1, 1, 1}},
      {RGB1, {1, 0, 1}, 1, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(IrsPixelType(c.type).name());
    IrsPixelValue v = make(c.type, c.c, c.a);
    v.unpremultiply();
    EXPECT_FALSE(v.pixelType().isPremultiplied());
    std::vector<double> want = c.plain;
    if (c.type != RGBD)
      for (double& w : want) w = std::floor(w);
    EXPECT_EQ(color(v), want);
  }
}

TEST(IrsPixelValue, PremultiplyLeavesMattesAndMissingPartners) {
  // Matte colour group: nothing changes.
  IrsPixelValue m = make(Matte, {100}, 50);
  m.premultiply();
  m.unpremultiply();
  EXPECT_EQ(m.pixelType(), IrsPixelType(Matte));
  EXPECT_EQ(color(m), (std::vector<double>{100}));
  // A type without a partner refuses before anything changes.
  const std::string want = IrsUnsupportedText("There is no (un)premultiplied type for Index.");
  IrsPixelValue idx{IrsPixelType(Index)};
  idx.setMatte(3);
  const IrsPixelValue before = idx;
  const bool pre = !idx.pixelType().isPremultiplied();
  const IrsRaised r = IrsCatchRaise([&] { pre ? idx.premultiply() : idx.unpremultiply(); });
  EXPECT_TRUE(r.unsupported);
  EXPECT_EQ(r.description, want);
  EXPECT_TRUE(idx == before);
}

TEST(IrsPixelValue, SetMatte) {
  // Premultiplied "RGB" (200, 100, 50), opaque: unpremultiplied (no change),
  // the matte replaced, premultiplied by the 8-bit table.
  IrsPixelValue v(RGB, 200, 100, 50, 0, 0);
  v.setMatte(128);
  EXPECT_EQ(v.pixelType(), IrsPixelType(RGB));
  EXPECT_EQ(color(v), (std::vector<double>{100, 50, 25}));
  EXPECT_EQ(matte0(v), 128);
  // The same matte again changes nothing (no round trip through the tables).
  const IrsPixelValue same = v;
  v.setMatte(128);
  EXPECT_TRUE(v == same);
  EXPECT_EQ(std::memcmp(v.colorSamples().bytes(), same.colorSamples().bytes(), IrsSamples::kBytes), 0);
  // An unpremultiplied type keeps its colour.
  IrsPixelValue u(RGBU, 200, 100, 50, 0, 0);
  u.setMatte(10);
  EXPECT_EQ(color(u), (std::vector<double>{200, 100, 50}));
  EXPECT_EQ(matte0(u), 10);
  // Three matte samples: a first sample that already equals m is no reason
  // to stop. (128, 200, 50) under (128, 255, 77) takes the block (128, 0,
  // 0): "RGB3AU" keeps its colour, "RGB3A" keeps red at its unchanged alpha
  // and loses green and blue with theirs.
  for (PixelTypeId t : {RGB3AU, RGB3A}) {
    IrsSamples c, m;
    c.set(IgcDtBit8Id, 128, 200, 50, 0, 0);
    m.set(IgcDtBit8Id, 128, 255, 77, 0, 0);
    IrsPixelValue w{IrsPixelType(t)};
    w.setSamples(m, c);
    w.setMatte(128);
    std::vector<double> mattes;
    for (int k = 0; k < 3; ++k) mattes.push_back(sampleOf(w.matteSamples(), IgcDtBit8Id, k));
    EXPECT_EQ(mattes, (std::vector<double>{128, 0, 0})) << IrsPixelTypeName(t);
    EXPECT_EQ(color(w), t == RGB3AU ? (std::vector<double>{128, 200, 50}) : (std::vector<double>{128, 0, 0}))
        << IrsPixelTypeName(t);
  }
}

TEST(IrsPixelValue, InvertColor) {
  IrsPixelValue u(RGBU, 0, 128, 255, 0, 0);
  u.invertColor();
  EXPECT_EQ(color(u), (std::vector<double>{255, 127, 0}));
  // Premultiplied: the complement applies to the unpremultiplied colour.
  IrsPixelValue p = make(RGB, {100, 0, 128}, 128);
  p.invertColor();
  EXPECT_EQ(p.pixelType(), IrsPixelType(RGB));
  IrsPixelValue want = make(RGB, {100, 0, 128}, 128);
  want.unpremultiply();
  IrsSamples c = want.colorSamples();
  c.invert(Normal8);
  IrsPixelValue w2{IrsPixelType(RGBU)};
  w2.setSamples(want.matteSamples(), c);
  w2.premultiply();
  EXPECT_EQ(color(p), color(w2));
  EXPECT_NE(color(p), (std::vector<double>{155, 255, 127}));
  // DS228: 256 - c.
  IrsPixelValue ds = make(CMYK228U, {28, 228, 100, 0}, 255);
  ds.invertColor();
  EXPECT_EQ(color(ds), (std::vector<double>{228, 28, 156, 255}));
}

TEST(IrsPixelValue, Equality) {
  IgcSmartPointer<CvxColorSpace> s1 = new CvxColorSpace(1), s2 = new CvxColorSpace(1);
  IrsPixelValue a(RGB, 1, 2, 3, 0, 0), b(RGB, 1, 2, 3, 0, 0);
  EXPECT_TRUE(a == b);
  a.setColorSpace(s1);
  EXPECT_FALSE(a == b);
  b.setColorSpace(s2);
  EXPECT_FALSE(a == b);  // equal spaces, different objects
  b.setColorSpace(s1);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(IrsPixelValue() == IrsPixelValue());
  EXPECT_FALSE(IrsPixelValue() == IrsPixelValue(IrsPixelType(RGB)));
  EXPECT_FALSE(IrsPixelValue(RGB, 1, 2, 3, 0, 0) == IrsPixelValue(BGR, 1, 2, 3, 0, 0));
  EXPECT_FALSE(IrsPixelValue(RGB, 1, 2, 3, 0, 0) == IrsPixelValue(RGB, 1, 2, 4, 0, 0));
  IrsPixelValue m1(RGB, 1, 2, 3, 0, 0), m2(RGB, 1, 2, 3, 0, 0);
  m2.setMatte(254);
  m1.setMatte(254);
  EXPECT_TRUE(m1 == m2);
  m2.setMatte(253);
  EXPECT_FALSE(m1 == m2);
  // Samples beyond the component count do not count.
  IrsSamples c1, c2, m;
  c1.set(IgcDtBit8Id, 5, 6, 7, 8, 9);
  c2.set(IgcDtBit8Id, 5, 6, 7, 1, 2);
  m.setOne(Normal8);
  IrsPixelValue x{IrsPixelType(RGB)}, y{IrsPixelType(RGB)};
  x.setSamples(m, c1);
  y.setSamples(m, c2);
  EXPECT_TRUE(x == y);
}

TEST(IrsPixelValue, Hash) {
  // h = id; h = h * 131 + sample for each colour then each matte sample.
  auto fold = [](uint32_t h, std::vector<uint32_t> s) {
    for (uint32_t v : s) h = h * 131u + v;
    return h;
  };
  EXPECT_EQ(IrsPixelValue(RGB, 10, 20, 30, 0, 0).hash(), fold(RGB, {10, 20, 30, 255}));
  EXPECT_EQ(IrsPixelValue(RGB16, 1000, 2, 60000, 0, 0).hash(), fold(RGB16, {1000, 2, 60000, 65535}));
  EXPECT_EQ(IrsPixelValue(MatteInv, 200, 0, 0, 0, 0).hash(), fold(MatteInv, {55, 255}));
  // Doubles: the integer part of sample * 1000 + h.
  {
    uint32_t h = RGBD;
    for (double s : {0.5, 0.25, 1.0, 1.0}) {
      h *= 131u;
      h = static_cast<uint32_t>(static_cast<int64_t>(s * 1000.0 + h));
    }
    EXPECT_EQ(make(RGBD, {0.5, 0.25, 1.0}, 1.0).hash(), h);
  }
  // Nothing outside a double's integer range is undefined: saturated, and
  // not a number adds nothing (UBSan watches these).
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const uint32_t hi = make(RGBD, {inf, 0, 0}, 1.0).hash(), lo = make(RGBD, {-inf, 0, 0}, 1.0).hash();
  EXPECT_NE(hi, lo);
  EXPECT_EQ(make(RGBD, {1e300, 0, 0}, 1.0).hash(), hi);
  const uint32_t hn = make(RGBD, {nan, 0, 0}, 1.0).hash();
  EXPECT_EQ(hn, make(RGBD, {nan, 0, 0}, 1.0).hash());
  // Never 0: a fold that ends at 0 (found by search over 16-bit samples)
  // gives 1234567, as does a value without type.
  EXPECT_EQ(fold(RGB16, {436, 128, 70, 75}), 0u);
  EXPECT_EQ(make(RGB16, {436, 128, 70}, 75).hash(), 1234567u);
  EXPECT_EQ(IrsPixelValue().hash(), 1234567u);
  for (PixelTypeId t : {RGBF, RGBC, Index}) {
    SCOPED_TRACE(IrsPixelType(t).name());
    const IrsRaised r = IrsCatchRaise([&] { (void)IrsPixelValue(IrsPixelType(t)).hash(); });
    EXPECT_TRUE(r.unsupported);
    EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected Irs::Map"));
  }
}

TEST(IrsPixelValue, TextForm) {
  EXPECT_EQ(text(IrsColorWhite), "RGB 255 255 255 255");
  EXPECT_EQ(text(IrsDefaultPixelValue), "RGB 0 0 0 0");
  // Inverted types print the plain value.
  EXPECT_EQ(text(IrsPixelValue(Matte1Inv, 1, 0, 0, 0, 0)).substr(0, 11), "Matte1Inv 1");
  EXPECT_EQ(text(IrsPixelValue(MatteInv, 200, 0, 0, 0, 0)).substr(0, 12), "MatteInv 200");
  EXPECT_EQ(text(make(RGBD, {0.5, 0.25, 1}, 0.125)), "RGBD 0.5 0.25 1 0.125");
  EXPECT_EQ(text(IrsPixelValue(RGB16, 65535, 1, 0, 0, 0)), "RGB16 65535 1 0 65535");
  EXPECT_EQ(text(IrsPixelValue(RGB2, 3, 1, 2, 0, 0)), "RGB2 3 1 2 3");
  IrsPixelValue c(RGB, 1, 2, 3, 0, 0);
  c.setColorSpace(new NamedSpace);
  EXPECT_EQ(text(c), "RGB sRGB-test 1 2 3 255");
  std::ostringstream os;
  IgcDumpPixelValue(IrsColorRed, os, IgcDumpContext{"lbl", 1, nullptr});
  EXPECT_EQ(os.str(), "lbl:     RGB 255 0 0 255\n");
}

TEST(IrsPixelValue, ColourConstants) {
  struct Case {
    const IrsPixelValue* v;
    std::vector<double> rgb;
    double matte;
  } cases[] = {
      {&IrsColorWhite, {255, 255, 255}, 255},     {&IrsColorLightGray, {192, 192, 192}, 255},
      {&IrsColorLightGrey, {192, 192, 192}, 255}, {&IrsColorGray, {127, 127, 127}, 255},
      {&IrsColorGrey, {127, 127, 127}, 255},      {&IrsColorDarkGray, {63, 63, 63}, 255},
      {&IrsColorDarkGrey, {63, 63, 63}, 255},     {&IrsColorBlack, {0, 0, 0}, 255},
      {&IrsColorRed, {255, 0, 0}, 255},           {&IrsColorGreen, {0, 255, 0}, 255},
      {&IrsColorBlue, {0, 0, 255}, 255},          {&IrsColorCyan, {0, 255, 255}, 255},
      {&IrsColorMagenta, {255, 0, 255}, 255},     {&IrsColorPurple, {64, 0, 64}, 255},
      {&IrsColorYellow, {255, 255, 0}, 255},      {&IrsDefaultPixelValue, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(*c.v));
    EXPECT_EQ(c.v->pixelType(), IrsPixelType(RGB));
    EXPECT_EQ(color(*c.v), c.rgb);
    EXPECT_EQ(matte0(*c.v), c.matte);
    EXPECT_FALSE(c.v->colorSpace());
  }
}

TEST(IrsPixelValue, ConvertToWithoutTypeOrSameType) {
  // Without type: black and transparent of the new type, not a conversion.
  IrsPixelValue v;
  v.convertTo(IrsPixelType(CMYK16));
  EXPECT_EQ(v.pixelType(), IrsPixelType(CMYK16));
  EXPECT_EQ(color(v), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(matte0(v), 0);
  // The same type: left alone, colour space kept.
  IrsPixelValue s(RGB, 1, 2, 3, 0, 0);
  s.setColorSpace(new NamedSpace);
  const IrsPixelValue before = s;
  s.convertTo(IrsPixelType(RGB));
  EXPECT_TRUE(s == before);
}

TEST(IrsPixelValue, ConvertFromSameTypeDropsColourSpace) {
  IrsPixelValue src(MatteInv, 200, 0, 0, 0, 0);
  src.setColorSpace(new NamedSpace);
  IrsPixelValue dst{IrsPixelType(MatteInv)};
  dst.convertFrom(src);
  EXPECT_EQ(text(dst), text(IrsPixelValue(MatteInv, 200, 0, 0, 0, 0)));
  EXPECT_FALSE(dst.colorSpace());
  EXPECT_EQ(color(dst), (std::vector<double>{55}));
  // A transparent premultiplied value keeps its matte through the solid views.
  IrsPixelValue t = make(RGB16, {10, 20, 30}, 40);
  IrsPixelValue d{IrsPixelType(RGB16)};
  d.convertFrom(t);
  EXPECT_TRUE(d == t);
}

TEST(IrsPixelValue, ConvertToAnotherType) {
  IrsPixelValue v(RGB, 10, 20, 30, 0, 0);
  v.setColorSpace(new NamedSpace);
  v.convertTo(IrsPixelType(BGR));
  EXPECT_EQ(v.pixelType(), IrsPixelType(BGR));
  EXPECT_EQ(color(v), (std::vector<double>{30, 20, 10}));
  EXPECT_FALSE(v.colorSpace());
}

// An opaque premultiplied value into its unpremultiplied partner holding
// another matte: the samples are copied as stored, the matte included.
TEST(IrsPixelValue, ConvertFromThePremultipliedPartnerTakesItsMatte) {
  IrsPixelValue src = make(RGBU, {10, 20, 30}, 255);
  src.premultiply();
  IrsPixelValue v = make(RGBU, {1, 2, 3}, 0);
  v.convertFrom(src);
  EXPECT_EQ(v.pixelType(), IrsPixelType(RGBU));
  EXPECT_EQ(color(v), (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(matte0(v), 255);
}

TEST(IrsPixelValue, FailedConversionLeavesTheValue) {
  // A conversion that is refused leaves the value as it was.
  IrsPixelValue v(RGB, 10, 20, 30, 0, 0);
  const IrsPixelValue before = v;
  const IrsRaised r = IrsCatchRaise([&] { v.convertTo(IrsPixelType(RGB3A)); });
  if (r.raised) {
    EXPECT_TRUE(v == before);
  }
}

TEST(IrsPixelValue, TopLeftPixel) {
  // A raster view with an offset: the pixel at the rectangle's first corner,
  // in plain sense for an inverted type, no colour space.
  IgcSmartPointer<IrsBuf> b;
  IrsBuf_Raster::createWithAllocator(b, IrsRasSpec(MatteInv, IgcRect(0, 0, 4, 3)), {}, IgcXY());
  b->changeColorSpace(new NamedSpace);
  IrsSamples s;
  s.set(IgcDtBit8Id, 77, 0, 0, 0, 0);
  b->writePixelValue(IgcPos(2, 1), s);
  IrsRas view(b);
  view.translate(IgcXY(10, 10));
  const IrsRasConst sub(view, IgcRect(12, 11, 14, 13));
  const IrsPixelValue v = sub.topLeftPixel();
  EXPECT_EQ(v.pixelType(), IrsPixelType(MatteInv));
  EXPECT_EQ(color(v), (std::vector<double>{255 - 77}));
  EXPECT_EQ(text(v).substr(0, 11), "MatteInv 77");
  EXPECT_FALSE(v.colorSpace());
  // A first corner outside the buffer reads as pixelAt does there: black and
  // transparent (stored complemented for the inverted type).
  const IrsRasConst outside(view, IgcRect(8, 9, 12, 12));
  const IrsPixelValue o = outside.topLeftPixel();
  EXPECT_TRUE(o == outside.pixelAt(IgcPos(8, 9)));
  EXPECT_EQ(color(o), (std::vector<double>{255}));
  EXPECT_EQ(text(o).substr(0, 10), "MatteInv 0");
  // Empty view: refused.
  EXPECT_TRUE(IrsCatchRaise([] { (void)IrsRasConst().topLeftPixel(); }).logicError);
}

namespace {

// A stand-in for the compositing dispatcher over one-pixel solid views:
// coverage c from matte1 (factor full - m), weight w = srcB's alpha, colour
// A + c*B - (c*w)*A and alpha aA + c*w - (c*w)*aA, 8-bit arithmetic.
struct StandIn {
  static inline int calls = 0;
  static inline bool sawMatte = false;
  static inline IrsPixelType matteType;
  static void run(IrsRas& dst, const IrsRasConst& srcA, IrsRasConst matte1, IrsRasConst matte2,
                  const IrsRasConst& srcB) {
    ++calls;
    EXPECT_TRUE(matte2.isEmpty());
    EXPECT_TRUE(dst.isSolid() && srcA.isSolid() && srcB.isSolid());
    EXPECT_EQ(srcA.pixelType(), dst.pixelType());
    EXPECT_EQ(srcB.pixelType(), dst.pixelType());
    auto mul = [](int a, int b) { return (a * b + 127) / 255; };
    int c = 255;
    sawMatte = !matte1.isEmpty();
    if (sawMatte) {
      matteType = matte1.pixelType();
      c = 255 - matte1.topLeftPixel().colorSamples().bytes()[0];
    }
    const IrsPixelValue a = srcA.topLeftPixel(), b = srcB.topLeftPixel();
    const int w = b.matteSamples().bytes()[0], cw = mul(c, w);
    IrsSamples col, alpha;
    for (int k = 0; k < 3; ++k) {
      const int A = a.colorSamples().bytes()[k], B = b.colorSamples().bytes()[k];
      col.bytes()[k] = static_cast<uint8_t>(A + mul(c, B) - mul(cw, A));
    }
    const int aA = a.matteSamples().bytes()[0];
    alpha.bytes()[0] = static_cast<uint8_t>(aA + cw - mul(cw, aA));
    dst.buf()->fillAlpha(dst.buf()->rect(), alpha);
    dst.buf()->fill(dst.buf()->rect(), col);
  }
};

}  // namespace

TEST(IrsPixelValue, BlendThroughTheCompositingFunction) {
  StandIn::calls = 0;
  IrsPixelValue dst{IrsPixelType(RGB)};
  const IrsPixelValue a(RGB, 200, 100, 50, 0, 0);
  IrsPixelValue b(RGB, 100, 50, 0, 0, 0);
  b.setMatte(128);  // premultiplied (50, 25, 0) at 128
  dst.blendThrough(&StandIn::run, a, b);
  EXPECT_EQ(StandIn::calls, 1);
  EXPECT_FALSE(StandIn::sawMatte);
  auto mul = [](int x, int y) { return (x * y + 127) / 255; };
  const std::vector<double> want = {double(200 + 50 - mul(128, 200)), double(100 + 25 - mul(128, 100)),
                                    double(50 + 0 - mul(128, 50))};
  EXPECT_EQ(dst.pixelType(), IrsPixelType(RGB));
  EXPECT_EQ(color(dst), want);
  EXPECT_EQ(matte0(dst), 255);
  // With a hold-out matte: converted to the matte type of the value's map.
  IrsPixelValue m{IrsPixelType(Matte)};
  IrsSamples ms, mc;
  ms.setOne(Normal8);
  mc.set(IgcDtBit8Id, 255, 0, 0, 0, 0);  // holds srcB away entirely
  m.setSamples(ms, mc);
  IrsPixelValue d2{IrsPixelType(RGB)};
  d2.blendThrough(&StandIn::run, a, m, b);
  EXPECT_TRUE(StandIn::sawMatte);
  EXPECT_EQ(StandIn::matteType, IrsPixelType(Matte));
  EXPECT_EQ(color(d2), (std::vector<double>{200, 100, 50}));
  // A value without type is taken as transparent black of this type.
  IrsPixelValue d3{IrsPixelType(RGB)};
  d3.blendThrough(&StandIn::run, IrsPixelValue(), b);
  EXPECT_EQ(color(d3), (std::vector<double>{50, 25, 0}));
  EXPECT_EQ(matte0(d3), 128);
}
