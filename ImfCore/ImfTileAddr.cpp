/*
 * Compares tile addresses, turns their grid positions into pixel rectangles and asks the address's
 * image state for the tile itself. gridRect gives the cell at its own scale, rect clips that to
 * the state's bounds, and fullResRect maps it to scale 1, which isOutside then tests. Zero as
 * pixel type and Any as encoding are wildcards in matches, and the two resolve methods replace
 * them with the state's own values. The resolve and tile methods need an address that has a state.
 */
#include "ImfCore/ImfTileAddr.h"

#include <cmath>
#include <limits>

#include "ImfCore/ImageStateImp__.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileSettings.h"

namespace {

// Tests the range before the cast, because converting a double that int cannot hold is undefined.
int saturate(double v) noexcept {
  constexpr double kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  return v >= kMax ? std::numeric_limits<int>::max() : v <= kMin ? std::numeric_limits<int>::min() : int(v);
}

}  // namespace

ImfTileAddr::ImfTileAddr() noexcept
    : ImfTileAddrSpatial(1.0, 0, 0, ImfTileSettings::tileDim(), ImfTileSettings::tileDim()) {}

// Only the argument's wildcards count: a w with pixel type 0 accepts every type, but an address of
// type 0 does not match a w that names one.
bool ImfTileAddr::matches(const ImfTileAddr& w) const noexcept {
  if (!sameSpatial(w) || state_.get() != w.state_.get()) return false;
  if (w.pixelType_ != 0 && pixelType_ != w.pixelType_) return false;
  if (w.encoding_ == Any) return true;
  if (w.encoding_ == JpegAnyQuality) return encoding_ >= JpegLowest && encoding_ <= JpegAnyQuality;
  return encoding_ == w.encoding_;
}

bool ImfTileAddr::isExactly(const ImfTileAddr& w) const noexcept {
  return sameSpatial(w) && state_.get() == w.state_.get() && pixelType_ == w.pixelType_ && encoding_ == w.encoding_;
}

IgcRect ImfTileAddr::gridRect() const noexcept {
  // In 64 bits: a grid position times a large tile side passes 2^31.
  int64_t x0 = int64_t(x) * width, y0 = int64_t(y) * height;
  int64_t x1 = x0 + width, y1 = y0 + height;
  IgcRect r;
  r.x0 = saturate(double(x0));
  r.y0 = saturate(double(y0));
  r.x1 = saturate(double(x1));
  r.y1 = saturate(double(y1));
  return r;
}

IgcRect ImfTileAddr::rect(const ImfImageState& state) const {
  IgcRect r = gridRect();
  r &= state.props().boundsAtScale(scale);
  return r;
}

IgcRect ImfTileAddr::fullResRect() const noexcept {
  if (scale == 1.0) return gridRect();
  // Low edges round down and high edges up, so the result covers each pixel the cell touches. At
  // scale 0.75, column 1 of width 256 spans 341.33 to 682.67 and gives 341 to 683.
  double f = 1.0 / scale;
  double ax = (double(x) * width) * f, bx = (double(x + int64_t(1)) * width) * f;
  double ay = (double(y) * height) * f, by = (double(y + int64_t(1)) * height) * f;
  // A negative factor reverses the ends; swapped back, the low edge is again the one rounded down.
  if (f < 0) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  IgcRect r;
  r.x0 = saturate(std::floor(ax));
  r.y0 = saturate(std::floor(ay));
  r.x1 = saturate(std::ceil(bx));
  r.y1 = saturate(std::ceil(by));
  return r;
}

bool ImfTileAddr::isOutside(const ImfImageState& state) const {
  IgcRect r = fullResRect();
  IgcXY d = state.props().dim();
  // Rectangles are half-open, so a cell that ends at 0 or starts at the image's width or height
  // has no pixel inside.
  return r.x1 <= 0 || r.y1 <= 0 || r.x0 >= d.x || r.y0 >= d.y;
}

void ImfTileAddr::resolvePixelType() {
  if (pixelType_ == 0) pixelType_ = uint8_t(state_->pixelType().id());
}

void ImfTileAddr::resolveEncoding() {
  if (encoding_ == Any) encoding_ = state_->storedLevel(scale);
}

void ImfTileAddr::dump(std::ostream& os) const {
  os << ' ' << IrsPixelType(pixelType_) << ' ';
  int k = 0;
  // Scale 0.25 has exponent -2 and prints as 1/4; scales above 1 or not a power of two print as
  // plain numbers.
  if (ImfPow2Exponent(scale, &k) && k <= 0 && k >= -31)
    os << "1/" << (uint64_t(1) << -k);
  else
    os << scale;
  os << ' ' << IgcXY(x, y) << ' ' << IgcXY(width, height) << " enc" << int(encoding_) << " st";
  if (state_ && state_->isFrozen())
    os << state_->sequenceNumber();
  else
    os << 0;
}

IgcSmartPointer<ImfTile> ImfTileAddr::tile() const { return state_->imp()->getTile(*this); }

IgcSmartPointer<ImfTile> ImfTileAddr::findTile() const { return state_->imp()->lookupTile(*this); }
