// The worked values of table B's members, of three-alpha compositing and of
// the complement multiply table, as one table: each row is one pixel.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Irs/IrsInvMulTable8.h"
#include "IrsMatte/IrsMatte.h"
#include "IrsMatte/IrsMatteTableB.h"
#include "IrsMatte/Support/IrsMatteViews.h"

using namespace Irs;

namespace {

// Selects the function that runs a row and with it the meaning of the row's numeric fields.
enum Kind { Member, ThreeAlpha, Complement };

struct Example {
  const char* what;
  Kind kind;
  // In the rows below, combination 0 leaves both mattes at 0, 1 reads m1 as stored, and 2 reads it
  // inverted, so there a stored 0 holds out fully.
  int o, w;  // Member: matte combination, weight 0 One / 1 Raster / 2 RasterInv
  Map map;
  double m1, m2, s, A, B;  // ThreeAlpha: A, B and srcB's alpha s; Complement: T[A][B]
  double want;
};

// One pixel of one component through the member.
double member(const Example& e) {
  const bool dbl = e.map == MapDouble, wide = e.map == Normal16;
  // Normal8 and DS228 both end up with 8. The value is not used for the 16-bit and double maps,
  // which take their own branches.
  const int bits = e.map == Normal1 ? 1 : e.map == Normal2 ? 2 : e.map == Normal4 ? 4 : 8;
  // One zeroed 8-byte slot per operand, large enough for a double. The slot order is dst, srcA,
  // matte1, matte2, srcB, weight, and both in and ops must keep to it.
  uint8_t bytes[6][8] = {};
  const double in[6] = {0, e.A, e.m1, e.m2, e.B, e.s};
  // Starts at 1 because slot 0 is the destination, which stays zero until the kernel writes it.
  for (int i = 1; i < 6; ++i) {
    if (dbl) {
      std::memcpy(bytes[i], &in[i], 8);
    } else if (wide) {
      const uint16_t v = uint16_t(in[i]);
      std::memcpy(bytes[i], &v, 2);
    } else {
      // Packed samples begin at the most significant bit: a Normal2 value of 3 is stored as 3 << 6
      // = 192. The return at the end shifts the result back down by the same amount.
      bytes[i][0] = uint8_t(unsigned(in[i]) << (8 - bits));  // first sample, top bits
    }
  }
  IrsMatteKernelParams p;
  p.rect = IgcRect(0, 0, 1, 1);
  p.numComponents = 1;
  IrsMatteOperand* ops[6] = {&p.dst, &p.srcA, &p.matte1, &p.matte2, &p.srcB, &p.weight};
  for (int i = 0; i < 6; ++i) *ops[i] = IrsMatteOperand{bytes[i], 0, 1, 1, 0};
  const ValueCase w = e.w == 0 ? One : e.w == 1 ? Raster : RasterInv;
  const IrsMatteKernel k = IrsMatteLookupB(1, Raster, Raster, e.o, Raster, w, e.map);
  EXPECT_NE(k, nullptr) << e.what;
  // EXPECT_NE does not stop the function, so this keeps a null kernel from being called. No row
  // wants -1, so the row fails as well.
  if (!k) return -1;
  k(&p);
  if (dbl) {
    double d;
    std::memcpy(&d, bytes[0], 8);
    return d;
  }
  if (wide) {
    uint16_t v;
    std::memcpy(&v, bytes[0], 2);
    return v;
  }
  // Undoes the packing shift; with 8 bits the shift is 0 and the byte is returned whole.
  return bytes[0][0] >> (8 - bits);
}

// One RGB pixel over one RGB3A pixel's three alphas (all three the same).
double threeAlpha(const Example& e) {
  const IgcRect r(0, 0, 1, 1);
  // Starts with colour and alpha at 0, so the 255 checked below can only come from the call.
  IrsRas dst = IrsMatteRaster(
      RGB3A, r,
      [](int, int) {
        return IrsMattePixel{{0, 0, 0}, 0};
      },
      true);
  const int64_t A = int64_t(e.A), B = int64_t(e.B), s = int64_t(e.s);
  IrsRas a = IrsMatteRaster(
      RGB, r,
      [&](int, int) {
        return IrsMattePixel{{A, A, A}, 0};
      },
      false);
  // The single alpha s is given to all three alpha samples, so all components should composite
  // alike and component 0 can stand for the pixel.
  IrsRas b = IrsMatteRaster(
      RGB3A, r,
      [&](int, int) {
        return IrsMattePixel{{B, B, B}, s};
      },
      true);
  IrsMatteAAA(dst, a, {}, {}, b);
  const IrsMattePixel got = IrsMatteRead(dst, IgcPos(0, 0));
  EXPECT_EQ(got.colour[1], got.colour[0]);
  EXPECT_EQ(got.alpha, 255);
  return double(got.colour[0]);
}

TEST(IrsMatteCompositeExamples, WorkedValues) {
  // The largest stored values of 8 and 16 bits, which act as a weight of one.
  const double F8 = 255, F16 = 65535;
  // Each product is rounded before the sum. In the (1, Raster) row, c = 255 - 64 = 191 and cw =
  // 191 * 128 / 255 = 96 after rounding. Then 100 * 191 / 255 gives 75 and 200 * 96 / 255 gives
  // 75, so the result is 200 + 75 - 75 = 200. Integer sums wrap instead of clamping: with weight
  // 0, 200 + 100 = 300 is stored as 300 - 256 = 44. The three-alpha rows clamp to 255.
  const Example cases[] = {
      // Table-B members, Normal8 unless named.
      {"(1, One): c 191, 200 + 75 - 150", Member, 1, 0, Normal8, 64, 0, 0, 200, 100, 125},
      {"(1, Raster): cw 96, 200 + 75 - 75", Member, 1, 1, Normal8, 64, 0, 128, 200, 100, 200},
      {"(0, Raster): 200 + 100 - 100", Member, 0, 1, Normal8, 0, 0, 128, 200, 100, 200},
      {"(0, RasterInv): a stored 127 weighs 128", Member, 0, 2, Normal8, 0, 0, 127, 200, 100, 200},
      {"alpha pass, aA 0, aB 128", Member, 0, 1, Normal8, 0, 0, 128, 0, 128, 128},
      {"alpha pass, aA 100, aB 128", Member, 0, 1, Normal8, 0, 0, 128, 100, 128, 178},
      {"not premultiplied: 300 stored as 44", Member, 0, 1, Normal8, 0, 0, 0, 200, 100, 44},
      {"opaque srcB Normal1", Member, 0, 1, Normal1, 0, 0, 1, 1, 0, 0},
      {"opaque srcB Normal2", Member, 0, 1, Normal2, 0, 0, 3, 2, 1, 1},
      {"opaque srcB Normal4", Member, 0, 1, Normal4, 0, 0, 15, 9, 4, 4},
      {"opaque srcB Normal8", Member, 0, 1, Normal8, 0, 0, F8, 200, 77, 77},
      {"opaque srcB Normal16", Member, 0, 1, Normal16, 0, 0, F16, 60000, 1234, 1234},
      {"opaque srcB DS228", Member, 0, 1, DS228, 0, 0, F8, 150, 60, 60},
      {"opaque srcB MapDouble", Member, 0, 1, MapDouble, 0, 0, 1.0, 0.3, 0.2, 0.2},
      {"full hold-out by a plain matte", Member, 1, 1, Normal8, F8, 0, 200, 33, 190, 33},
      {"full hold-out by an inverted matte", Member, 2, 0, Normal16, 0, 0, 0, 4321, 60000, 4321},
      {"full hold-out, two mattes", Member, 4, 2, Normal4, 0, 0, 5, 7, 12, 7},
      {"full hold-out DS228", Member, 5, 1, DS228, 0, 200, 200, 100, 180, 100},
      {"two zero mattes act as none", Member, 3, 1, Normal8, 0, 0, 128, 200, 100, 200},
      {"Normal1 (0, Raster): opaque black bit", Member, 0, 1, Normal1, 0, 0, 1, 1, 0, 0},
      {"Normal1 (0, Raster): transparent", Member, 0, 1, Normal1, 0, 0, 0, 1, 0, 1},
      {"MapDouble (1, Raster): 0.125 + 0.75 - 0.1875", Member, 1, 1, MapDouble, 0.5, 0, 0.5, 0.75, 0.25, 0.6875},
      // Three-alpha compositing (x = ((1 - a/255) A + B) / 255, clamped, rounded).
      {"alpha 0: A + B", ThreeAlpha, 0, 0, Normal8, 0, 0, 0, 100, 50, 150},
      {"alpha 0: the sum clamps at 255", ThreeAlpha, 0, 0, Normal8, 0, 0, 0, 200, 100, 255},
      {"alpha 255: B", ThreeAlpha, 0, 0, Normal8, 0, 0, 255, 200, 77, 77},
      {"alpha 128: 49.8 + 50 rounds to 100", ThreeAlpha, 0, 0, Normal8, 0, 0, 128, 100, 50, 100},
      // Complement multiply table ((255 - a)(255 - b) + 128) / 255.
      {"T[0][0]", Complement, 0, 0, Normal8, 0, 0, 0, 0, 0, 255},
      {"T[0][128]", Complement, 0, 0, Normal8, 0, 0, 0, 0, 128, 127},
      {"T[128][128]", Complement, 0, 0, Normal8, 0, 0, 0, 128, 128, 63},
      {"T[100][50]", Complement, 0, 0, Normal8, 0, 0, 0, 100, 50, 125},
      {"T[255][0]", Complement, 0, 0, Normal8, 0, 0, 0, 255, 0, 0},
      {"T[0][255]", Complement, 0, 0, Normal8, 0, 0, 0, 0, 255, 0},
  };
  for (const Example& e : cases) {
    // Outside the range of wanted values, so a row whose kind matches no case fails.
    double got = -1;
    switch (e.kind) {
      case Member:
        got = member(e);
        break;
      case ThreeAlpha:
        got = threeAlpha(e);
        break;
      case Complement:
        got = IrsInvMulTable8()(int(e.A), int(e.B));
        break;
    }
    // Compares doubles exactly, without a tolerance. Integer results convert without loss, and a
    // value such as 0.6875 is exact in binary. A new MapDouble row needs a result that is
    // reproduced to the last bit.
    EXPECT_EQ(got, e.want) << e.what;
  }
}

}  // namespace
