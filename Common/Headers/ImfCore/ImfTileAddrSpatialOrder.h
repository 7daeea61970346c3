#pragma once
// The order in which an image's tiles are visited: the value of the image
// property IgcKey_ImageOrder. Flag bits: isHorz 1 (rows are the major axis),
// isPyramid 2 (levels interleaved), increasingX 4, increasingY 8,
// increasingS 16; a clear direction bit means decreasing. The default, 13,
// visits row by row with x and y increasing, finest level first.

#include <atomic>
#include <cstdint>
#include <ostream>

#include "Igc/IgcBag.h"
#include "ImfCore/ImfTileAddrSpatial.h"

class ImfTileAddrSpatialOrder {
 public:
  enum Flag : int32_t { isHorz = 1, isPyramid = 2, increasingX = 4, increasingY = 8, increasingS = 16 };
  static constexpr int32_t kDefaultFlags = isHorz | increasingX | increasingY;

  constexpr explicit ImfTileAddrSpatialOrder(int32_t flags = kDefaultFlags) noexcept : flags_(flags) {}
  ImfTileAddrSpatialOrder(const ImfTileAddrSpatialOrder& o) noexcept
      : flags_(o.flags_), caseIndex_(o.caseIndex_.load(std::memory_order_relaxed)) {}
  ImfTileAddrSpatialOrder& operator=(const ImfTileAddrSpatialOrder& o) noexcept {
    flags_ = o.flags_;
    caseIndex_.store(o.caseIndex_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

  int32_t flags() const noexcept { return flags_; }
  // -1 until the first comparison, then flags AND 31.
  int32_t caseIndex() const noexcept { return caseIndex_.load(std::memory_order_relaxed); }

  // Whether a comes before b. Levels one after another: keys (scale, major,
  // minor); levels interleaved: keys (P, minor) with P = s + M / s for a
  // decreasing major direction and (M + 1) / s - s for an increasing one.
  // Each key in its direction; width and height are never compared.
  bool less(const ImfTileAddrSpatial& a, const ImfTileAddrSpatial& b) const noexcept;

  // The names of the set flags, each followed by a space, in bit order.
  void dump(std::ostream& os) const;

  bool operator==(const ImfTileAddrSpatialOrder& o) const noexcept { return flags_ == o.flags_; }

 private:
  int32_t flags_;
  mutable std::atomic<int32_t> caseIndex_{-1};
};

template <>
struct IgcBagValue<ImfTileAddrSpatialOrder> {
  static void dump(std::ostream& os, int, IgcDumpContext c, const ImfTileAddrSpatialOrder& v) {
    IgcDumpPrefix(os, c);
    v.dump(os);
    os << std::endl;
  }
};

IGC_BAG_ITEM(IgcBagItem_ImfTileAddrSpatialOrder, ImfTileAddrSpatialOrder);
