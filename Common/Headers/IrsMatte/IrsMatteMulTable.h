#pragma once
// The scaled products of the integer maps: P(x, y) = (x*y + (F - 1) / 2) / F,
// x*y / F rounded to nearest (F is odd, so no ties). The 2-, 4- and 8-bit
// tables are built at compile time: nothing is built on first use, so any
// thread reads them without a lock. Row x holds the products of x with
// 0, 1, 2, ...: the entry of (x, y) is at x * (F + 1) + y.

#include <array>
#include <cstdint>

namespace IrsMatteMul {

template <int Bits>
constexpr std::array<uint8_t, (1u << Bits) * (1u << Bits)> makeTable() noexcept {
  constexpr unsigned kF = (1u << Bits) - 1u;
  std::array<uint8_t, (1u << Bits) * (1u << Bits)> t{};
  for (unsigned x = 0; x <= kF; ++x)
    for (unsigned y = 0; y <= kF; ++y) t[x * (kF + 1) + y] = static_cast<uint8_t>((x * y + kF / 2) / kF);
  return t;
}

inline constexpr std::array<uint8_t, 16> T2 = makeTable<2>();
inline constexpr std::array<uint8_t, 256> T4 = makeTable<4>();
inline constexpr std::array<uint8_t, 65536> T8 = makeTable<8>();

// (x*y + 127) / 255 for x, y in 0..255, without a division: t = x*y + 128,
// (t + (t >> 8)) >> 8. Equal to T8 for every pair.
constexpr uint32_t mul8(uint32_t x, uint32_t y) noexcept {
  const uint32_t t = x * y + 128u;
  return (t + (t >> 8)) >> 8;
}

// (x*y + 32767) / 65535 for x, y in 0..65535, in unsigned 32-bit arithmetic
// (65535 * 65535 overflows a signed int): t = x*y + 32768, (t + (t >> 16)) >> 16.
constexpr uint32_t mul16(uint32_t x, uint32_t y) noexcept {
  const uint32_t t = x * y + 32768u;
  return (t + (t >> 16)) >> 16;
}

}  // namespace IrsMatteMul
