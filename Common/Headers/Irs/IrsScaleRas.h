#pragma once
// The whole-view scaler: fills a whole destination view from a whole source
// view of any other size, with independent horizontal and vertical ratios,
// either by point sampling (each destination pixel copies one source pixel;
// the first and last pixels of every row and column map onto each other) or
// by a separable Lanczos-2 filter in double precision whose kernel tables are
// built once per scale and kept in a bounded process-wide cache.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Igc/IgcHashT.h"
#include "Irs/IrsRas.h"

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
// made; a kernel lives while the cache or a caller holds it.
class IrsScale_Kernel : public IgcHashTNode<IrsScale_Kernel, IrsKernel_Key__>,
                        public IrsKernel_Key__,
                        public IrsScale_Types,
                        public std::enable_shared_from_this<IrsScale_Kernel> {
 public:
  // Raises IgcEx_Unsupported "Unexpected Lanczos kernel" for a scale that is
  // not positive and finite or lobes other than 2 and 3.
  explicit IrsScale_Kernel(const IrsKernel_Key__& key);
  ~IrsScale_Kernel() override = default;

  // The tables the cache keeps, in bytes at most: past it the least recently
  // fetched kernels leave it, and a kernel larger than all of it is made for
  // its caller alone.
  static constexpr std::size_t kCacheBytes = std::size_t{32} << 20;

  // The kernel of the key, from the cache or made now. Thread-safe; the
  // kernel is built outside the cache's lock.
  static std::shared_ptr<const IrsScale_Kernel> fetch(const IrsKernel_Key__& key);
  // The number of cached kernels and the bytes of their tables.
  static int cachedCount();
  static std::size_t cachedBytes();
  std::size_t tableBytes() const noexcept { return static_cast<std::size_t>(samples) * sizeof(double); }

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
