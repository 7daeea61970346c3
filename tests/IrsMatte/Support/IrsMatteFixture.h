#pragma once
// Random records for the matte kernels: every operand the keys name gets its
// own buffer (or shares dst's cursor: in place), with guard bytes around the
// samples it addresses, random steps of any sign and packed bit offsets.
// Operands the keys do not name get a null pointer and garbage steps.

#include <cstdint>
#include <random>
#include <vector>

#include "IrsMatte/IrsMatteKernelParams.h"
#include "IrsMatte/Support/IrsMatteOracle.h"

struct IrsMatteOperandSpec {
  int buf = -1;  // -1: not addressed (null pointer)
  int64_t byteOff = 0;
  int32_t bitOffset = 0, xStep = 0, rowStep = 0, rowSkip = 0;
};

struct IrsMatteCase {
  IrsMatteKeys k;
  IgcRect rect;
  // dst, srcA, matte1, matte2, srcB, weight
  IrsMatteOperandSpec ops[6];
  std::vector<std::vector<uint8_t>> bufs;

  IrsMatteKernelParams params(std::vector<std::vector<uint8_t>>& b) const;
};

// Sample values drawn for MapDouble operands: specials (+-0, 1, 1 - 2^-53,
// values outside 0..1, inf, NaN when withNaN) and uniform values.
double IrsMatteRandomDouble(std::mt19937_64& rng, bool withNaN);

// Optional shape: one pixel step for every operand (rows then follow each
// other without a gap half of the time) and a larger width.
struct IrsMatteShape {
  bool uniform = false;
  int step = 1;
  int maxWidth = 9;
  int minWidth = 1;
};

IrsMatteCase IrsMatteRandomCase(const IrsMatteKeys& k, std::mt19937_64& rng, bool withNaN = true,
                                const IrsMatteShape& shape = IrsMatteShape());

// Equal bytes, except that two NaN doubles at the same sample position of a
// MapDouble buffer count as equal. Returns an empty text when equal.
std::string IrsMatteCompare(const IrsMatteCase& c, const std::vector<std::vector<uint8_t>>& x,
                            const std::vector<std::vector<uint8_t>>& y);
