#pragma once
// Small helpers of the core: byte-size text, bit counts, platform queries,
// hexadecimal digit tables, base-2 logarithms and rounding.

#include <array>
#include <cstddef>
#include <cstdint>

// ---- byte sizes ----

// Room IgcFormatBytes needs, the terminating 0 included.
constexpr std::size_t IgcFormatBytesSize = 32;
// Writes value as a short size text into buffer (IgcFormatBytesSize chars)
// and returns buffer: above 1047527424 in G (2^30), above 1022976 in M
// (2^20), above 999 in k (1024), else plain; two decimals with trailing
// zeros (and a bare point) removed. 1000 gives "0.98k", -2048 "-2k".
char* IgcFormatBytes(char* buffer, std::int64_t value) noexcept;
// The number of set bits in length bytes.
std::size_t IgcBitCount(const void* data, std::size_t length) noexcept;

// ---- platform queries ----

// The number of processors, read at every call.
int IgcCpuCount() noexcept;

// Memory in kilobytes (fraction dropped). 64-bit: an int overflows at 2 TiB.
struct IgcMemoryStatusKB {
  std::int64_t totalPhys;
  std::int64_t availPhys;
  std::int64_t totalPageFile;
  std::int64_t availPageFile;
};
// A copy of the snapshot taken once, at the first call; never refreshed.
IgcMemoryStatusKB IgcMemoryStatus();

// The Windows family road: this platform answers as the NT family. The
// answers are kept as 1 (yes) or 2 (no) after the first call.
bool IgcIsWin9x() noexcept;
bool IgcIsWinNT() noexcept;
// Test switch: take the Win9x road (true) or the NT road (false) from now on.
void IgcSetWin9xRoad(bool win9x) noexcept;
// Major system version 4 or above; an x86 processor of level 5 or above.
bool IgcIsMajorVersion4OrAbove() noexcept;
bool IgcIsPentiumOrAbove() noexcept;

// Stores the system page size; IgcPageSize fetches it whenever none is stored.
void IgcQueryPageSize() noexcept;
std::size_t IgcPageSize() noexcept;

// ---- hexadecimal digits ----

// For '0'-'9', 'A'-'F' and 'a'-'f' the digit's value (0-15), and in the
// second table the value times 16; 0 for every other character.
namespace IgcHexDigit_ {
constexpr std::array<unsigned char, 256> table(int scale) {
  std::array<unsigned char, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<unsigned char>((c - '0') * scale);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<unsigned char>((c - 'A' + 10) * scale);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<unsigned char>((c - 'a' + 10) * scale);
  return t;
}
}  // namespace IgcHexDigit_
inline constexpr std::array<unsigned char, 256> IgcHexDigitValue = IgcHexDigit_::table(1);
inline constexpr std::array<unsigned char, 256> IgcHexDigitValue16 = IgcHexDigit_::table(16);
// The tables are constant data, complete before any thread runs; kept for
// the readers that call it first.
void IgcHexDigitTablesInit() noexcept;

// ---- logarithm and rounding ----

// For positive finite x the binary exponent plus the base-2 logarithm of the
// mantissa in [1, 2), exact for powers of two; a non-finite x unchanged; zero
// and negative values as log2 gives them (-inf, NaN).
double IgcLog2(double x) noexcept;
// ceil(x - 0.5): halves go down (2.5 -> 2, -2.5 -> -3).
double IgcRoundHalfDown(double x) noexcept;
// True, with the exponent stored, when x is exactly 2^e for e =
// IgcRoundHalfDown(IgcLog2(x)). The first call logs "IgcIsPow2Portable_ was
// called" at level 2.
bool IgcIsPow2Portable_(double x, int* exponent) noexcept;
