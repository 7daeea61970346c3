#pragma once
// A reference for the table-A matte kernels that decides everything at run
// time from the keys: each sample's address from the record by the position
// formula, integer products by (x*y + (F - 1) / 2) / F, the double forms term
// by term. It shares no code with the kernels.

#include <cstdint>
#include <string>

#include "IrsMatte/IrsMatteKernelParams.h"

struct IrsMatteKeys {
  int d = 0;  // dst: 0 Raster, 1 RasterInv
  int a = 0;  // srcA: 0 Zero, 1 One, 2 Raster, 3 RasterInv
  int o = 0;  // matte combination 0..5
  int b = 0;  // srcB: as srcA
  int w = 0;  // weight: 0 One, 1 Raster, 2 RasterInv
  int m = 0;  // map: 0..4 Normal1..Normal16, 6 MapDouble

  static IrsMatteKeys ofSlot(int slot);
  int slot() const;
  std::string text() const;
  int bits() const;  // sample width: 1, 2, 4, 8, 16 or 64
  bool isDouble() const { return m == 6; }
  bool readsA() const { return a >= 2; }
  bool readsB() const { return b >= 2; }
  bool hasW() const { return w != 0; }
  bool hasM1() const { return o >= 1; }
  bool hasM2() const { return o >= 3; }
};

// Integer maps: the value to store (before truncation to the sample width)
// from the stored samples a, m1, m2, b, w (ignored where the keys have no
// such operand).
int64_t IrsMatteOracleInt(const IrsMatteKeys& k, int64_t a, int64_t m1, int64_t m2, int64_t b, int64_t w);
// MapDouble: the stored double.
double IrsMatteOracleDouble(const IrsMatteKeys& k, double a, double m1, double m2, double b, double w);

// Runs the keys' kernel on the record, sample by sample.
void IrsMatteOracleRun(const IrsMatteKeys& k, const IrsMatteKernelParams& p);

// Table B: (matte combination o 0..5, weight w 0 One / 1 Raster / 2
// RasterInv, map m 0..4 Normal1..Normal16, 6 MapDouble, 8 DS228). dst, srcA
// and srcB carry p.numComponents samples per pixel, the mattes and the
// weight one. Runs the member on the record, sample by sample.
struct IrsMatteKeysB {
  int o = 0, w = 1, m = 3;
  static IrsMatteKeysB ofSlot(int slot) { return {slot / 9 / 3, slot / 9 % 3, slot % 9}; }
  int slot() const { return (o * 3 + w) * 9 + m; }
  int bits() const;  // 1, 2, 4, 8, 16, 64 (MapDouble) or 8 (DS228)
  std::string text() const;
};
void IrsMatteOracleRunB(const IrsMatteKeysB& k, const IrsMatteKernelParams& p);
