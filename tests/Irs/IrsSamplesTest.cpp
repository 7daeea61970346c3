/*
 * Checks the arithmetic on a block of six samples and on a single sample: fill, invert, compare,
 * copy in and out, and conversion between maps. Local helpers place and read sample values
 * straight in the block's bytes, so values can be judged without relying on the operations under
 * test. Expected values come from closed forms run over whole code ranges and from literal worked
 * cases. Blocks start from a known byte pattern where stray writes matter, and what lies outside
 * the samples is compared afterwards. Conversions work in place, so a test that needs the source
 * again copies the block first.
 */
#include "Irs/IrsSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Irs/Support/IrsRaise.h"

namespace {

using namespace Irs;

// ---- A reader and writer of the block layout, written from the layout rule ----

int widthOf(Map m) {
  // Width in bits of one sample. Indexed and unknown maps give 0, which the layout helpers below
  // cannot use, so they must be called with arithmetic maps.
  switch (m) {
    case Normal1:
      return 1;
    case Normal2:
      return 2;
    case Normal4:
      return 4;
    case Normal8:
    case DS228:
      return 8;
    case Normal16:
      return 16;
    case MapFloat:
      return 32;
    case MapDouble:
      return 64;
    case MapComplex:
      return 128;
    default:
      return 0;
  }
}
// Leans on the order of Irs::Map: among the maps in kArithmetic, the integer ones have values up
// to DS228 and the real ones lie above it.
bool isInteger(Map m) { return m <= DS228; }

// Packed samples run from the top bit of a byte down: sample i of an n-bit map starts at bit i *
// n, so Normal4 sample 3 is the low half of byte 1. Sixteen-bit samples go through memcpy, which
// keeps the host's byte order and needs no alignment.
int64_t getInt(const IrsSamples& b, Map m, int i) {
  const uint8_t* p = b.bytes();
  const int n = widthOf(m);
  if (n < 8) {
    int64_t v = 0;
    for (int j = 0; j < n; ++j) {
      const int k = i * n + j;
      v = (v << 1) | ((p[k / 8] >> (7 - k % 8)) & 1);
    }
    return v;
  }
  if (n == 8) return p[i];
  uint16_t w;
  std::memcpy(&w, p + 2 * i, 2);
  return w;
}
// Stores the low n bits of v, high bit first, and leaves the other bits of a shared byte alone.
// Normal2 sample 5 with v = 2 sets bit 10 and clears bit 11, masks 0x20 and 0x10 of byte 1.
void putInt(IrsSamples& b, Map m, int i, int64_t v) {
  uint8_t* p = b.bytes();
  const int n = widthOf(m);
  if (n < 8) {
    for (int j = 0; j < n; ++j) {
      const int k = i * n + j;
      const uint8_t mask = uint8_t(0x80 >> (k % 8));
      if ((v >> (n - 1 - j)) & 1)
        p[k / 8] |= mask;
      else
        p[k / 8] &= uint8_t(~mask);
    }
  } else if (n == 8) {
    p[i] = uint8_t(v);
  } else {
    const uint16_t w = uint16_t(v);
    std::memcpy(p + 2 * i, &w, 2);
  }
}
double getReal(const IrsSamples& b, Map m, int i, double* imag = nullptr) {
  const uint8_t* p = b.bytes();
  if (m == MapFloat) {
    float f;
    std::memcpy(&f, p + 4 * i, 4);
    return f;
  }
  double d[2];
  std::memcpy(d, p + widthOf(m) / 8 * i, widthOf(m) / 8);
  // MapDouble copies 8 bytes and leaves d[1] unset, so d[1] may be read only for MapComplex; for
  // other maps the caller's imag keeps its value.
  if (m == MapComplex && imag) *imag = d[1];
  return d[0];
}
// imag reaches the block for MapComplex only, as a double copies just d[0]. A float is rounded
// here, so expected values for MapFloat must start from float(x).
void putReal(IrsSamples& b, Map m, int i, double x, double imag = 0.0) {
  uint8_t* p = b.bytes();
  if (m == MapFloat) {
    const float f = float(x);
    std::memcpy(p + 4 * i, &f, 4);
    return;
  }
  const double d[2] = {x, imag};
  std::memcpy(p + widthOf(m) / 8 * i, d, widthOf(m) / 8);
}

// The bits past the sixth sample of the map, as a copy to compare.
std::vector<int> bitsPastSix(const IrsSamples& b, Map m) {
  std::vector<int> bits;
  for (int k = 6 * widthOf(m); k < 8 * IrsSamples::kBytes; ++k) bits.push_back((b.bytes()[k / 8] >> (7 - k % 8)) & 1);
  return bits;
}

IrsSamples filled(uint8_t byte) {
  IrsSamples b;
  std::memset(b.bytes(), byte, IrsSamples::kBytes);
  return b;
}

// AtFormsTouchOnlyTheSampleAtAnyAddress pairs this list by position with its own table of data
// types, so an entry added or moved here must be matched there.
const Map kArithmetic[] = {Normal1, Normal2, Normal4, Normal8, Normal16, DS228, MapFloat, MapDouble, MapComplex};
const Map kIntegerMaps[] = {Normal1, Normal2, Normal4, Normal8, Normal16, DS228};

// ---- Zero, full scale, invert ----

TEST(IrsSamples, SetZeroAndSetOneWriteSixSamplesOnly) {
  // DS228 puts 0.0 at code 28 and 1.0 at code 228, so one step is 1/200 and codes outside that
  // span stand for values below 0 or above 1.
  const struct {
    Map map;
    double zero, one;
  } cases[] = {{Normal1, 0, 1},  {Normal2, 0, 3},  {Normal4, 0, 15},  {Normal8, 0, 255}, {Normal16, 0, 65535},
               {DS228, 28, 228}, {MapFloat, 0, 1}, {MapDouble, 0, 1}, {MapComplex, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(IrsMapName(c.map));
    for (bool one : {false, true}) {
      IrsSamples b = filled(0xa5);
      const std::vector<int> past = bitsPastSix(b, c.map);
      one ? b.setOne(c.map) : b.setZero(c.map);
      for (int i = 0; i < 6; ++i) {
        double imag = -1;
        const double v = isInteger(c.map) ? double(getInt(b, c.map, i)) : getReal(b, c.map, i, &imag);
        EXPECT_EQ(v, one ? c.one : c.zero) << i;
        if (c.map == MapComplex) {
          EXPECT_EQ(imag, 0.0);
        }
      }
      EXPECT_EQ(bitsPastSix(b, c.map), past);
    }
  }
}

TEST(IrsSamples, InvertIntegerMapsExhaustively) {
  for (Map m : kIntegerMaps) {
    SCOPED_TRACE(IrsMapName(m));
    const int64_t count = m == DS228 ? 256 : int64_t(1) << widthOf(m);
    // Six consecutive codes per block, wrapped by the modulo: with 256 codes the last block starts
    // at 252 and holds 252 to 255, 0 and 1.
    for (int64_t base = 0; base < count; base += 6) {
      IrsSamples b = filled(0x3c);
      const std::vector<int> past = bitsPastSix(b, m);
      for (int i = 0; i < 6; ++i) putInt(b, m, i, (base + i) % count);
      b.invert(m);
      for (int i = 0; i < 6; ++i) {
        const int64_t v = (base + i) % count;
        // 1 - x mirrors DS228 about code 128, giving 256 - v; code 0 would need 256 and is held at
        // 255. In the other maps the code is complemented, so Normal4 5 becomes 10.
        const int64_t want = m == DS228 ? (v == 0 ? 255 : 256 - v) : (count - 1 - v);
        ASSERT_EQ(getInt(b, m, i), want) << v;
      }
      ASSERT_EQ(bitsPastSix(b, m), past);
    }
  }
}

TEST(IrsSamples, InvertDS228Codes) {
  IrsSamples b;
  const int codes[] = {28, 228, 0, 128, 1, 255};
  const int want[] = {228, 28, 255, 128, 255, 1};
  for (int i = 0; i < 6; ++i) putInt(b, DS228, i, codes[i]);
  b.invert(DS228);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(getInt(b, DS228, i), want[i]) << codes[i];
}

TEST(IrsSamples, InvertRealsAndComplex) {
  const double xs[] = {0.0, 1.0, 0.25, -0.5, 2.0, 0.1};
  for (Map m : {MapFloat, MapDouble, MapComplex}) {
    IrsSamples b;
    for (int i = 0; i < 6; ++i) putReal(b, m, i, xs[i], 0.5 * i);
    b.invert(m);
    for (int i = 0; i < 6; ++i) {
      double imag = 0;
      // For MapFloat the input is rounded to float first and the result again, so 0.1 is compared
      // through its stored float, not through the double.
      const double want = m == MapFloat ? double(float(1.0 - double(float(xs[i])))) : 1.0 - xs[i];
      EXPECT_EQ(getReal(b, m, i, &imag), want) << IrsMapName(m) << " " << i;
      if (m == MapComplex) {
        // 1 - (x + iy) is (1 - x) - iy, so the imaginary part changes sign.
        EXPECT_EQ(imag, -0.5 * i);
      }
    }
  }
}

TEST(IrsSamples, IndexedAndUnknownMapsRaiseAndLeaveTheBlock) {
  const Map bad[] = {MapInd1, MapInd2, MapInd4, MapInd8, MapInd16, Map(14), Map(-1)};
  for (Map m : bad) {
    IrsSamples b = filled(0x77);
    IrsSample s;
    std::memset(s.bytes(), 0x77, IrsSample::kBytes);
    // The same-map conversion is listed because the map has to be checked even when nothing would
    // need converting.
    const std::function<void()> ops[] = {
        [&] { b.setZero(m); },
        [&] { b.setOne(m); },
        [&] { b.invert(m); },
        [&] { b.convertMap(m, Normal8); },
        [&] { b.convertMap(Normal8, m); },
        [&] { b.convertMap(m, m); },
        [&] { s.setZero(m); },
        [&] { s.setOne(m); },
        [&] { s.invert(m); },
    };
    for (const auto& op : ops) {
      IrsRaised r = IrsCatchRaise(op);
      EXPECT_TRUE(r.unsupported) << m;
      EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected Irs::Map")) << m;
    }
    // Checked after the whole run of operations: a conversion from Normal8 to a refused map must
    // raise before it touches the samples.
    for (int k = 0; k < IrsSamples::kBytes; ++k) ASSERT_EQ(b.bytes()[k], 0x77);
    for (int k = 0; k < IrsSample::kBytes; ++k) ASSERT_EQ(s.bytes()[k], 0x77);
  }
}

// ---- equals, set, setSample ----

TEST(IrsSamples, EqualsComparesTheFirstNSamples) {
  IrsSamples a, b;
  a.set(IgcDtBit4Id, 1, 2, 3, 4, 5);
  b.set(IgcDtBit4Id, 1, 2, 3, 9, 5);
  // Of the five samples set, only sample 3 differs, so a count of 3 still matches and 4 does not.
  // A count of zero or below compares nothing and gives true.
  EXPECT_TRUE(a.equals(b, IgcDtBit4Id, 3));
  EXPECT_FALSE(a.equals(b, IgcDtBit4Id, 4));
  EXPECT_TRUE(a.equals(b, IgcDtBit4Id, 0));
  EXPECT_TRUE(a.equals(b, IgcDtBit4Id, -5));
  // Bits outside the fields do not count.
  IrsSamples c = filled(0x00), d = filled(0x00);
  // Bits 6 and 7 lie past six 1-bit samples, but they are sample 3 of the 2-bit layout, so the
  // same byte differs at a count of 4.
  d.bytes()[0] = 0x03;  // past the six 1-bit fields
  EXPECT_TRUE(c.equals(d, IgcDtBit1Id, 6));
  EXPECT_FALSE(c.equals(d, IgcDtBit2Id, 4));
  // Reals by value, complex in both parts.
  IrsSamples e, f;
  putReal(e, MapDouble, 0, 0.0);
  putReal(f, MapDouble, 0, -0.0);
  // The two zeros differ in their sign bit, so a comparison of raw bytes would fail here.
  EXPECT_TRUE(e.equals(f, IgcDtDoubleId, 1));
  putReal(e, MapComplex, 1, 1.0, 2.0);
  putReal(f, MapComplex, 1, 1.0, 3.0);
  EXPECT_FALSE(e.equals(f, IgcDtComplexId, 2));
  // A count beyond six compares six (the block holds no more).
  IrsSamples g = filled(0x11), h = filled(0x11);
  EXPECT_TRUE(g.equals(h, IgcDtComplexId, 1000));
  // Byte 95 is the last of the sixth 16-byte complex sample, so a count of 1000 still has to reach
  // all six.
  h.bytes()[95] = 0;
  EXPECT_FALSE(g.equals(h, IgcDtComplexId, 1000));
  IrsRaised r = IrsCatchRaise([&] { g.equals(h, IgcDataTypeId(9), 1); });
  EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected IgcDataTypeId"));
}

TEST(IrsSamples, SetStoresFiveSamplesAndLeavesTheSixth) {
  // Integers wrap to the width of the sample rather than clamp: 300 stores 300 - 256 = 44 in 8
  // bits and 70000 stores 4464 in 16. A float cannot hold 16777217, which is 2^24 + 1, and rounds
  // it to 16777216.
  const struct {
    IgcDataTypeId dataType;
    Map map;
    int in[5];
    double want[5];
  } cases[] = {
      {IgcDtBit1Id, Normal1, {1, 0, 3, -1, 2}, {1, 0, 1, 1, 0}},
      {IgcDtBit2Id, Normal2, {5, 2, -1, 4, 3}, {1, 2, 3, 0, 3}},
      {IgcDtBit4Id, Normal4, {17, 15, -2, 0, 8}, {1, 15, 14, 0, 8}},
      {IgcDtBit8Id, Normal8, {256, -1, 300, 7, 255}, {0, 255, 44, 7, 255}},
      {IgcDtBit16Id, Normal16, {70000, -1, 65536, 1, 65535}, {4464, 65535, 0, 1, 65535}},
      {IgcDtFloatId, MapFloat, {1, -3, 0, 16777217, 2}, {1, -3, 0, 16777216, 2}},
      {IgcDtDoubleId, MapDouble, {1, -3, 0, 2147483647, -2147483647 - 1}, {1, -3, 0, 2147483647.0, -2147483648.0}},
      {IgcDtComplexId, MapComplex, {1, -3, 0, 5, 255}, {1, -3, 0, 5, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(IgcDataTypeIdName(c.dataType));
    IrsSamples b = filled(0xc3);
    IrsSamples before = b;
    b.set(c.dataType, c.in[0], c.in[1], c.in[2], c.in[3], c.in[4]);
    for (int i = 0; i < 5; ++i) {
      double imag = -1;
      const double v = isInteger(c.map) ? double(getInt(b, c.map, i)) : getReal(b, c.map, i, &imag);
      EXPECT_EQ(v, c.want[i]) << i;
      if (c.map == MapComplex) {
        EXPECT_EQ(imag, 0.0);
      }
    }
    // Sample 5 and everything after it are untouched.
    for (int k = 5 * widthOf(c.map); k < 8 * IrsSamples::kBytes; ++k)
      ASSERT_EQ((b.bytes()[k / 8] >> (7 - k % 8)) & 1, (before.bytes()[k / 8] >> (7 - k % 8)) & 1) << k;
  }
}

TEST(IrsSamples, SetSampleCopiesOneSampleIntoAPosition) {
  IrsSamples b = filled(0x00);
  const uint8_t packed = 0xb7;  // top bits 1011...
  b.setSample(3, IgcDtBit4Id, &packed);
  EXPECT_EQ(getInt(b, Normal4, 3), 0xb);
  EXPECT_EQ(getInt(b, Normal4, 2), 0);
  EXPECT_EQ(getInt(b, Normal4, 4), 0);
  // Position 5 of the 2-bit layout is bits 10 and 11, inside 4-bit sample 2, so the 4-bit checks
  // have to come before this write.
  b.setSample(5, IgcDtBit2Id, &packed);
  EXPECT_EQ(getInt(b, Normal2, 5), 2);
  b.setSample(0, IgcDtBit1Id, &packed);
  EXPECT_EQ(getInt(b, Normal1, 0), 1);

  IrsSample s;
  s.setInteger(IgcDtBit16Id, 0x1234);
  IrsSamples w = filled(0xff);
  w.setSample(5, IgcDtBit16Id, s);
  EXPECT_EQ(getInt(w, Normal16, 5), 0x1234);
  EXPECT_EQ(getInt(w, Normal16, 4), 0xffff);
  EXPECT_EQ(w.bytes()[12], 0xff);

  IrsSample z;
  z.setInteger(IgcDtComplexId, 7);
  IrsSamples cb;
  cb.setSample(5, IgcDtComplexId, z);
  double imag = -1;
  EXPECT_EQ(getReal(cb, MapComplex, 5, &imag), 7.0);
  EXPECT_EQ(imag, 0.0);
}

// A position outside the six would write outside the block: it raises.
TEST(IrsSamples, SetSampleOutsideTheSixRaises) {
  IrsSamples b = filled(0x5a);
  // A single byte is enough although a complex sample is 16 bytes long, because the position has
  // to be refused before the source is read.
  const uint8_t one = 0xff;
  for (int pos : {-1, 6, 100}) {
    IrsRaised r = IrsCatchRaise([&] { b.setSample(pos, IgcDtComplexId, &one); });
    EXPECT_TRUE(r.logicError) << pos;
    EXPECT_EQ(r.description, IrsLogicErrorText("Sample position out of range"));
  }
  for (int k = 0; k < IrsSamples::kBytes; ++k) ASSERT_EQ(b.bytes()[k], 0x5a);
}

TEST(IrsSample, SingleSampleOperations) {
  IrsSample s;
  std::memset(s.bytes(), 0xff, IrsSample::kBytes);
  s.setZero(Normal2);
  EXPECT_EQ(s.bytes()[0], 0x3f);  // only the top field
  s.setOne(DS228);
  EXPECT_EQ(s.bytes()[0], 228);
  s.invert(DS228);
  EXPECT_EQ(s.bytes()[0], 28);
  // The steps share one byte, so their order matters. 28 is 0x1c; setInteger puts the low four
  // bits 0xc above the kept low half 0xc, and inverting the top half of 0xcc then gives 0x3c.
  s.setInteger(IgcDtBit4Id, 0x1c);
  EXPECT_EQ(s.bytes()[0], 0xcc);
  s.invert(Normal4);
  EXPECT_EQ(s.bytes()[0], 0x3c);

  IrsSample a, b;
  a.setInteger(IgcDtDoubleId, 3);
  b.setInteger(IgcDtDoubleId, 3);
  EXPECT_TRUE(a.equals(b, IgcDtDoubleId));
  b.invert(MapDouble);
  double x;
  std::memcpy(&x, b.bytes(), 8);
  EXPECT_EQ(x, -2.0);
  EXPECT_FALSE(a.equals(b, IgcDtDoubleId));
  a.setOne(MapComplex);
  double z[2];
  std::memcpy(z, a.bytes(), 16);
  EXPECT_EQ(z[0], 1.0);
  EXPECT_EQ(z[1], 0.0);
  IrsRaised r = IrsCatchRaise([&] { a.setInteger(IgcDataTypeId(-1), 1); });
  EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected IgcDataTypeId"));
}

// ---- convertMap ----

int64_t fullScale(Map m) { return m == DS228 ? 255 : (int64_t(1) << widthOf(m)) - 1; }

// The target value of an integer source, from the closed forms.
int64_t expectedInteger(Map from, Map to, int64_t v) {
  auto clamp = [](int64_t x, int64_t hi) { return x < 0 ? 0 : x > hi ? hi : x; };
  if (from == to) return v;
  // Integer sources become 1 from the middle code upward, including DS228 128, which is exactly
  // 0.5. Real sources differ: there 0.5 itself gives 0.
  if (to == Normal1) {
    switch (from) {
      case Normal2:
        return v >= 2;
      case Normal4:
        return v >= 8;
      case Normal8:
        return v >= 128;
      case Normal16:
        return v >= 32768;
      case DS228:
        return v >= 128;
      default:
        break;
    }
  }
  // 28 + 200 * v / full, rounded to nearest by adding about half the divisor. Normal2 1 gives (200
  // + 2) / 3 = 67, so code 95.
  if (to == DS228) {
    switch (from) {
      case Normal1:
        return v ? 228 : 28;
      case Normal2:
        return 28 + (200 * v + 2) / 3;
      case Normal4:
        return 28 + (200 * v + 8) / 15;
      case Normal8:
        return 28 + (200 * v + 128) / 255;
      case Normal16:
        return 28 + (200 * v + 32768) / 65535;
      default:
        break;
    }
  }
  // The inverse, full * (v - 28) / 200 + 0.5, put over one divisor: for Normal8, 28 * 255 = 7140
  // less 100 for the rounding leaves 7040. Code 128 gives (32640 - 7040) / 200 = 128. Codes below
  // 28 can turn negative and codes above 228 can pass full scale, hence the clamp.
  if (from == DS228) {
    switch (to) {
      case Normal2:
        return clamp((3 * v + 16) / 200, 3);
      case Normal4:
        return clamp((15 * v - 320) / 200, 15);
      case Normal8:
        return clamp((255 * v - 7040) / 200, 255);
      case Normal16:
        return clamp((65535 * v - 1834880) / 200, 65535);
      default:
        break;
    }
  }
  // Pairs with DS228 have returned by now, so only the plain binary maps are left. Narrowing keeps
  // the top bits without rounding: 0xabcd becomes 0xab.
  const int wf = widthOf(from), wt = widthOf(to);
  if (wf > wt) return v >> (wf - wt);
  // Widening repeats the source bits across the target width.
  int64_t r = 0;
  // Normal2 2 to Normal8 ors binary 10 at shifts 6, 4, 2 and 0, giving 0xaa. The widths are powers
  // of two, so the last shift is exactly 0 and full scale maps to full scale.
  for (int s = wt - wf; s >= 0; s -= wf) r |= v << s;
  return r;
}

// The At forms work on one sample inside a larger area at any alignment:
// only the sample's own bytes (a packed sample: its top bits) change, and
// the result reads as the standalone sample's does.
TEST(IrsSample, AtFormsTouchOnlyTheSampleAtAnyAddress) {
  const IgcDataTypeId dataTypeOf[] = {IgcDtBit1Id, IgcDtBit2Id,  IgcDtBit4Id,   IgcDtBit8Id,   IgcDtBit16Id,
                                      IgcDtBit8Id, IgcDtFloatId, IgcDtDoubleId, IgcDtComplexId};
  for (int k = 0; k < 9; ++k) {
    const Map m = kArithmetic[k];
    const IgcDataTypeId d = dataTypeOf[k];
    const int width = widthOf(m);
    for (int offset : {0, 1, 3, 7}) {
      SCOPED_TRACE(std::to_string(m) + " at offset " + std::to_string(offset));
      // Each step on the area at offset and on a standalone sample alike.
      const std::function<void(void*)> steps[] = {
          [&](void* at) { IrsSample::setZeroAt(at, m); },       [&](void* at) { IrsSample::setOneAt(at, m); },
          [&](void* at) { IrsSample::invertAt(at, m); },        [&](void* at) { IrsSample::setRealAt(at, m, 0.3); },
          [&](void* at) { IrsSample::setIntegerAt(at, d, 5); }, [&](void* at) { IrsSample::invertAt(at, m); },
      };
      // A 16-byte complex sample at offset 7 ends before byte 23, so 40 bytes leave guard bytes
      // behind the sample at the largest offset too.
      uint8_t area[40];
      std::memset(area, 0x5A, sizeof area);
      IrsSample alone;
      std::memset(alone.bytes(), 0x5A, IrsSample::kBytes);
      // The steps are cumulative: each one acts on what the last left, in both places, so their
      // order is part of the check.
      for (const auto& step : steps) {
        step(area + offset);
        step(alone.bytes());
        EXPECT_TRUE(IrsSample::equalsAt(area + offset, alone.bytes(), d));
        const int bytes = width < 8 ? 1 : width / 8;
        for (int i = 0; i < int(sizeof area); ++i) {
          if (i >= offset && i < offset + bytes) continue;
          ASSERT_EQ(area[i], 0x5A) << "byte " << i;
        }
        if (width < 8) {
          // Below the sample's own top bits the byte must still show 0x5A: for Normal2 the mask is
          // 0x3f and the kept part 0x1a.
          ASSERT_EQ(area[offset] & ((1 << (8 - width)) - 1), 0x5A & ((1 << (8 - width)) - 1));
        }
      }
    }
  }
  // Worked values at odd addresses.
  uint8_t area[24] = {};
  IrsSample::setOneAt(area + 1, Normal16);
  EXPECT_EQ(area[1], 0xFF);
  EXPECT_EQ(area[2], 0xFF);
  EXPECT_EQ(area[3], 0);
  IrsSample::setZeroAt(area + 5, DS228);
  EXPECT_EQ(area[5], 28);
  IrsSample::setRealAt(area + 9, MapDouble, 0.25);
  double v;
  std::memcpy(&v, area + 9, 8);
  EXPECT_EQ(v, 0.25);
  area[20] = 0x0F;
  IrsSample::setOneAt(area + 20, Normal2);
  EXPECT_EQ(area[20], 0xCF);
  IrsSample::setIntegerAt(area + 20, IgcDtBit4Id, 0x1A);
  EXPECT_EQ(area[20], 0xAF);
  uint8_t other[2] = {0xA3, 0};
  EXPECT_TRUE(IrsSample::equalsAt(area + 20, other, IgcDtBit4Id));
  EXPECT_FALSE(IrsSample::equalsAt(area + 20, other, IgcDtBit8Id));
  // A map outside the arithmetic ones raises before writing.
  std::memset(area, 0x77, sizeof area);
  IrsRaised r = IrsCatchRaise([&] { IrsSample::setZeroAt(area + 3, MapInd8); });
  EXPECT_TRUE(r.unsupported);
  for (uint8_t b : area) ASSERT_EQ(b, 0x77);
}

TEST(IrsSamples, ConvertMapBetweenIntegerMapsExhaustively) {
  for (Map from : kIntegerMaps) {
    for (Map to : kIntegerMaps) {
      SCOPED_TRACE(std::string(IrsMapName(from)) + " to " + IrsMapName(to));
      const int64_t count = fullScale(from) + 1;
      for (int64_t base = 0; base < count; base += 6) {
        IrsSamples b = filled(0x96);
        for (int i = 0; i < 6; ++i) putInt(b, from, i, (base + i) % count);
        const IrsSamples before = b;
        b.convertMap(from, to);
        for (int i = 0; i < 6; ++i) {
          const int64_t v = (base + i) % count;
          ASSERT_EQ(getInt(b, to, i), expectedInteger(from, to, v)) << "value " << v;
        }
        // Nothing past the samples of either map changes.
        const int used = (6 * std::max(widthOf(from), widthOf(to)) + 7) / 8;
        // used covers the wider of the two layouts, rounded up to whole bytes. Inside it, what a
        // narrowing leaves behind the target samples is not pinned: Normal16 to Normal8 may leave
        // bytes 6 to 11 in any state.
        for (int k = used; k < IrsSamples::kBytes; ++k) ASSERT_EQ(b.bytes()[k], before.bytes()[k]) << k;
      }
    }
  }
}

TEST(IrsSamples, ConvertMapWorkedValues) {
  const struct {
    Map from, to;
    int in, out;
  } cases[] = {
      {Normal8, DS228, 0, 28},     {Normal8, DS228, 128, 128},        {Normal8, DS228, 255, 228},
      {DS228, Normal8, 28, 0},     {DS228, Normal8, 128, 128},        {DS228, Normal8, 228, 255},
      {DS228, Normal8, 0, 0},      {DS228, Normal8, 255, 255},        {Normal2, DS228, 0, 28},
      {Normal2, DS228, 1, 95},     {Normal2, DS228, 2, 162},          {Normal2, DS228, 3, 228},
      {Normal4, Normal8, 9, 0x99}, {Normal16, Normal8, 0xabcd, 0xab}, {Normal1, Normal16, 1, 65535},
  };
  for (const auto& c : cases) {
    IrsSamples b;
    putInt(b, c.from, 0, c.in);
    b.convertMap(c.from, c.to);
    EXPECT_EQ(getInt(b, c.to, 0), c.out) << IrsMapName(c.from) << " " << c.in << " to " << IrsMapName(c.to);
  }
}

TEST(IrsSamples, ConvertIntegerMapsToReals) {
  for (Map from : kIntegerMaps) {
    for (Map to : {MapFloat, MapDouble, MapComplex}) {
      const int64_t count = fullScale(from) + 1;
      for (int64_t base = 0; base < count; base += 6) {
        IrsSamples b;
        for (int i = 0; i < 6; ++i) putInt(b, from, i, (base + i) % count);
        b.convertMap(from, to);
        for (int i = 0; i < 6; ++i) {
          const int64_t v = (base + i) % count;
          // The comparison is exact, so the form of the arithmetic matters: multiplying by the
          // reciprocal of full scale can differ in the last bit from dividing by it. For DS228, v
          // * 0.005 - 0.14 is (v - 28) / 200.
          const double x = from == DS228 ? double(v) * 0.005 - 0.14 : double(v) * (1.0 / double(fullScale(from)));
          double imag = -1;
          ASSERT_EQ(getReal(b, to, i, &imag), to == MapFloat ? double(float(x)) : x) << v;
          if (to == MapComplex) {
            ASSERT_EQ(imag, 0.0);
          }
        }
      }
    }
  }
  // DS228 end points.
  IrsSamples b;
  b.set(IgcDtBit8Id, 28, 228, 0, 255, 128);
  b.convertMap(DS228, MapDouble);
  EXPECT_EQ(getReal(b, MapDouble, 0), 0.0);
  EXPECT_EQ(getReal(b, MapDouble, 1), 1.0);
  EXPECT_NEAR(getReal(b, MapDouble, 2), -0.14, 1e-15);
  EXPECT_NEAR(getReal(b, MapDouble, 3), 1.135, 1e-15);
  EXPECT_EQ(getReal(b, MapDouble, 4), 0.5);
}

// Reals to integer maps round floor(M x + 0.5) and clamp; NaN gives the map's
// zero; any magnitude is clamped without overflow.
TEST(IrsSamples, ConvertRealsToIntegerMaps) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double xs[] = {-1e300, -inf, -1.0,  -0.001, 0.0, 0.001,       0.25,  0.5,  std::nextafter(0.5, 0.0), 0.75, 1.0,
                       1.0001, 2.0,  1e300, inf,    nan, 127.5 / 255, 0.998, 1.135};
  for (Map to : kIntegerMaps) {
    for (Map from : {MapDouble, MapFloat, MapComplex}) {
      for (double x : xs) {
        IrsSamples b;
        // The imaginary part 9.0, stored for MapComplex only, has to be ignored by the conversion.
        for (int i = 0; i < 6; ++i) putReal(b, from, i, x, 9.0);
        b.convertMap(from, to);
        // A MapFloat block holds the rounded value, so expectations start from that: the double
        // just below 0.5 becomes exactly 0.5 as a float.
        const double xv = from == MapFloat ? double(float(x)) : x;
        int64_t want;
        if (to == Normal1) {
          want = xv > 0.5;
        } else if (to == DS228) {
          // 28 is added after the floor, and the clamp is done in double before the cast, so 1e300
          // never reaches the integer type. For x = -0.001, floor(-0.2 + 0.5) + 28 = 28. NaN is
          // singled out because fmax would turn it into 0, a code that means -0.14.
          want = std::isnan(xv) ? 28 : int64_t(std::fmin(255.0, std::fmax(0.0, std::floor(200.0 * xv + 0.5) + 28)));
        } else {
          const double M = double(fullScale(to));
          want = std::isnan(xv) ? 0 : int64_t(std::fmin(M, std::fmax(0.0, std::floor(M * xv + 0.5))));
        }
        for (int i = 0; i < 6; ++i)
          ASSERT_EQ(getInt(b, to, i), want) << IrsMapName(from) << " " << x << " to " << IrsMapName(to);
      }
    }
  }
  IrsSamples b;
  putReal(b, MapDouble, 0, 0.5);
  putReal(b, MapDouble, 1, 0.5);
  IrsSamples c = b;
  b.convertMap(MapDouble, Normal1);
  EXPECT_EQ(getInt(b, Normal1, 0), 0);  // strictly above one half
  c.convertMap(MapDouble, Normal8);
  EXPECT_EQ(getInt(c, Normal8, 0), 128);
}

TEST(IrsSamples, ConvertBetweenRealMaps) {
  IrsSamples b;
  // -2.5 and 7.0 show that conversion between real maps does not clamp, and 1e-310 is too small
  // for a float and becomes 0.
  const double xs[] = {0.1, -2.5, 1.0 / 3.0, 7.0, 0.0, 1e-310};
  for (int i = 0; i < 6; ++i) putReal(b, MapComplex, i, xs[i], 4.0);
  IrsSamples d = b;
  d.convertMap(MapComplex, MapDouble);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(getReal(d, MapDouble, i), xs[i]);
  d.convertMap(MapDouble, MapFloat);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(getReal(d, MapFloat, i), double(float(xs[i])));
  // Widening from 4 to 16 bytes per sample inside one block must not overwrite floats still to be
  // read: sample 0 alone grows over samples 1 to 3.
  d.convertMap(MapFloat, MapComplex);
  for (int i = 0; i < 6; ++i) {
    double imag = -1;
    EXPECT_EQ(getReal(d, MapComplex, i, &imag), double(float(xs[i])));
    EXPECT_EQ(imag, 0.0);
  }
}

TEST(IrsSamples, ConvertMapToItselfLeavesTheBlock) {
  for (Map m : kArithmetic) {
    IrsSamples b = filled(0x00);
    for (int k = 0; k < IrsSamples::kBytes; ++k) b.bytes()[k] = uint8_t(k * 37 + 11);
    const IrsSamples before = b;
    b.convertMap(m, m);
    // Read as reals, arbitrary bytes could be NaN, which is unequal to itself, so the raw bytes
    // are compared.
    EXPECT_EQ(std::memcmp(b.bytes(), before.bytes(), IrsSamples::kBytes), 0) << IrsMapName(m);
  }
}

// ---- Sample getters, real setters, single-sample conversion ----


TEST(IrsSamples, GetSampleCopiesOnePositionOut) {
  const struct {
    Map map;
    int position;
    int64_t value;
  } cases[] = {
      {Normal1, 5, 1}, {Normal2, 3, 2}, {Normal4, 5, 0xa}, {Normal8, 4, 0xc3}, {DS228, 0, 228}, {Normal16, 5, 0xbeef},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(IrsMapName(c.map));
    IrsSamples b = filled(0x00);
    putInt(b, c.map, c.position, c.value);
    // Into a raw sample: a packed one lands in the top bits and keeps the rest.
    uint8_t out[2] = {0x00, 0x00};
    b.getSample(c.position, IrsMapDataType(c.map), out);
    IrsSamples back = filled(0x00);
    back.setSample(0, IrsMapDataType(c.map), out);
    EXPECT_EQ(getInt(back, c.map, 0), c.value);
    const int w = widthOf(c.map);
    if (w < 8) {
      uint8_t ones = 0xff;
      // Flipping the low bit of the position picks a neighbour, 5 to 4 or 3 to 2, that is within
      // the six and still zero. Copying it clears the top w bits of ones, leaving 0x0f for
      // Normal4.
      b.getSample(c.position ^ 1, IrsMapDataType(c.map), &ones);  // a zero sample
      EXPECT_EQ(ones, uint8_t(0xff >> w));
    }
    // As an IrsSample.
    IrsSample one = b.sample(c.position, IrsMapDataType(c.map));
    IrsSample expected;
    expected.setInteger(IrsMapDataType(c.map), int(c.value));
    EXPECT_TRUE(one.equals(expected, IrsMapDataType(c.map)));
  }
  IrsSamples z;
  putReal(z, MapComplex, 4, 0.25, -0.5);
  double pair[2] = {9, 9};
  z.getSample(4, IgcDtComplexId, pair);
  EXPECT_EQ(pair[0], 0.25);
  EXPECT_EQ(pair[1], -0.5);
}

TEST(IrsSamples, GetSampleOutsideTheSixRaisesAndWritesNothing) {
  const IrsSamples b = filled(0x5a);
  for (int pos : {-1, 6}) {
    uint8_t out[16] = {};
    IrsRaised r = IrsCatchRaise([&] { b.getSample(pos, IgcDtBit8Id, out); });
    EXPECT_TRUE(r.logicError) << pos;
    for (uint8_t v : out) ASSERT_EQ(v, 0);
  }
  IrsRaised r = IrsCatchRaise([&] { b.sample(0, IgcDataTypeId(8)); });
  EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected IgcDataTypeId"));
}

TEST(IrsSamples, SetRealClampsToTheMapRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // setReal clamps real maps to 0..1 as well, whereas convertMap between real maps keeps values
  // such as -2.5. DS228 keeps its wider span of -0.14 to 1.135: 1.1 gives floor(220.5) + 28 = 248,
  // and -0.1 gives floor(-19.5) + 28 = 8. Normal4 at 1/3 gives floor(5.5) = 5.
  const struct {
    Map map;
    double x;
    double expected;  // the integer code, or the real stored
  } cases[] = {
      {Normal1, 0.5, 0},        {Normal1, 0.51, 1},      {Normal1, 7.0, 1},      {Normal1, nan, 0},
      {Normal2, 0.5, 2},        {Normal4, 1.0 / 3, 5},   {Normal8, 0.5, 128},    {Normal8, -3.0, 0},
      {Normal8, 2.0, 255},      {Normal8, nan, 0},       {Normal16, 1.0, 65535}, {Normal16, 0.5, 32768},
      {DS228, 0.0, 28},         {DS228, 1.0, 228},       {DS228, 0.5, 128},      {DS228, -0.14, 0},
      {DS228, -1.0, 0},         {DS228, 1.135, 255},     {DS228, 5.0, 255},      {DS228, 1.1, 248},
      {DS228, -0.1, 8},         {DS228, nan, 28},        {MapFloat, 0.3, 0.3f},  {MapFloat, 4.0, 1.0},
      {MapDouble, 0.25, 0.25},  {MapDouble, 1.5, 1.0},   {MapDouble, -0.2, 0.0}, {MapDouble, nan, 0.0},
      {MapComplex, 0.75, 0.75}, {MapComplex, -2.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(IrsMapName(c.map)) + " " + std::to_string(c.x));
    IrsSamples b = filled(0x00);
    // All six samples get a known value first, so a write that strays from position 2 shows; the
    // 0.5 in the imaginary part shows that setReal clears it.
    if (isInteger(c.map))
      for (int i = 0; i < 6; ++i) putInt(b, c.map, i, 1);
    else
      for (int i = 0; i < 6; ++i) putReal(b, c.map, i, 0.125, 0.5);
    b.setReal(2, c.map, c.x);
    IrsSample one;
    one.setReal(c.map, c.x);
    IrsSamples viaOne = filled(0x00);
    viaOne.setSample(0, IrsMapDataType(c.map), one);
    for (int i = 0; i < 6; ++i) {
      if (isInteger(c.map)) {
        EXPECT_EQ(getInt(b, c.map, i), i == 2 ? int64_t(c.expected) : 1) << i;
      } else {
        double imag = -1;
        EXPECT_EQ(getReal(b, c.map, i, &imag), i == 2 ? c.expected : 0.125) << i;
        if (c.map == MapComplex) {
          EXPECT_EQ(imag, i == 2 ? 0.0 : 0.5) << i;
        }
      }
    }
    if (isInteger(c.map)) {
      EXPECT_EQ(getInt(viaOne, c.map, 0), int64_t(c.expected));
    } else {
      EXPECT_EQ(getReal(viaOne, c.map, 0), c.expected);
    }
  }
}

TEST(IrsSamples, SetRealRefusesIndexedMapsAndBadPositions) {
  IrsSamples b = filled(0x5a);
  IrsSample one;
  std::memset(one.bytes(), 0x5a, IrsSample::kBytes);
  for (int m : {int(MapInd1), int(MapInd8), int(MapInd16), 14, -1}) {
    IrsRaised r = IrsCatchRaise([&] { b.setReal(0, Map(m), 0.5); });
    EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected Irs::Map")) << m;
    r = IrsCatchRaise([&] { one.setReal(Map(m), 0.5); });
    EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected Irs::Map")) << m;
  }
  // A legal map with position 6: a complex sample there would start at byte 96, just past the six.
  IrsRaised r = IrsCatchRaise([&] { b.setReal(6, MapComplex, 0.5); });
  EXPECT_TRUE(r.logicError);
  for (int k = 0; k < IrsSamples::kBytes; ++k) ASSERT_EQ(b.bytes()[k], 0x5a);
  for (int k = 0; k < IrsSample::kBytes; ++k) ASSERT_EQ(one.bytes()[k], 0x5a);
}

// The single-sample conversion gives what the block conversion gives for its
// first sample, for every pair of arithmetic maps.
TEST(IrsSample, ConvertMapAgreesWithTheBlock) {
  const double reals[] = {-0.3, 0.0, 0.2, 0.5, 0.75, 1.0, 1.2};
  for (Map from : kArithmetic) {
    for (Map to : kArithmetic) {
      SCOPED_TRACE(std::string(IrsMapName(from)) + " to " + IrsMapName(to));
      std::vector<IrsSamples> inputs;
      if (isInteger(from)) {
        const int64_t full = fullScale(from);
        // For narrow maps some of these coincide: Normal1 has full = 1, so the list is 0, 1, 0, 0,
        // 0, 1. The repeats do no harm.
        for (int64_t v : {int64_t(0), int64_t(1), full / 3, full / 2, full - 1, full}) {
          IrsSamples b = filled(0x00);
          putInt(b, from, 0, v);
          inputs.push_back(b);
        }
      } else {
        for (double x : reals) {
          IrsSamples b = filled(0x00);
          putReal(b, from, 0, x, 0.25);
          inputs.push_back(b);
        }
      }
      for (IrsSamples block : inputs) {
        // The single sample has to be taken before the next line converts the block in place.
        IrsSample one = block.sample(0, IrsMapDataType(from));
        block.convertMap(from, to);
        one.convertMap(from, to);
        EXPECT_TRUE(one.equals(block.sample(0, IrsMapDataType(to)), IrsMapDataType(to)));
      }
    }
  }
}

TEST(IrsSample, ConvertMapRefusesIndexedMapsAndLeavesTheSample) {
  IrsSample s;
  std::memset(s.bytes(), 0x77, IrsSample::kBytes);
  const struct { int from, to; } cases[] = {{MapInd8, Normal8}, {Normal8, MapInd8}, {Normal8, 14}, {-1, Normal8}};
  for (const auto& c : cases) {
    IrsRaised r = IrsCatchRaise([&] { s.convertMap(Map(c.from), Map(c.to)); });
    EXPECT_EQ(r.description, IrsUnsupportedText("Unexpected Irs::Map")) << c.from << " " << c.to;
  }
  for (int k = 0; k < IrsSample::kBytes; ++k) ASSERT_EQ(s.bytes()[k], 0x77);
  // Code 128 stays 128 in DS228: 28 + (200 * 128 + 128) / 255 = 28 + 100. In Normal1 it sits at
  // the threshold and gives 1, read from the top bit alone.
  s.bytes()[0] = 128;
  s.convertMap(Normal8, DS228);
  EXPECT_EQ(s.bytes()[0], 128);
  s.convertMap(DS228, Normal1);
  EXPECT_EQ(s.bytes()[0] >> 7, 1);
}

TEST(IrsSample, IndexOfEachIndexedMap) {
  struct Case {
    Map map;
    uint8_t b0, b1;
    int index;
  };
  // Packed indices sit in the top bits: 0x90 gives 9 for MapInd4. MapInd16 reads bytes 0x34, 0x12
  // as 0x1234, low byte first, and Normal8, which is not indexed, gives 0 rather than raising.
  const Case cases[] = {{MapInd1, 0x80, 0, 1},       {MapInd1, 0x7F, 0, 0},   {MapInd2, 0x40, 0, 1},
                        {MapInd2, 0xFF, 0, 3},       {MapInd4, 0x90, 0, 9},   {MapInd4, 0x7F, 0, 7},
                        {MapInd8, 0xC8, 0, 200},     {MapInd16, 0x34, 0x12, 0x1234},
                        {Normal8, 0xC8, 0, 0}};
  for (const Case& c : cases) {
    IrsSample s;
    s.bytes()[0] = c.b0;
    s.bytes()[1] = c.b1;
    EXPECT_EQ(s.index(c.map), c.index) << int(c.map) << " " << int(c.b0);
  }
}

}  // namespace
