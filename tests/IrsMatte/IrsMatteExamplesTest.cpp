// Worked values of the kernel families, one pixel each: the kernel and the
// run-time reference must both give the stored sample. Operands the row
// gives no value for get a null pointer, so a kernel that reads them fails.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "IrsMatte/IrsMatteTableA.h"
#include "IrsMatte/Support/IrsMatteOracle.h"

namespace {

// Keys: dst R / I; srcA and srcB Z O R I; weight wO wR wI; maps.
constexpr int R = 2, I = 3, Z = 0, O = 1;
// Which way round the result is stored. With srcA One, srcB 200, weight 100 and no matte at 8
// bits, the sum is 255 + 200 - 100 = 355: dR stores it modulo 256 as 99, dI stores 255 - 355 =
// -100 modulo 256 as 156. Both numbers appear in the rows below.
constexpr int dR = 0, dI = 1;
// The weight keys have their own names because their numbers differ from the source keys: R is 2
// but wR is 1, and 2 here means wI. All are plain ints, so a source key written in the weight
// column still compiles and silently tests another kernel. wO counts as full weight, wR takes the
// stored weight as it is, wI takes full scale minus the stored weight.
constexpr int wO = 0, wR = 1, wI = 2;
// Sample depth keys. The full sample, called F in the row labels, is 1, 3, 15, 255 and 65535 for
// N1 to N16 and 1.0 for D. Integer results wrap at the depth, so N4 15 + 15 = 30 is stored as 14,
// while D results are neither wrapped nor clamped and may be 1.5 or -0.5. The numbering has a gap:
// D is 6 and no row uses 5.
constexpr int N1 = 0, N2 = 1, N4 = 2, N8 = 3, N16 = 4, D = 6;
// Recognised by exact comparison in onePixel, so no row may use -999 as a real operand value. Zero
// could not serve as the marker, because 0 is a real sample in many rows.
constexpr double U = -999;  // no value: the operand is not given
// Used as a matte to pin the order of double operations. With o 1, both sources One and m1
// infinite, K = 1 - inf is -inf, and adding and subtracting it gives NaN where algebra would
// cancel it to a finite result.
const double kInf = std::numeric_limits<double>::infinity();
// Serves both as an operand and as an expected result. NaN compares unequal to U, so a NaN operand
// counts as given, and same() has a branch of its own for a NaN result.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of the table, filled by position, so the member order here is the column order of
// kExamples. The rows can be traced by hand as A * (F - K * W) + K * B, where A, B and W are the
// values after any inversion and K is the share given to srcB. At integer depths each product is
// divided by F and rounded to nearest before it is used further, and the sum is then wrapped or,
// for dI, subtracted from F first.
struct Example {
  // Label printed with the key text when a row fails. It must point at storage that outlives the
  // table, which the string literals do. In the labels F is the full sample and K the share of
  // srcB, so "K=0" is a row where srcA alone decides and "K=F" one where srcB has its full share.
  const char* where;
  // Copied one by one into the kernel keys by the test. The o number fixes K: 0 gives F, 1 gives F
  // - m1, 2 gives m1, 3 gives (F - m1)(F - m2) / F, 4 gives (F - m1) m2 / F and 5 gives m1 m2 / F.
  // With a stored matte of 77, One over Zero thus gives 77 for o 1 and 178 for o 2. K is rounded
  // before use: 100 and 105 under o 5 give 41, and 41 * 220 / 255 gives 35, where one rounding at
  // the end would give 36.
  int d, a, o, b, w, m;
  double va, m1, m2, vb, vw;  // stored samples
  // The sample after rounding, wrapping and inversion. Example, "nesting 118": K = 255 - 116 =
  // 139, B = 255 - 228 = 27, W = 255 - 175 = 80. K * W rounds to 44, (255 - 44) * 125 / 255 rounds
  // to 103, K * B rounds to 15, and 103 + 15 = 118. Expanding the product into separately rounded
  // terms, 57 + 47 + 15, would give 119, so the row tells the two groupings apart.
  double expect;              // stored result
};

// clang-format off
const Example kExamples[] = {
  // Zero srcA, combination 4 (plain + inverted matte)
  {"zero srcA, mattes 4: m1 0, m2 F: B", dR, Z, 4, R, wO, N8, U, 0, 255, 200, U, 200},
  {"zero srcA, mattes 4: weight twin", dR, Z, 4, R, wR, N8, U, 0, 255, 200, 17, 200},
  {"zero srcA, mattes 4: m1 F: 0", dR, Z, 4, R, wO, N16, U, 65535, 65535, 12345, U, 0},
  {"zero srcA, mattes 4: m2 0: 0", dR, Z, 4, R, wR, N16, U, 0, 0, 12345, 999, 0},
  {"zero srcA, mattes 4: N16 B", dR, Z, 4, R, wO, N16, U, 0, 65535, 12345, U, 12345},
  {"zero srcA, mattes 4: N1 B", dR, Z, 4, R, wR, N1, U, 0, 1, 1, 0, 1},
  {"zero srcA, mattes 4: N2 product", dR, Z, 4, R, wR, N2, U, 1, 2, 3, 0, 1},
  {"zero srcA, mattes 4: N4 product", dR, Z, 4, R, wR, N4, U, 3, 6, 12, 0, 4},
  {"zero srcA, mattes 4: double B", dR, Z, 4, R, wO, D, U, 0.0, 1.0, 0.3, U, 0.3},
  {"zero srcA, mattes 4: double -0 B", dR, Z, 4, R, wO, D, U, 0.0, 1.0, -0.0, U, 0.0},
  // Frame
  {"frame: wrap 355", dR, O, 0, R, wR, N8, U, U, U, 200, 100, 99},
  {"frame: double 1.5", dR, O, 0, R, wR, D, U, U, U, 0.75, 0.25, 1.5},
  {"frame: double 1-(1-m1)", dR, O, 1, Z, wO, D, U, 0.1, U, U, U, 0.09999999999999998},
  // Zero srcA, one matte
  {"zero srcA, 1 matte: srcB Zero", dR, Z, 1, Z, wO, N8, U, U, U, U, U, 0},
  {"zero srcA, 1 matte: srcB Zero double", dR, Z, 2, Z, wO, D, U, U, U, U, U, 0.0},
  {"zero srcA, 1 matte: o1 m1 F", dR, Z, 1, R, wO, N8, U, 255, U, 77, U, 0},
  {"zero srcA, 1 matte: o1 m1 0", dR, Z, 1, R, wO, N8, U, 0, U, 77, U, 77},
  {"zero srcA, 1 matte: o2 m1 F", dR, Z, 2, R, wO, N8, U, 255, U, 77, U, 77},
  {"zero srcA, 1 matte: o2 m1 0", dR, Z, 2, R, wO, N8, U, 0, U, 77, U, 0},
  {"zero srcA, 1 matte: N8 150", dR, Z, 1, R, wO, N8, U, 64, U, 200, U, 150},
  {"zero srcA, 1 matte: N8 150 weight twin", dR, Z, 1, R, wR, N8, U, 64, U, 200, 3, 150},
  {"zero srcA, 1 matte: N4 6", dR, Z, 1, R, wO, N4, U, 5, U, 9, U, 6},
  {"zero srcA, 1 matte: N2 1", dR, Z, 2, I, wO, N2, U, 2, U, 1, U, 1},
  {"zero srcA, 1 matte: N16 32767", dR, Z, 1, R, wO, N16, U, 32768, U, 65535, U, 32767},
  {"zero srcA, 1 matte: row 120", dR, Z, 1, O, wO, D, U, 0.1, U, U, U, 0.9},
  {"zero srcA, 1 matte: row 144", dR, Z, 1, R, wO, D, U, 0.25, U, 0.5, U, 0.375},
  {"zero srcA, 1 matte: -0 stored +0", dR, Z, 1, R, wO, D, U, 0.25, U, -0.0, U, 0.0},
  // Zero srcA, two mattes
  {"zero srcA, 2 mattes: srcB Zero", dR, Z, 3, Z, wO, D, U, U, U, U, U, 0.0},
  {"zero srcA, 2 mattes: o3 m1 F", dR, Z, 3, O, wO, N8, U, 255, 0, U, U, 0},
  {"zero srcA, 2 mattes: o4 m2 0", dR, Z, 4, O, wO, N8, U, 0, 0, U, U, 0},
  {"zero srcA, 2 mattes: o5 m1 0", dR, Z, 5, O, wO, N8, U, 0, 255, U, U, 0},
  {"zero srcA, 2 mattes: o3 K=F One", dR, Z, 3, O, wO, N4, U, 0, 0, U, U, 15},
  {"zero srcA, 2 mattes: o5 K=F RasterInv", dR, Z, 5, I, wO, N4, U, 15, 15, 5, U, 10},
  {"zero srcA, 2 mattes: o4 200", dR, Z, 4, R, wO, N8, U, 0, 255, 200, U, 200},
  {"zero srcA, 2 mattes: two roundings 35", dR, Z, 5, R, wO, N8, U, 100, 105, 220, U, 35},
  {"zero srcA, 2 mattes: o4 100", dR, Z, 4, R, wO, N8, U, 0, 128, 200, U, 100},
  {"zero srcA, 2 mattes: o4 not symmetric", dR, Z, 4, R, wO, N8, U, 255, 0, 200, U, 0},
  {"zero srcA, 2 mattes: weight twin", dR, Z, 5, R, wR, N8, U, 100, 105, 220, 1, 35},
  {"zero srcA, 2 mattes: -0 stored +0", dR, Z, 3, R, wO, D, U, 0.5, 0.5, -0.0, U, 0.0},
  // One srcA, at most one matte
  {"one srcA, <=1 matte: K=0 writes F", dR, O, 1, R, wR, N8, U, 255, U, 13, 200, 255},
  {"one srcA, <=1 matte: K=0 double 1.0", dR, O, 2, I, wI, D, U, 0.0, U, 0.3, 0.6, 1.0},
  {"one srcA, <=1 matte: K=F srcB Zero", dR, O, 1, Z, wO, N8, U, 0, U, U, U, 0},
  {"one srcA, <=1 matte: K=F srcB One", dR, O, 2, O, wO, N8, U, 255, U, U, U, 255},
  {"one srcA, <=1 matte: K=F Raster One", dR, O, 1, R, wO, N8, U, 0, U, 99, U, 99},
  {"one srcA, <=1 matte: K=F RasterInv One", dR, O, 2, I, wO, N8, U, 255, U, 99, U, 156},
  {"one srcA, <=1 matte: o1 srcB Zero m1", dR, O, 1, Z, wO, N8, U, 77, U, U, U, 77},
  {"one srcA, <=1 matte: o2 srcB Zero F-m1", dR, O, 2, Z, wO, N8, U, 77, U, U, U, 178},
  {"one srcA, <=1 matte: srcB One F", dR, O, 1, O, wO, N16, U, 1234, U, U, U, 65535},
  {"one srcA, <=1 matte: wrap N1", dR, O, 0, R, wR, N1, U, U, U, 1, 0, 0},
  {"one srcA, <=1 matte: wrap N2", dR, O, 0, R, wR, N2, U, U, U, 3, 0, 2},
  {"one srcA, <=1 matte: wrap N4", dR, O, 0, R, wR, N4, U, U, U, 15, 0, 14},
  {"one srcA, <=1 matte: wrap N8", dR, O, 0, R, wR, N8, U, U, U, 255, 0, 254},
  {"one srcA, <=1 matte: wrap N16", dR, O, 0, R, wR, N16, U, U, U, 65535, 0, 65534},
  {"one srcA, <=1 matte: wrap double", dR, O, 0, R, wR, D, U, U, U, 1.0, 0.0, 2.0},
  {"one srcA, <=1 matte: b 10 w 5", dR, O, 0, R, wR, N8, U, U, U, 10, 5, 4},
  {"one srcA, <=1 matte: o1 m1 0 wrap", dR, O, 1, R, wR, N8, U, 0, U, 255, 0, 254},
  {"one srcA, <=1 matte: o2 m1 F wrap", dR, O, 2, R, wR, N8, U, 255, U, 255, 0, 254},
  {"one srcA, <=1 matte: (K+1)-K o1", dR, O, 1, O, wO, D, U, 0.1, U, U, U, 0.9999999999999999},
  {"one srcA, <=1 matte: (K+1)-K o2", dR, O, 2, O, wO, D, U, 0.13, U, U, U, 0.9999999999999999},
  {"one srcA, <=1 matte: 1-K o1", dR, O, 1, Z, wO, D, U, 0.1, U, U, U, 0.09999999999999998},
  {"one srcA, <=1 matte: 1-K o2", dR, O, 2, Z, wO, D, U, 0.1, U, U, U, 0.9},
  // One srcA, two mattes
  {"one srcA, 2 mattes: o4 K=F", dR, O, 4, Z, wO, N8, U, 0, 255, U, U, 0},
  {"one srcA, 2 mattes: o4 K=0", dR, O, 4, Z, wO, N8, U, 255, 0, U, U, 255},
  {"one srcA, 2 mattes: o4 159", dR, O, 4, Z, wO, N8, U, 64, 128, U, U, 159},
  {"one srcA, 2 mattes: o4 177", dR, O, 4, R, wO, N8, U, 0, 128, 100, U, 177},
  {"one srcA, 2 mattes: o3 both 0", dR, O, 3, Z, wO, N8, U, 0, 0, U, U, 0},
  {"one srcA, 2 mattes: o5 both 0", dR, O, 5, R, wR, N8, U, 0, 0, 3, 9, 255},
  {"one srcA, 2 mattes: (One,One) N4", dR, O, 3, O, wO, N4, U, 7, 2, U, U, 15},
  {"one srcA, 2 mattes: (K+1)-K o3", dR, O, 3, O, wO, D, U, 0.0, 0.1, U, U, 0.9999999999999999},
  {"one srcA, 2 mattes: (K+1)-K o5", dR, O, 5, O, wO, D, U, 1.0, 0.9, U, U, 0.9999999999999999},
  {"one srcA, 2 mattes: wrap N8", dR, O, 5, R, wR, N8, U, 255, 255, 200, 100, 99},
  {"one srcA, 2 mattes: wrap N16", dR, O, 5, R, wR, N16, U, 65535, 65535, 65535, 0, 65534},
  {"one srcA, 2 mattes: wrap N4", dR, O, 5, R, wR, N4, U, 15, 15, 15, 1, 13},
  {"one srcA, 2 mattes: wrap N2", dR, O, 5, R, wR, N2, U, 3, 3, 3, 0, 2},
  {"one srcA, 2 mattes: wrap N1", dR, O, 5, R, wR, N1, U, 1, 1, 1, 0, 0},
  {"one srcA, 2 mattes: wrap double", dR, O, 5, R, wR, D, U, 1.0, 1.0, 0.75, 0.25, 1.5},
  // Raster srcA, one matte
  {"raster srcA, 1 matte: K=0 a", dR, R, 1, O, wO, N8, 77, 255, U, U, U, 77},
  {"raster srcA, 1 matte: K=F (Zero,One)", dR, R, 2, Z, wO, N8, 77, 255, U, U, U, 0},
  {"raster srcA, 1 matte: K=F (One,One)", dR, R, 1, O, wO, N8, 77, 0, U, U, U, 255},
  {"raster srcA, 1 matte: o1 78", dR, R, 1, Z, wO, N8, 200, 100, U, U, U, 78},
  {"raster srcA, 1 matte: o2 122", dR, R, 2, Z, wO, N8, 200, 100, U, U, U, 122},
  {"raster srcA, 1 matte: o2 (One,One) 222", dR, R, 2, O, wO, N8, 200, 100, U, U, U, 222},
  {"raster srcA, 1 matte: nesting 118", dR, R, 1, I, wI, N8, 125, 116, U, 228, 175, 118},
  {"raster srcA, 1 matte: o1 145", dR, R, 1, I, wI, N8, 200, 100, U, 170, 30, 145},
  {"raster srcA, 1 matte: o2 164", dR, R, 2, I, wI, N8, 200, 100, U, 170, 30, 164},
  {"raster srcA, 1 matte: wrap 9", dR, R, 2, I, wI, N8, 10, 255, U, 0, 255, 9},
  {"raster srcA, 1 matte: wrap N1", dR, R, 1, I, wI, N1, 1, 0, U, 0, 1, 0},
  {"raster srcA, 1 matte: double 1.5", dR, R, 2, I, wI, D, 0.5, 1.0, U, 0.0, 1.0, 1.5},
  {"raster srcA, 1 matte: double o1 0.8125", dR, R, 1, I, wI, D, 0.5, 0.5, U, 0.25, 0.75, 0.8125},
  {"raster srcA, 1 matte: double o2 0.8125", dR, R, 2, I, wI, D, 0.5, 0.5, U, 0.25, 0.75, 0.8125},
  {"raster srcA, 1 matte: N2 2", dR, R, 1, I, wI, N2, 2, 1, U, 2, 1, 2},
  // Raster srcA, two mattes
  {"raster srcA, 2 mattes: K=0 a", dR, R, 3, I, wI, N8, 77, 255, 0, 3, 200, 77},
  {"raster srcA, 2 mattes: K=F srcB Zero", dR, R, 4, Z, wO, N16, 777, 0, 65535, U, U, 0},
  {"raster srcA, 2 mattes: K=F RasterInv One", dR, R, 5, I, wO, N8, 77, 255, 255, 99, U, 156},
  {"raster srcA, 2 mattes: N8 100", dR, R, 3, Z, wO, N8, 200, 0, 127, U, U, 100},
  {"raster srcA, 2 mattes: double 0.3125", dR, R, 3, Z, wO, D, 0.5, 0.25, 0.5, U, U, 0.3125},
  {"raster srcA, 2 mattes: wrap N8", dR, R, 3, I, wI, N8, 255, 0, 0, 0, 255, 254},
  {"raster srcA, 2 mattes: wrap N16", dR, R, 3, I, wI, N16, 65535, 0, 0, 0, 65535, 65534},
  {"raster srcA, 2 mattes: wrap N1", dR, R, 3, I, wI, N1, 1, 0, 0, 0, 1, 0},
  {"raster srcA, 2 mattes: wrap N2", dR, R, 3, I, wI, N2, 3, 0, 0, 0, 3, 2},
  {"raster srcA, 2 mattes: wrap N4", dR, R, 3, I, wI, N4, 15, 0, 0, 0, 15, 14},
  {"raster srcA, 2 mattes: wrap double", dR, R, 3, I, wI, D, 1.0, 0.0, 0.0, 0.0, 1.0, 2.0},
  // RasterInv srcA, one matte
  {"inverted srcA, 1 matte: K=0 F-a", dR, I, 1, R, wR, N8, 55, 255, U, 1, 2, 200},
  {"inverted srcA, 1 matte: a=F: K", dR, I, 1, O, wO, N8, 255, 100, U, U, U, 155},
  {"inverted srcA, 1 matte: a=F srcB Zero", dR, I, 2, Z, wO, N8, 255, 100, U, U, U, 0},
  {"inverted srcA, 1 matte: wrap N8", dR, I, 1, R, wR, N8, 0, 0, U, 255, 0, 254},
  {"inverted srcA, 1 matte: wrap N16", dR, I, 1, R, wR, N16, 0, 0, U, 65535, 0, 65534},
  {"inverted srcA, 1 matte: wrap N1", dR, I, 1, R, wR, N1, 0, 0, U, 1, 0, 0},
  {"inverted srcA, 1 matte: wrap N2", dR, I, 1, R, wR, N2, 0, 0, U, 3, 0, 2},
  {"inverted srcA, 1 matte: wrap N4", dR, I, 1, R, wR, N4, 0, 0, U, 15, 0, 14},
  {"inverted srcA, 1 matte: wrap double", dR, I, 1, R, wR, D, 0.0, 0.0, U, 1.0, 0.0, 2.0},
  // RasterInv srcA, plain first matte
  {"inverted srcA, plain matte1: K rounded first 63", dR, I, 3, O, wO, N8, 255, 128, 128, U, U, 63},
  {"inverted srcA, plain matte1: K rounded first 64", dR, I, 4, O, wO, N8, 255, 128, 128, U, U, 64},
  {"inverted srcA, plain matte1: double o3 0.25", dR, I, 3, O, wO, D, 1.0, 0.5, 0.5, U, U, 0.25},
  {"inverted srcA, plain matte1: double o4 0.25", dR, I, 4, O, wO, D, 1.0, 0.5, 0.5, U, U, 0.25},
  {"inverted srcA, plain matte1: wrap o3", dR, I, 3, R, wR, N8, 0, 0, 0, 255, 0, 254},
  {"inverted srcA, plain matte1: wrap o4", dR, I, 4, R, wR, N8, 0, 0, 255, 255, 0, 254},
  {"inverted srcA, plain matte1: K=0", dR, I, 4, I, wI, N4, 5, 0, 0, 3, 9, 10},
  // RasterInv srcA, two inverted mattes
  {"inverted srcA, inverted mattes: K=0", dR, I, 5, R, wR, N8, 200, 0, 60, 30, 170, 55},
  {"inverted srcA, inverted mattes: K=F (Zero,One)", dR, I, 5, Z, wO, N8, 200, 255, 255, U, U, 0},
  {"inverted srcA, inverted mattes: K=F (One,One)", dR, I, 5, O, wO, N8, 200, 255, 255, U, U, 255},
  {"inverted srcA, inverted mattes: (Zero,One) 50", dR, I, 5, Z, wO, N8, 200, 100, 60, U, U, 50},
  {"inverted srcA, inverted mattes: (One,One) 74", dR, I, 5, O, wO, N8, 200, 100, 60, U, U, 74},
  {"inverted srcA, inverted mattes: (Raster,One) 53", dR, I, 5, R, wO, N8, 200, 100, 60, 30, U, 53},
  {"inverted srcA, inverted mattes: (Raster,Raster) 55", dR, I, 5, R, wR, N8, 200, 100, 60, 30, 170, 55},
  {"inverted srcA, inverted mattes: (RasterInv,One) 71", dR, I, 5, I, wO, N8, 200, 100, 60, 30, U, 71},
  {"inverted srcA, inverted mattes: (RasterInv,RasterInv) 58", dR, I, 5, I, wI, N8, 200, 100, 60, 170, 30, 58},
  {"inverted srcA, inverted mattes: K.B grouping 80", dR, I, 5, R, wR, N8, 192, 106, 198, 107, 209, 80},
  {"inverted srcA, inverted mattes: triple product 207", dR, I, 5, R, wR, N8, 49, 251, 20, 210, 229, 207},
  {"inverted srcA, inverted mattes: wrap 254", dR, I, 5, R, wR, N8, 0, 255, 255, 255, 0, 254},
  {"inverted srcA, inverted mattes: double 2.0", dR, I, 5, R, wR, D, 0.0, 1.0, 1.0, 1.0, 0.0, 2.0},
  {"inverted srcA, inverted mattes: double 0.6875", dR, I, 5, R, wR, D, 0.25, 0.5, 0.5, 0.125, 0.5, 0.6875},
  {"inverted srcA, inverted mattes: double 0.7109375", dR, I, 5, I, wI, D, 0.25, 0.5, 0.5, 0.5, 0.125, 0.7109375},
  {"inverted srcA, inverted mattes: N16 15228", dR, I, 5, R, wR, N16, 50000, 30000, 12000, 7000, 45000, 15228},
  {"inverted srcA, inverted mattes: N16 16093", dR, I, 5, I, wI, N16, 50000, 30000, 12000, 45000, 7000, 16093},
  {"inverted srcA, inverted mattes: N4 6", dR, I, 5, R, wR, N4, 13, 14, 9, 10, 10, 6},
  // Raster srcA over a Raster dst
  {"raster srcA, raster dst: wrap N8", dR, R, 0, I, wI, N8, 200, U, U, 0, 255, 199},
  {"raster srcA, raster dst: wrap N8 o5", dR, R, 5, I, wI, N8, 200, 255, 255, 0, 255, 199},
  {"raster srcA, raster dst: wrap N2", dR, R, 0, I, wI, N2, 3, U, U, 0, 3, 2},
  {"raster srcA, raster dst: wrap N1", dR, R, 0, I, wI, N1, 1, U, U, 0, 1, 0},
  {"raster srcA, raster dst: wrap N16", dR, R, 0, I, wI, N16, 65535, U, U, 0, 65535, 65534},
  {"raster srcA, raster dst: wrap double", dR, R, 0, I, wI, D, 1.0, U, U, 0.0, 1.0, 2.0},
  {"raster srcA, raster dst: o1 M1 0 srcB Zero", dR, R, 1, Z, wO, N8, 99, 0, U, U, U, 0},
  {"raster srcA, raster dst: o1 M1 0 srcB One", dR, R, 1, O, wO, N8, 99, 0, U, U, U, 255},
  {"raster srcA, raster dst: o1 M1 0 RasterInv", dR, R, 1, I, wO, N8, 99, 0, U, 40, U, 215},
  {"raster srcA, raster dst: o1 M1 F: A", dR, R, 1, I, wO, N8, 99, 255, U, 40, U, 99},
  {"raster srcA, raster dst: o5 M1 0: A", dR, R, 5, I, wI, N8, 99, 0, 255, 40, 7, 99},
  {"raster srcA, raster dst: o5 K=F RasterInv One", dR, R, 5, I, wO, N8, 99, 255, 255, 40, U, 215},
  {"raster srcA, raster dst: N8 200", dR, R, 0, I, wI, N8, 200, U, U, 155, 127, 200},
  {"raster srcA, raster dst: N8 o1 srcB Zero 100", dR, R, 1, Z, wO, N8, 200, 127, U, U, U, 100},
  {"raster srcA, raster dst: N8 o1 srcB One 228", dR, R, 1, O, wO, N8, 200, 127, U, U, U, 228},
  {"raster srcA, raster dst: N8 o5 150", dR, R, 5, I, wO, N8, 200, 255, 128, 155, U, 150},
  {"raster srcA, raster dst: N8 o5 172", dR, R, 5, I, wI, N8, 200, 255, 128, 155, 55, 172},
  {"raster srcA, raster dst: N2 o0 2", dR, R, 0, I, wI, N2, 2, U, U, 2, 1, 2},
  {"raster srcA, raster dst: N2 o1 2", dR, R, 1, I, wO, N2, 2, 1, U, 1, U, 2},
  {"raster srcA, raster dst: N4 o1 4", dR, R, 1, Z, wO, N4, 10, 6, U, U, U, 4},
  {"raster srcA, raster dst: N4 o5 10", dR, R, 5, I, wO, N4, 10, 15, 8, 5, U, 10},
  {"raster srcA, raster dst: N16 o1 32767", dR, R, 1, Z, wO, N16, 65535, 32767, U, U, U, 32767},
  {"raster srcA, raster dst: double o5 0.5", dR, R, 5, I, wI, D, 0.5, 0.5, 0.5, 0.75, 0.5, 0.5},
  {"raster srcA, raster dst: double o1 0.125", dR, R, 1, Z, wO, D, 0.5, 0.25, U, U, U, 0.125},
  // RasterInv srcA over a Raster dst
  {"inverted srcA, raster dst: wrap N8", dR, I, 0, R, wR, N8, 0, U, U, 255, 0, 254},
  {"inverted srcA, raster dst: wrap N8 RasterInv", dR, I, 0, I, wI, N8, 0, U, U, 0, 255, 254},
  {"inverted srcA, raster dst: wrap N2", dR, I, 0, R, wR, N2, 0, U, U, 3, 0, 2},
  {"inverted srcA, raster dst: wrap N1", dR, I, 0, R, wR, N1, 0, U, U, 1, 0, 0},
  {"inverted srcA, raster dst: N1 1", dR, I, 0, R, wR, N1, 1, U, U, 1, 0, 1},
  {"inverted srcA, raster dst: wrap N16", dR, I, 0, R, wR, N16, 0, U, U, 65535, 0, 65534},
  {"inverted srcA, raster dst: wrap double", dR, I, 0, R, wR, D, 0.0, U, U, 1.0, 0.0, 2.0},
  {"inverted srcA, raster dst: o1 M1 0 srcB Zero", dR, I, 1, Z, wO, N8, 99, 0, U, U, U, 0},
  {"inverted srcA, raster dst: o1 M1 0 srcB One", dR, I, 1, O, wO, N8, 99, 0, U, U, U, 255},
  {"inverted srcA, raster dst: o1 M1 F srcB Zero", dR, I, 1, Z, wO, N8, 99, 255, U, U, U, 156},
  {"inverted srcA, raster dst: o1 M1 F srcB One", dR, I, 1, O, wO, N8, 99, 255, U, U, U, 156},
  {"inverted srcA, raster dst: N8 (R,R) 200", dR, I, 0, R, wR, N8, 55, U, U, 100, 128, 200},
  {"inverted srcA, raster dst: N8 (RI,RI) 200", dR, I, 0, I, wI, N8, 55, U, U, 155, 127, 200},
  {"inverted srcA, raster dst: N8 o1 Zero 100", dR, I, 1, Z, wO, N8, 55, 127, U, U, U, 100},
  {"inverted srcA, raster dst: N8 o1 One 228", dR, I, 1, O, wO, N8, 55, 127, U, U, U, 228},
  {"inverted srcA, raster dst: N2 3", dR, I, 0, R, wR, N2, 1, U, U, 2, 2, 3},
  {"inverted srcA, raster dst: N4 10", dR, I, 0, R, wR, N4, 5, U, U, 6, 9, 10},
  {"inverted srcA, raster dst: double 0.875", dR, I, 0, R, wR, D, 0.25, U, U, 0.5, 0.5, 0.875},
  // RasterInv dst, One srcA, no matte
  {"inverted dst, one srcA, no matte: 156", dI, O, 0, R, wR, N8, U, U, U, 200, 100, 156},
  {"inverted dst, one srcA, no matte: RasterInv 156", dI, O, 0, I, wI, N8, U, U, U, 100, 200, 156},
  {"inverted dst, one srcA, no matte: B=W 0", dI, O, 0, I, wI, N4, U, U, U, 9, 9, 0},
  {"inverted dst, one srcA, no matte: N16 65535", dI, O, 0, R, wR, N16, U, U, U, 1, 0, 65535},
  {"inverted dst, one srcA, no matte: N1 1", dI, O, 0, R, wR, N1, U, U, U, 1, 0, 1},
  {"inverted dst, one srcA, no matte: N1 0", dI, O, 0, R, wR, N1, U, U, U, 1, 1, 0},
  {"inverted dst, one srcA, no matte: double -0.5", dI, O, 0, R, wR, D, U, U, U, 0.75, 0.25, -0.5},
  {"inverted dst, one srcA, no matte: double +0", dI, O, 0, R, wR, D, U, U, U, 0.5, 0.5, 0.0},
  {"inverted dst, one srcA, no matte: o3 (One,One) 0", dI, O, 3, O, wO, N16, U, 123, 4567, U, U, 0},
  // RasterInv dst, one plain matte
  {"inverted dst, plain matte: wrap N8 1", dI, O, 1, R, wR, N8, U, 0, U, 255, 0, 1},
  {"inverted dst, plain matte: wrap N16 65535", dI, O, 1, R, wR, N16, U, 0, U, 1, 0, 65535},
  {"inverted dst, plain matte: wrap N1 1", dI, O, 1, R, wR, N1, U, 0, U, 1, 0, 1},
  {"inverted dst, plain matte: N4 RasterInv 1", dI, O, 1, I, wI, N4, U, 0, U, 0, 15, 1},
  {"inverted dst, plain matte: rounding 25", dI, O, 1, R, wR, N8, U, 128, U, 150, 200, 25},
  {"inverted dst, plain matte: (One,One) 0", dI, O, 1, O, wO, N8, U, 77, U, U, U, 0},
  {"inverted dst, plain matte: (One,One) double 0", dI, O, 1, O, wO, D, U, 0.3, U, U, U, 0.0},
  {"inverted dst, plain matte: (One,One) double inf", dI, O, 1, O, wO, D, U, kInf, U, U, U, kNaN},
  {"inverted dst, plain matte: (One,One) double NaN", dI, O, 1, O, wO, D, U, kNaN, U, U, U, kNaN},
  {"inverted dst, plain matte: (Zero,One) 255-M1", dI, O, 1, Z, wO, N8, U, 77, U, U, U, 178},
  {"inverted dst, plain matte: Zero (Zero,One) F", dI, Z, 1, Z, wO, N4, U, U, U, U, U, 15},
  {"inverted dst, plain matte: Zero (Zero,One) 1.0", dI, Z, 1, Z, wO, D, U, U, U, U, U, 1.0},
  {"inverted dst, plain matte: Zero (One,One) M1", dI, Z, 1, O, wO, N8, U, 77, U, U, U, 77},
  {"inverted dst, plain matte: Zero (One,One) double", dI, Z, 1, O, wO, D, U, 0.1, U, U, U, 0.09999999999999998},
  {"inverted dst, plain matte: Zero (One,One) 1e-20", dI, Z, 1, O, wO, D, U, 1e-20, U, U, U, 0.0},
  {"inverted dst, plain matte: Zero M1 F 255", dI, Z, 1, R, wO, N8, U, 255, U, 33, U, 255},
  {"inverted dst, plain matte: Zero M1 0 255-B", dI, Z, 1, R, wO, N8, U, 0, U, 33, U, 222},
  {"inverted dst, plain matte: Zero N2 1", dI, Z, 1, I, wO, N2, U, 1, U, 0, U, 1},
  {"inverted dst, plain matte: Zero weight twin", dI, Z, 1, R, wR, N8, U, 0, U, 33, 250, 222},
  {"inverted dst, plain matte: sign +0", dI, O, 1, R, wR, D, U, 1.0, U, 0.0, -0.5, 0.0},
  // RasterInv dst, one inverted matte
  {"inverted dst, inverted matte: k=0 One", dI, O, 2, R, wR, N8, U, 0, U, 33, 44, 0},
  {"inverted dst, inverted matte: k=0 Zero", dI, Z, 2, R, wR, N8, U, 0, U, 33, 44, 255},
  {"inverted dst, inverted matte: k=F W-B", dI, O, 2, R, wR, N8, U, 255, U, 10, 5, 251},
  {"inverted dst, inverted matte: wrap 156", dI, O, 2, R, wR, N8, U, 255, U, 200, 100, 156},
  {"inverted dst, inverted matte: wrap N16", dI, O, 2, R, wR, N16, U, 65535, U, 0x9000, 0x1000, 0x8000},
  {"inverted dst, inverted matte: wrap N1", dI, O, 2, R, wR, N1, U, 1, U, 1, 0, 1},
  {"inverted dst, inverted matte: double -0.5", dI, O, 2, R, wR, D, U, 1.0, U, 0.75, 0.25, -0.5},
  {"inverted dst, inverted matte: rounding 32", dI, O, 2, R, wR, N8, U, 128, U, 64, 128, 32},
  {"inverted dst, inverted matte: N16 0xbfff", dI, Z, 2, R, wO, N16, U, 0x8000, U, 0x8000, U, 0xbfff},
  {"inverted dst, inverted matte: N2 2", dI, Z, 2, R, wO, N2, U, 2, U, 2, U, 2},
  {"inverted dst, inverted matte: N4 12", dI, Z, 2, R, wO, N4, U, 10, U, 5, U, 12},
  {"inverted dst, inverted matte: N2 RasterInv 1", dI, Z, 2, I, wO, N2, U, 2, U, 0, U, 1},
  {"inverted dst, inverted matte: (One,One) 0", dI, O, 2, O, wO, N4, U, 7, U, U, U, 0},
  {"inverted dst, inverted matte: (One,One) double 0", dI, O, 2, O, wO, D, U, 0.7, U, U, U, 0.0},
  {"inverted dst, inverted matte: (Zero,One) M1", dI, O, 2, Z, wO, N8, U, 77, U, U, U, 77},
  {"inverted dst, inverted matte: Zero (Zero,One) F", dI, Z, 2, Z, wO, N16, U, U, U, U, U, 65535},
  {"inverted dst, inverted matte: Zero (One,One) F-M1", dI, Z, 2, O, wO, N8, U, 77, U, U, U, 178},
  {"inverted dst, inverted matte: Zero (One,One) double", dI, Z, 2, O, wO, D, U, 0.1, U, U, U, 0.9},
  {"inverted dst, inverted matte: sign +0", dI, O, 2, R, wR, D, U, 0.0, U, 0.5, -0.5, 0.0},
  // RasterInv dst, two plain mattes
  {"inverted dst, 2 plain mattes: wrap N8", dI, O, 3, R, wR, N8, U, 0, 0, 200, 100, 156},
  {"inverted dst, 2 plain mattes: wrap N4", dI, O, 3, R, wR, N4, U, 3, 9, 12, 5, 14},
  {"inverted dst, 2 plain mattes: wrap N2", dI, O, 3, R, wR, N2, U, 0, 0, 3, 1, 2},
  {"inverted dst, 2 plain mattes: N1 1", dI, O, 3, R, wR, N1, U, 0, 0, 1, 0, 1},
  {"inverted dst, 2 plain mattes: N1 0", dI, O, 3, R, wR, N1, U, 0, 0, 1, 1, 0},
  {"inverted dst, 2 plain mattes: double -0.5", dI, O, 3, R, wR, D, U, 0.0, 0.0, 0.75, 0.25, -0.5},
  {"inverted dst, 2 plain mattes: double -0.125", dI, O, 3, R, wO, D, U, 1.5, 0.5, 0.5, U, -0.125},
  {"inverted dst, 2 plain mattes: Zero (R,One) 240", dI, Z, 3, R, wO, N8, U, 55, 155, 50, U, 240},
  {"inverted dst, 2 plain mattes: One (R,One) 63", dI, O, 3, R, wO, N8, U, 55, 155, 50, U, 63},
  {"inverted dst, 2 plain mattes: N4 11", dI, Z, 3, R, wO, N4, U, 0, 7, 7, U, 11},
  {"inverted dst, 2 plain mattes: N16 57856", dI, Z, 3, I, wO, N16, U, 0x1000, 0xc000, 0x8000, U, 57856},
  {"inverted dst, 2 plain mattes: N16 960", dI, O, 3, R, wR, N16, U, 0x1000, 0xc000, 0x8000, 0x9000, 960},
  {"inverted dst, 2 plain mattes: M1 F One", dI, O, 3, I, wI, D, U, 1.0, 0.3, 0.2, 0.9, 0.0},
  {"inverted dst, 2 plain mattes: M1 F Zero", dI, Z, 3, I, wO, N8, U, 255, 3, 20, U, 255},
  {"inverted dst, 2 plain mattes: N8 178", dI, O, 3, Z, wO, N8, U, 0, 77, U, U, 178},
  {"inverted dst, 2 plain mattes: N16 0xf000", dI, O, 3, Z, wO, N16, U, 0x0fff, 0, U, U, 0xf000},
  {"inverted dst, 2 plain mattes: (One,One) double 0", dI, O, 3, O, wO, D, U, 0.3, 0.6, U, U, 0.0},
  {"inverted dst, 2 plain mattes: (One,One) double NaN", dI, O, 3, O, wO, D, U, kInf, 0.5, U, U, kNaN},
  {"inverted dst, 2 plain mattes: Zero (Zero,One) F", dI, Z, 3, Z, wO, N2, U, U, U, U, U, 3},
  // RasterInv dst, plain + inverted matte (rows 1-6 srcA One, 7-12 srcA Zero)
  {"inverted dst, plain + inverted mattes: row 4 100", dI, O, 4, R, wR, N8, U, 0, 255, 100, 200, 100},
  {"inverted dst, plain + inverted mattes: row 4 156", dI, O, 4, R, wR, N8, U, 0, 255, 200, 100, 156},
  {"inverted dst, plain + inverted mattes: row 4 N4 14", dI, O, 4, R, wR, N4, U, 3, 6, 12, 5, 14},
  {"inverted dst, plain + inverted mattes: row 4 N2 2", dI, O, 4, R, wR, N2, U, 0, 3, 3, 1, 2},
  {"inverted dst, plain + inverted mattes: row 6 N1 1", dI, O, 4, I, wI, N1, U, 0, 1, 0, 1, 1},
  {"inverted dst, plain + inverted mattes: row 4 double -0.5", dI, O, 4, R, wR, D, U, 0.0, 1.0, 0.75, 0.25, -0.5},
  {"inverted dst, plain + inverted mattes: row 3 double -0.125", dI, O, 4, R, wO, D, U, 1.5, 0.5, 0.5, U, -0.125},
  {"inverted dst, plain + inverted mattes: row 9 240", dI, Z, 4, R, wO, N8, U, 55, 100, 50, U, 240},
  {"inverted dst, plain + inverted mattes: row 3 63", dI, O, 4, R, wO, N8, U, 55, 100, 50, U, 63},
  {"inverted dst, plain + inverted mattes: row 9 N16 0x7fff", dI, Z, 4, R, wO, N16, U, 0, 0xffff, 0x8000, U, 0x7fff},
  {"inverted dst, plain + inverted mattes: row 11 N16 50175", dI, Z, 4, I, wO, N16, U, 0x1000, 0x8000, 0x8000, U, 50175},
  {"inverted dst, plain + inverted mattes: row 4 N16 1920", dI, O, 4, R, wR, N16, U, 0x1000, 0x8000, 0x8000, 0x9000, 1920},
  {"inverted dst, plain + inverted mattes: k=0 rows 1-6", dI, O, 4, I, wI, N8, U, 255, 100, 3, 4, 0},
  {"inverted dst, plain + inverted mattes: k=0 rows 7-12", dI, Z, 4, I, wI, N8, U, 100, 0, 3, 4, 255},
  {"inverted dst, plain + inverted mattes: row 1 77", dI, O, 4, Z, wO, N8, U, 0, 77, U, U, 77},
  {"inverted dst, plain + inverted mattes: row 1 N16 0xf000", dI, O, 4, Z, wO, N16, U, 0x0fff, 0xffff, U, U, 0xf000},
  {"inverted dst, plain + inverted mattes: row 2 0", dI, O, 4, O, wO, N8, U, 12, 200, U, U, 0},
  {"inverted dst, plain + inverted mattes: row 7 F", dI, Z, 4, Z, wO, N1, U, U, U, U, U, 1},
  {"inverted dst, plain + inverted mattes: row 1 sign", dI, O, 4, Z, wO, D, U, 0.5, -0.0, U, U, 0.0},
  // RasterInv dst, two inverted mattes
  {"inverted dst, 2 inverted mattes: row 4 100", dI, O, 5, R, wR, N8, U, 255, 255, 100, 200, 100},
  {"inverted dst, 2 inverted mattes: row 4 156", dI, O, 5, R, wR, N8, U, 255, 255, 200, 100, 156},
  {"inverted dst, 2 inverted mattes: row 4 N2 2", dI, O, 5, R, wR, N2, U, 3, 3, 3, 1, 2},
  {"inverted dst, 2 inverted mattes: row 4 N1 1", dI, O, 5, R, wR, N1, U, 1, 1, 1, 0, 1},
  {"inverted dst, 2 inverted mattes: row 4 N1 0", dI, O, 5, R, wR, N1, U, 1, 1, 1, 1, 0},
  {"inverted dst, 2 inverted mattes: row 4 double", dI, O, 5, R, wR, D, U, 1.0, 1.0, 0.75, 0.25, -0.5},
  {"inverted dst, 2 inverted mattes: row 9 240", dI, Z, 5, R, wO, N8, U, 200, 100, 50, U, 240},
  {"inverted dst, 2 inverted mattes: row 3 63", dI, O, 5, R, wO, N8, U, 200, 100, 50, U, 63},
  {"inverted dst, 2 inverted mattes: row 9 N4 11", dI, Z, 5, R, wO, N4, U, 15, 8, 7, U, 11},
  {"inverted dst, 2 inverted mattes: row 11 N16 50175", dI, Z, 5, I, wO, N16, U, 0x8000, 0x8000, 0x1000, U, 50175},
  {"inverted dst, 2 inverted mattes: k=0 One", dI, O, 5, R, wO, D, U, 0.0, 0.5, 0.3, U, 0.0},
  {"inverted dst, 2 inverted mattes: k=0 Zero", dI, Z, 5, R, wO, N8, U, 20, 0, 30, U, 255},
  {"inverted dst, 2 inverted mattes: row 1 sign", dI, O, 5, Z, wO, D, U, -0.0, 0.5, U, U, 0.0},
  // RasterInv dst, raster srcA, doubles
  {"inverted dst, raster srcA, double: o5 c=0 RasterInv", dI, I, 5, R, wR, D, 0.3, 0.0, 0.7, 0.2, 0.9, 0.3},
  {"inverted dst, raster srcA, double: o5 c=0 Raster", dI, R, 5, I, wI, D, 0.3, 0.6, 0.0, 0.2, 0.9, 0.7},
  {"inverted dst, raster srcA, double: o1 c=0", dI, R, 1, O, wO, D, 0.3, 1.0, U, U, U, 0.7},
  {"inverted dst, raster srcA, double: o0 -1.0", dI, R, 0, R, wR, D, 1.0, U, U, 1.0, 0.0, -1.0},
  {"inverted dst, raster srcA, double: srcB Zero c=1", dI, I, 1, Z, wO, D, 0.3, 0.0, U, U, U, 1.0},
  {"inverted dst, raster srcA, double: srcB One c=1", dI, I, 1, O, wO, D, 0.3, 0.0, U, U, U, 0.0},
  {"inverted dst, raster srcA, double: NaN read", dI, I, 1, R, wO, D, kNaN, 0.5, U, 0.5, U, kNaN},
  // 16-bit
  {"inverted dst, raster srcA, 16-bit: c=0 Raster", dI, R, 1, R, wR, N16, 1000, 65535, U, 5, 6, 64535},
  {"inverted dst, raster srcA, 16-bit: c=0 RasterInv", dI, I, 2, R, wR, N16, 1000, 0, U, 5, 6, 1000},
  {"inverted dst, raster srcA, 16-bit: c=F srcB Raster", dI, R, 2, R, wO, N16, 1000, 65535, U, 300, U, 65235},
  {"inverted dst, raster srcA, 16-bit: c=F srcB One", dI, I, 2, O, wO, N16, 1000, 65535, U, U, U, 0},
  {"inverted dst, raster srcA, 16-bit: c=F srcB Zero", dI, R, 1, Z, wO, N16, 1000, 0, U, U, U, 65535},
  // 8-bit
  {"inverted dst, raster srcA, 8-bit: 130", dI, R, 1, R, wO, N8, 200, 64, U, 100, U, 130},
  {"inverted dst, raster srcA, 8-bit: 197", dI, R, 2, R, wR, N8, 77, 128, U, 0, 128, 197},
  {"inverted dst, raster srcA, 8-bit: o0 55", dI, I, 0, I, wI, N8, 55, U, U, 155, 127, 55},
  {"inverted dst, raster srcA, 8-bit: srcB Zero 133", dI, I, 5, Z, wO, N8, 55, 128, 200, U, U, 133},
  {"inverted dst, raster srcA, 8-bit: srcB One 33", dI, I, 5, O, wO, N8, 55, 128, 200, U, U, 33},
  {"inverted dst, raster srcA, 8-bit: c=0 Raster", dI, R, 1, I, wI, N8, 13, 255, U, 40, 50, 242},
  {"inverted dst, raster srcA, 8-bit: c=0 RasterInv", dI, I, 5, R, wR, N8, 13, 0, 9, 40, 50, 13},
  {"inverted dst, raster srcA, 8-bit: c=F Raster", dI, I, 2, R, wO, N8, 13, 255, U, 99, U, 156},
  {"inverted dst, raster srcA, 8-bit: c=F One", dI, R, 1, O, wO, N8, 13, 0, U, U, U, 0},
  // 4-bit
  {"inverted dst, raster srcA, 4-bit: 5", dI, I, 5, I, wO, N4, 3, 8, 8, 10, U, 5},
  {"inverted dst, raster srcA, 4-bit: 8", dI, I, 2, R, wR, N4, 7, 1, U, 0, 8, 8},
  {"inverted dst, raster srcA, 4-bit: o0 1", dI, R, 0, R, wR, N4, 15, U, U, 15, 0, 1},
  {"inverted dst, raster srcA, 4-bit: c=0 9", dI, R, 1, I, wI, N4, 6, 15, U, 3, 2, 9},
  {"inverted dst, raster srcA, 4-bit: c=F 0", dI, R, 2, O, wO, N4, 6, 15, U, U, U, 0},
  // 2-bit
  {"inverted dst, raster srcA, 2-bit: 2", dI, I, 5, I, wO, N2, 1, 2, 2, 2, U, 2},
  {"inverted dst, raster srcA, 2-bit: two roundings 2", dI, I, 2, R, wR, N2, 1, 2, U, 0, 1, 2},
  {"inverted dst, raster srcA, 2-bit: wrap 1", dI, R, 0, R, wR, N2, 3, U, U, 3, 0, 1},
  {"inverted dst, raster srcA, 2-bit: c=0", dI, R, 1, R, wR, N2, 1, 3, U, 2, 3, 2},
  {"inverted dst, raster srcA, 2-bit: c=3 srcB Zero", dI, R, 2, Z, wO, N2, 1, 3, U, U, U, 3},
  // 1-bit
  {"inverted dst, raster srcA, 1-bit: m1 1 srcA bit", dI, I, 1, Z, wO, N1, 0, 1, U, U, U, 0},
  {"inverted dst, raster srcA, 1-bit: m1 1 srcA bit 1", dI, I, 1, Z, wO, N1, 1, 1, U, U, U, 1},
  {"inverted dst, raster srcA, 1-bit: m1 0 sets 1", dI, I, 1, Z, wO, N1, 0, 0, U, U, U, 1},
  {"inverted dst, raster srcA, 1-bit: o2 m1 1 clears", dI, R, 2, O, wO, N1, 0, 1, U, U, U, 0},
  {"inverted dst, raster srcA, 1-bit: o2 m1 0 1-a", dI, R, 2, O, wO, N1, 1, 0, U, U, U, 0},
  {"inverted dst, raster srcA, 1-bit: o2 m1 0 1-a 0", dI, R, 2, O, wO, N1, 0, 0, U, U, U, 1},
  {"inverted dst, raster srcA, 1-bit: weight plane", dI, R, 2, R, wR, N1, 1, 1, U, 1, 0, 1},
};
// clang-format on

struct Pixel {
  // Sample storage, one inner buffer per operand, in the order dst, srcA, matte1, matte2, srcB,
  // weight. The buffer of an operand that is not given stays empty.
  std::vector<std::vector<uint8_t>> bufs;
  // Holds raw pointers into bufs, so it is usable only while this Pixel lives. Moving a Pixel
  // keeps the heap buffers and the pointers stay right, but a copy would get new buffers while its
  // pointers still led to the old ones.
  IrsMatteKernelParams p;
};

// One-pixel record: each given operand in its own small buffer (packed
// samples at bit offset 0 of a zeroed byte).
Pixel onePixel(const IrsMatteKeys& k, const Example& e) {
  // Built from the row alone, so two calls with the same arguments give records with equal
  // contents and separate memory.
  Pixel px;
  // All six slots must exist before the loop indexes them. Slot 0 is the destination, which
  // stored() reads back.
  px.bufs.resize(6);
  // A single pixel at the origin, so the sample sits at the very start of its buffer and the
  // packed depths need no bit offset.
  px.p.rect = IgcRect(0, 0, 1, 1);
  // The leading 0 is only a starting content for dst, which has no column in the table. The order
  // has to match ops below: index i picks the value, the buffer and the operand together, so a
  // swap in one list alone would, for example, feed the weight sample to srcB.
  const double values[6] = {0, e.va, e.m1, e.m2, e.vb, e.vw};
  // Pointers to the members, so the loop can fill the operands of px.p in place. The test repeats
  // this list for the reference record and both must keep the same order.
  IrsMatteOperand* ops[6] = {&px.p.dst, &px.p.srcA, &px.p.matte1, &px.p.matte2, &px.p.srcB, &px.p.weight};
  // Handles one operand per turn: it is either marked as not given or gets a zeroed buffer, its
  // encoded sample and a pointer to it.
  for (int i = 0; i < 6; ++i) {
    // The test on i keeps dst out of this branch, since a kernel needs somewhere to write. The
    // comparison with U can be exact because -999 has an exact double form and is passed along
    // without arithmetic.
    if (i > 0 && values[i] == U) {  // not given: must not be touched
      // This covers operands that the keys name but the result does not depend on. With srcA and
      // srcB both Zero and o 1 the result is 0 whatever the matte holds, so that row leaves m1 out
      // and demands that matte1 is not read. The reference gets the same null pointers.
      ops[i]->ptr = nullptr;
      // The largest positive 32-bit value in place of a usable step. A given operand gets an xStep
      // of 1 instead.
      ops[i]->xStep = ops[i]->rowSkip = 0x7fffffff;
      // Skips the encoding below, which would otherwise turn the marker -999 into a sample and
      // overwrite the null pointer.
      continue;
    }
    // Eight bytes hold the widest sample, a double. Assigning before data() is called matters,
    // because the assignment allocates the memory that the pointer refers to. The zero fill also
    // leaves the bits beside a packed sample clear.
    px.bufs[size_t(i)].assign(8, 0);
    // Stays valid after the function returns, since the inner buffer is not resized again and a
    // move of the outer vector does not relocate its bytes.
    uint8_t* at = px.bufs[size_t(i)].data();
    // Doubles are stored as they are; the integer depths go through the conversion in the other
    // branch.
    if (k.isDouble()) {
      // Copies the bit pattern into a byte buffer without reinterpreting the pointer. The sign of
      // -0.0 and a NaN arrive unchanged, which the sign and NaN rows rely on.
      std::memcpy(at, &values[i], 8);
    } else {
      // Exact only for whole numbers from 0 to F, which is what the integer rows hold. A fraction
      // would be cut off here, and a negative value has no defined conversion to unsigned, so such
      // operands belong in D rows only.
      const unsigned v = unsigned(values[i]);
      // Written byte by byte with the low byte first, whatever the byte order of the host. 12345
      // is 0x3039 and becomes 0x39, 0x30; stored() puts the bytes together in the same order.
      if (k.bits() == 16) {
        at[0] = uint8_t(v);
        at[1] = uint8_t(v >> 8);
      } else if (k.bits() == 8) {
        // The sample fills the byte, so no shift is needed.
        at[0] = uint8_t(v);
      } else {
        // The first pixel of a packed row takes the highest bits of the byte. At 4 bits a sample
        // of 9 becomes 0x90, at 2 bits a sample of 2 becomes 0x80, and at 1 bit a sample of 1 also
        // becomes 0x80.
        at[0] = uint8_t(v << (8 - k.bits()));
      }
    }
    // Set only after the sample is in place; from here on the record refers to the buffer and not
    // to the row.
    ops[i]->ptr = at;
    // The same value at all depths, packed ones included.
    ops[i]->xStep = 1;
  }
  // The pointers in px.p survive the return, because the vector is moved or built in place and the
  // inner buffers keep their addresses.
  return px;
}

// Reads the destination back after a run, undoing the encoding of onePixel. The result is a double
// at all depths, which is exact for integer samples, so one comparison with expect serves the
// whole table.
double stored(const IrsMatteKeys& k, const Pixel& px) {
  // Slot 0 is the buffer that dst points to, so this sees what the kernel or the reference wrote
  // there.
  const uint8_t* at = px.bufs[0].data();
  if (k.isDouble()) {
    double v;
    // Copied through memcpy for the same reason as on the way in: the bits must not change, since
    // same() compares them.
    std::memcpy(&v, at, 8);
    return v;
  }
  // Both bytes are promoted to int before the shift, so the high byte is not lost, and << binds
  // tighter than |. The bytes 0x39 and 0x30 give 0x3039, which is 12345.
  if (k.bits() == 16) return at[0] | at[1] << 8;
  if (k.bits() == 8) return at[0];
  // Brings the sample down from the top of the byte: 0xe0 at 4 bits gives 14. The bits below the
  // sample are shifted out and take no part in the comparison.
  return at[0] >> (8 - k.bits());
}

// Exact equality with no tolerance. The double rows depend on this: 1 - (1 - 0.1) is
// 0.09999999999999998 and not 0.1, and (K + 1) - K can be 0.9999999999999999 and not 1.0, so a
// kernel that simplified or regrouped the formula would fail.
bool same(double x, double y) {
  // NaN is unequal to itself and its sign and payload bits can vary with the operation that made
  // it, so two NaNs match whatever their bits. A NaN against a number does not match.
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  // The == operator would treat -0.0 and 0.0 as equal. The rows with a srcB of -0.0 expect +0.0,
  // since adding the +0.0 of the other term clears the sign. Integer samples are not affected,
  // because an integer 0 converts to +0.0.
  return std::memcmp(&x, &y, 8) == 0;  // the sign of zero counts
}

// Runs the whole table in one test. A wrong value is reported with the row's label and the later
// rows still run, so one pass shows all mismatches.
TEST(IrsMatteExamples, KernelAndReferenceGiveTheWorkedValues) {
  for (const Example& e : kExamples) {
    // A new key set per row, so no key carries over from the row before. All six are filled in
    // before slot() and text() are called.
    IrsMatteKeys k;
    k.d = e.d;
    k.a = e.a;
    k.o = e.o;
    k.b = e.b;
    k.w = e.w;
    k.m = e.m;
    // The table lookup picks the kernel from the full combination of keys, so each row tests the
    // kernel for exactly its own sources, matte combination, weight and depth.
    const IrsMatteKernel kernel = IrsMatteTableA(k.slot());
    // ASSERT and not EXPECT, because the pointer is called below. A missing kernel ends the test
    // at this row, and the rows after it are not run.
    ASSERT_NE(kernel, nullptr) << e.where << " " << k.text();
    // Two records with separate destinations, both starting at zero. With a shared one, the
    // reference could overwrite the kernel's result before it is checked, or a run that wrote
    // nothing could pass on the other's value.
    Pixel ours = onePixel(k, e), ref = onePixel(k, e);
    // Re-point the reference record at its own buffers.
    IrsMatteOperand* ops[6] = {&ref.p.dst, &ref.p.srcA, &ref.p.matte1, &ref.p.matte2, &ref.p.srcB, &ref.p.weight};
    // Operands that are not given keep their null pointer; replacing it with the address of an
    // empty buffer would lose the mark. The others are set to the buffer with the same index, so
    // ops has to follow the order of bufs.
    for (int i = 0; i < 6; ++i)
      if (ops[i]->ptr) ops[i]->ptr = ref.bufs[size_t(i)].data();
    // The result goes through the dst pointer into ours.bufs[0]; there is no return value to
    // check, so stored() fetches it afterwards.
    kernel(&ours.p);
    // Gets the keys as an argument, because it works out the combination at run time, while the
    // kernel above was already chosen for it.
    IrsMatteOracleRun(k, ref.p);
    // Kernel and reference are each checked against the worked value and not against each other.
    // An error that both share therefore still fails, and the message tells which of them
    // disagrees and what it stored.
    EXPECT_TRUE(same(stored(k, ours), e.expect)) << e.where << " " << k.text() << ": kernel " << stored(k, ours)
                                                 << ", expected " << e.expect;
    // Still evaluated when the kernel check has failed. If only the kernel line fails, the row and
    // the reference agree; if both fail with the same stored value, the expected number in the row
    // is worth working out again.
    EXPECT_TRUE(same(stored(k, ref), e.expect)) << e.where << " " << k.text() << ": reference " << stored(k, ref)
                                                << ", expected " << e.expect;
  }
}

}  // namespace
