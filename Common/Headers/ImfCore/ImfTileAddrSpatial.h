#pragma once
// The spatial part of a tile address: the level's scale, the tile's column
// and row in the grid of that level, and its size. A full tile address
// (ImfTileAddr) begins with these same fields, and the hash reads only them,
// so an address and its spatial part hash alike.

#include <cstdint>
#include <cstring>

struct ImfTileAddrSpatial {
  double scale = 1.0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;

  constexpr ImfTileAddrSpatial() noexcept = default;
  constexpr ImfTileAddrSpatial(double s, int32_t col, int32_t row, int32_t w, int32_t h) noexcept
      : scale(s), x(col), y(row), width(w), height(h) {}

  // Shifts and exclusive ors over width, height, x, y and the two halves of
  // the scale's bits, in unsigned 32-bit arithmetic.
  uint32_t hash() const noexcept {
    uint64_t bits;
    std::memcpy(&bits, &scale, sizeof bits);
    uint32_t h = uint32_t(width);
    h = h ^ (h << 3) ^ uint32_t(height);
    h = h ^ (h << 3) ^ uint32_t(x);
    h = h ^ (h << 7) ^ uint32_t(y);
    h = h ^ (h << 7) ^ uint32_t(bits);
    h = h ^ (h << 7) ^ uint32_t(bits >> 32);
    return h;
  }

  // Equal position, size and scale (exact).
  bool sameSpatial(const ImfTileAddrSpatial& o) const noexcept {
    return x == o.x && y == o.y && width == o.width && height == o.height && scale == o.scale;
  }
  bool operator==(const ImfTileAddrSpatial& o) const noexcept { return sameSpatial(o); }
};
static_assert(sizeof(ImfTileAddrSpatial) == 24, "the hash covers the first 24 bytes");
