#pragma once
// The whole-view scaler: fills a whole destination view from a whole source
// view of any other size, with independent horizontal and vertical ratios,
// either by point sampling (each destination pixel copies one source pixel;
// the first and last pixels of every row and column map onto each other) or
// by a separable Lanczos-2 filter in double precision whose kernel tables are
// built once per scale and kept in a process-wide cache.

#include <cstdint>
#include <memory>

#include "Igc/IgcHashT.h"
#include "Irs/IrsRas.h"

// A unit-range double as a 16-bit sample: 0 when not above 0 (or not a
// number), 65535 when at least 1, else trunc(v x 65535 + 0.5).
inline uint16_t IrsDoubleToWord(double v) noexcept {
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return 65535;
  return static_cast<uint16_t>(v * 65535.0 + 0.5);
}

struct IrsKernel_Key__ {
  double scale = 0;  // destination size / source size along one axis
  int lobes = 0;     // 2 or 3

  // lobes ^ (b << 5) ^ b, b = scale x 1024 truncated to 32 bits (0 when it
  // does not fit).
  int hash() const noexcept;
  bool operator==(const IrsKernel_Key__& o) const noexcept { return lobes == o.lobes && scale == o.scale; }
};

class IrsScale_Types {};

// A Lanczos kernel stretched so that it spans `count` source pixels on each
// side: entry k is K(u) at u = (k - centre) x lobes / centre. Immutable once
// made; cached kernels live until the process ends.
class IrsScale_Kernel : public IgcHashTNode<IrsScale_Kernel, IrsKernel_Key__>,
                        public IrsKernel_Key__,
                        public IrsScale_Types {
 public:
  // Raises IgcEx_Unsupported "Unexpected Lanczos kernel" for a scale that is
  // not positive and finite or lobes other than 2 and 3.
  explicit IrsScale_Kernel(const IrsKernel_Key__& key);
  ~IrsScale_Kernel() override = default;

  // The cached kernel of the key, made on first request. Thread-safe; the
  // kernel is built outside the cache's lock.
  static const IrsScale_Kernel& fetch(const IrsKernel_Key__& key);
  // The number of cached kernels.
  static int cachedCount();

  double supportWidth = 0;  // 2 x lobes / scale source pixels
  std::unique_ptr<double[]> table;
  int count = 0;    // ceil(support width x 0.5)
  int taps = 0;     // 2 x count
  int centre = 0;   // 128 x count: the entry of argument 0
  int samples = 0;  // 256 x count entries
};

// Fills dst from src. Point sampling needs the same sample layout on both
// sides; the Lanczos path brings the source into the destination's
// premultiplication form first and filters Normal8 and Normal16 samples
// (other maps raise IgcEx_Unsupported "Unexpected Irs::Map"). The alpha plane
// is filled from a constant source alpha or resampled the same way. Nothing
// is written when either view is empty. Samples of no built data type raise
// "Unexpected IgcDataTypeId"; different layouts IgcEx_LogicError.
void IrsScaleRas(IrsRas dst, IrsRasConst src, bool pointSample);
