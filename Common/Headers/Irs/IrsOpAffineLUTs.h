#pragma once
// The affine operator's weight tables. For the multi-tap filters (Biquadric,
// Lanczos2, Lanczos3, K = 3, 4, 6 taps per axis) one entry of K x K weights
// per sub-pixel phase pair (fx, fy), 0..127 each, entry fy * 128 + fx, weights
// row-major from the footprint's top-left tap: one table of float weights
// (16-bit and double samples) and one of byte codes (8-bit samples), code b
// standing for the weight (b - 127) / 128, the codes of an entry summing to
// 128 in excess (readable bytes follow the last entry). Both are process-wide, built once on first use and never
// freed.
//
// The weight-value table holds s * (b - 127) at s * 256 + b for an 8-bit
// sample s and a code b; it is constant data from load on.

#include <cstdint>

#include "Irs/IrsEnums.h"

struct IrsOpAffineLUTs {
  // Filters 1 to 5; anything else raises IgcEx_Unsupported "Unexpected
  // Irs::FilterId" before a table is touched. Filters 3 to 5 build (or find)
  // their tables; 1 and 2 have none.
  explicit IrsOpAffineLUTs(Irs::FilterId filter);

  int32_t taps = 0;  // K x K
  Irs::FilterId filter = Irs::NoFilterId;
  const uint8_t* codes = nullptr;
  const float* weights = nullptr;

  // Each sets both addresses, then builds under the filter's once record. A
  // build whose arithmetic goes wrong raises IgcEx_LogicError "Botched math
  // during LUT calculation" and leaves the record not done.
  static void buildBiquadric(const uint8_t*& codes, const float*& weights);
  static void buildLanczos2(const uint8_t*& codes, const float*& weights);
  static void buildLanczos3(const uint8_t*& codes, const float*& weights);

  // How many times the filter's tables were built in this process.
  static int buildCount(Irs::FilterId filter) noexcept;
};

// The kernel function of Lanczos2 / Lanczos3.
double IrsLanczos2Kernel(double x) noexcept;
double IrsLanczos3Kernel(double x) noexcept;
// k * perUnit samples: T[s] = kernel(s / perUnit - k / 2). The caller deletes
// the array (delete[]); null when it cannot be allocated.
double* IrsSampleKernel(int k, int perUnit, double (*kernel)(double)) noexcept;
// One float entry of the separable filter, normalised to a sum of 1.
void IrsSeparableWeights(const double* sampled, float* out, int fy, int fx, int k, int perUnit);
// One code entry from a float entry, carrying the rounding error through the
// entry; raises when the codes do not sum to scale.
void IrsQuantiseWeights(uint8_t* out, const float* weights, int fy, int fx, int k, int perUnit, int scale);

class IrsWeightValueTable {
 public:
  IrsWeightValueTable() noexcept;
  const int16_t* table() const noexcept { return table_; }
  int16_t operator()(int sample, int code) const noexcept { return table_[sample * 256 + code]; }

 private:
  const int16_t* table_;
};
