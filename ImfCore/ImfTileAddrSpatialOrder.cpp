/*
 * Decides which of two tile positions comes first, from five flag bits. Normally scale is compared
 * first, then the major axis (the row with isHorz, else the column), then the minor one. With
 * isPyramid, scale and major position merge into one key, so levels interleave.
 */
#include "ImfCore/ImfTileAddrSpatialOrder.h"

namespace {

// -1 when a comes first in the key's direction, 1 when b does, 0 when equal.
int keyOrder(double a, double b, bool increasing) noexcept {
  if (a == b) return 0;
  return (a < b) == increasing ? -1 : 1;
}

// The position along the major axis of a level interleaved with the others.
double pyramidKey(double major, double scale, bool increasing) noexcept {
  // A coarse tile follows the finer ones it covers. Increasing, scale 1 positions 1 and 2 give 1
  // and 2, while scale 0.5 position 0 gives 1.5 and falls between them.
  return increasing ? (major + 1) / scale - scale : scale + major / scale;
}

}  // namespace

bool ImfTileAddrSpatialOrder::less(const ImfTileAddrSpatial& a, const ImfTileAddrSpatial& b) const noexcept {
  // Relaxed order is enough: threads that race here compute the same value from flags_.
  int32_t c = caseIndex_.load(std::memory_order_relaxed);
  if (c < 0) {
    c = flags_ & 31;
    caseIndex_.store(c, std::memory_order_relaxed);
  }
  const bool horz = (c & isHorz) != 0;
  const bool incX = (c & increasingX) != 0;
  const bool incY = (c & increasingY) != 0;
  const bool incMajor = horz ? incY : incX;
  const bool incMinor = horz ? incX : incY;
  const double majorA = horz ? a.y : a.x, majorB = horz ? b.y : b.x;
  const double minorA = horz ? a.x : a.y, minorB = horz ? b.x : b.y;

  int k;
  if (c & isPyramid) {
    k = keyOrder(pyramidKey(majorA, a.scale, incMajor), pyramidKey(majorB, b.scale, incMajor), incMajor);
  } else {
    k = keyOrder(a.scale, b.scale, (c & increasingS) != 0);
    if (k == 0) k = keyOrder(majorA, majorB, incMajor);
  }
  if (k == 0) k = keyOrder(minorA, minorB, incMinor);
  return k < 0;
}

void ImfTileAddrSpatialOrder::dump(std::ostream& os) const {
  static constexpr const char* kNames[] = {"isHorz", "isPyramid", "increasingX", "increasingY", "increasingS"};
  for (int bit = 0; bit < 5; ++bit)
    if (flags_ & (1 << bit)) os << kNames[bit] << ' ';
}
