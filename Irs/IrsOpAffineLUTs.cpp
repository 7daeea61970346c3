/*
 * Builds the weight tables for resampling with the Biquadric, Lanczos2 and Lanczos3 filters, one K
 * by K block for each of 128 by 128 subpixel phases. Each block exists as float weights and as
 * byte codes holding the weight in 128ths plus 127. Constructing an IrsOpAffineLUTs points it at
 * the static tables of its filter and has them filled on first use, so instances share them and
 * own nothing.
 */
#include "Irs/IrsOpAffineLUTs.h"

#include <array>
#include <atomic>
#include <cmath>
#include <new>

#include "Igc/IgcException.h"
#include "Igc/IgcMisc.h"
#include "Igc/IgcMutex.h"

namespace {

constexpr int kPhases = 128;
constexpr int kEntries = kPhases * kPhases;

[[noreturn]] void botched(int line) {
  IgcThrowLogicError(IgcNewWhere("IrsOpAffineLUTs", line), "Botched math during LUT calculation");
}

double rhd(double x) { return IgcRoundHalfDown(x); }

template <int K>
struct Tables {
  alignas(64) uint8_t codes[kEntries * K * K + 16];  // the kernels read a row's codes as 8 bytes
  alignas(64) float weights[kEntries * K * K];
};

Tables<3> gBiquadric;
Tables<4> gLanczos2;
Tables<6> gLanczos3;
IgcOnce gOnce[Irs::kFilterIdCount];
std::atomic<int> gBuilds[Irs::kFilterIdCount];

void buildBiquadricTables() {
  double w[kPhases][3];
  for (int i = 0; i < kPhases; ++i) {
    const double t = i / 128.0, t2 = t * t, t3 = t2 * t;
    double w0 = 0.5 - 2.0 * t + 2.5 * t2 - t3;
    double w2 = t3 - 0.5 * t2;
    // A negative outer weight is folded into the opposite one, so no weight is below zero. At i =
    // 32, t is 0.25: w0 = 0.140625 and w2 = -0.015625 become 0.125 and 0, leaving w1 = 0.875.
    if (w0 < 0) {
      w2 += w0;
      w0 = 0;
    }
    if (w2 < 0) {
      w0 += w2;
      w2 = 0;
    }
    const double w1 = 1.0 - w0 - w2;
    for (double v : {w0, w1, w2})
      if (!(v >= 0.0 && v <= 1.0)) botched(__LINE__);
    w[i][0] = w0;
    w[i][1] = w1;
    w[i][2] = w2;
  }
  for (int fy = 0; fy < kPhases; ++fy)
    for (int fx = 0; fx < kPhases; ++fx) {
      float* f = gBiquadric.weights + (fy * kPhases + fx) * 9;
      double sum = 0;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          if (r == 1 && c == 1) continue;
          const double v = w[fy][r] * w[fx][c];
          sum += v;
          f[r * 3 + c] = static_cast<float>(v);
        }
      // The centre takes what the other eight leave, so rounding can't move the sum away from 1.
      f[4] = static_cast<float>(1.0 - sum);
      uint8_t* q = gBiquadric.codes + (fy * kPhases + fx) * 9;
      int qsum = 0;
      for (int j = 0; j < 9; ++j) {
        if (j == 4) continue;
        const int v = static_cast<int>(rhd(128.0 * static_cast<double>(f[j])));
        qsum += v;
        q[j] = static_cast<uint8_t>(v + 127);
      }
      // Same remainder rule in 128ths, which makes the nine decoded weights total exactly 128. At
      // phase 64, 64 the centre has all the weight: its code is 255 and the others are 127.
      q[4] = static_cast<uint8_t>(128 - qsum + 127);
    }
}

template <int K>
void buildLanczos(Tables<K>& t, double (*kernel)(double)) {
  double* sampled = IrsSampleKernel(K, kPhases, kernel);
  if (!sampled) botched(__LINE__);
  for (int fy = 0; fy < kPhases; ++fy)
    for (int fx = 0; fx < kPhases; ++fx) IrsSeparableWeights(sampled, t.weights, fy, fx, K, kPhases);
  delete[] sampled;
  for (int fy = 0; fy < kPhases; ++fy)
    for (int fx = 0; fx < kPhases; ++fx) IrsQuantiseWeights(t.codes, t.weights, fy, fx, K, kPhases, 128);
}

template <class Build>
void once(Irs::FilterId filter, Build&& build) {
  // Only the holder that is told to build runs the work; the count rises after build() returns, so
  // a build that throws isn't counted.
  IgcOnceHold hold(gOnce[filter]);
  if (!hold.building()) return;
  build();
  gBuilds[filter].fetch_add(1, std::memory_order_relaxed);
}

constexpr double kPi = 3.141592653589793;

double lanczos(double x, double a, double f) {
  // The formula below is 0 / 0 at the centre, where its limit is 1.
  if (std::fabs(x) < 1e-10) return 1.0;
  if (std::fabs(x) >= a) return 0.0;
  return std::sin(kPi * x) * std::sin(kPi * x * f) / (kPi * kPi * x * x * f);
}

// s * (b - 127), which the rounded product formula gives exactly for every pair.
constexpr std::array<int16_t, 65536> kWeightValues = [] {
  // The products run from 255 * -127 = -32385 to 255 * 128 = 32640, so int16_t holds them.
  std::array<int16_t, 65536> a{};
  for (int s = 0; s < 256; ++s)
    for (int b = 0; b < 256; ++b) a[s * 256 + b] = static_cast<int16_t>(s * (b - 127));
  return a;
}();

}  // namespace

double IrsLanczos2Kernel(double x) noexcept { return lanczos(x, 2.0, 0.5); }
double IrsLanczos3Kernel(double x) noexcept { return lanczos(x, 3.0, 0.3333333333333333); }

// The caller owns the array and must release it with delete[]; null means the allocation failed.
double* IrsSampleKernel(int k, int perUnit, double (*kernel)(double)) noexcept {
  double* t = new (std::nothrow) double[static_cast<size_t>(k) * perUnit];
  if (!t) return nullptr;
  // Sampling starts at -k / 2, so for k = 4 and 128 steps per unit, index 256 is the kernel's
  // centre. The division is integral and suits even k.
  const double a = k / 2;
  for (int s = 0; s < k * perUnit; ++s) t[s] = kernel(s * (1.0 / perUnit) - a);
  return t;
}

void IrsSeparableWeights(const double* sampled, float* out, int fy, int fx, int k, int perUnit) {
  // Room for k up to 6, the largest kernel used here.
  double p[36];
  double sum = 0;
  for (int r = 0; r < k; ++r)
    for (int c = 0; c < k; ++c) {
      // A larger phase reads earlier samples. With k = 4, phase 0 puts tap 1 at -1/128 and phase
      // 127 puts tap 2 exactly on the centre.
      const double v = sampled[(perUnit - 1 - fy) + perUnit * r] * sampled[(perUnit - 1 - fx) + perUnit * c];
      p[r * k + c] = v;
      sum += v;
    }
  float* e = out + static_cast<size_t>(fy * perUnit + fx) * k * k;
  // Sampled weights don't sum to 1 by themselves, so each block is normalised.
  for (int j = 0; j < k * k; ++j) e[j] = static_cast<float>(p[j] / sum);
}

void IrsQuantiseWeights(uint8_t* out, const float* weights, int fy, int fx, int k, int perUnit, int scale) {
  const size_t at = static_cast<size_t>(fy * perUnit + fx) * k * k;
  const float* w = weights + at;
  int q[36];
  double err = 0;
  int sum = 0;
  for (int j = 0; j < k * k; ++j) {
    // The rounding error is carried to the next weight, which keeps the total on target. Two
    // weights of 0.3 at scale 128 give 38, then 39, because 0.003125 is carried over.
    const double v = err + static_cast<double>(w[j]);
    q[j] = static_cast<int>(rhd(scale * v));
    err = v - q[j] / static_cast<double>(scale);
    sum += q[j];
  }
  if (sum != scale) botched(__LINE__);
  for (int j = 0; j < k * k; ++j) {
    // The limits map to codes 0 and 255, the full range of a byte.
    const int c = q[j] < -127 ? -127 : q[j] > 128 ? 128 : q[j];
    out[at + j] = static_cast<uint8_t>(c + 127);
  }
}

IrsOpAffineLUTs::IrsOpAffineLUTs(Irs::FilterId f) : filter(f) {
  static constexpr int32_t kTaps[Irs::kFilterIdCount] = {0, 1, 4, 9, 16, 36};
  switch (f) {
    // These two filters get no table, only a tap count.
    case Irs::FourierBox:
    case Irs::Bilinear:
      break;
    case Irs::Biquadric:
      buildBiquadric(codes, weights);
      break;
    case Irs::Lanczos2:
      buildLanczos2(codes, weights);
      break;
    case Irs::Lanczos3:
      buildLanczos3(codes, weights);
      break;
    default:
      IgcThrowUnsupported(IgcNewWhere("IrsOpAffineLUTs", __LINE__), "Unexpected Irs::FilterId");
  }
  taps = kTaps[f];
}

void IrsOpAffineLUTs::buildBiquadric(const uint8_t*& c, const float*& w) {
  // The arrays are static, so their addresses can be handed out before once() has them filled.
  c = gBiquadric.codes;
  w = gBiquadric.weights;
  once(Irs::Biquadric, buildBiquadricTables);
}

void IrsOpAffineLUTs::buildLanczos2(const uint8_t*& c, const float*& w) {
  c = gLanczos2.codes;
  w = gLanczos2.weights;
  once(Irs::Lanczos2, [] { buildLanczos(gLanczos2, IrsLanczos2Kernel); });
}

void IrsOpAffineLUTs::buildLanczos3(const uint8_t*& c, const float*& w) {
  c = gLanczos3.codes;
  w = gLanczos3.weights;
  once(Irs::Lanczos3, [] { buildLanczos(gLanczos3, IrsLanczos3Kernel); });
}

int IrsOpAffineLUTs::buildCount(Irs::FilterId filter) noexcept {
  // Out of range gives 0, as does a filter that has no table.
  if (filter < 0 || filter >= Irs::kFilterIdCount) return 0;
  return gBuilds[filter].load(std::memory_order_relaxed);
}

// The table is a compile-time constant, so construction only stores a pointer and can't fail.
IrsWeightValueTable::IrsWeightValueTable() noexcept : table_(kWeightValues.data()) {}
