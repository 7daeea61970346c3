/*
 * Offers small independent helpers for formatting byte counts, counting bits, querying the machine
 * and computing with powers of two. The machine queries keep their first answer in globals,
 * through a once-object or atomics, so they can be called from several threads and do not follow
 * later changes by themselves.
 */
#include "Igc/IgcMisc.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Igc/IgcException.h"
#include "Igc/IgcLogEvent.h"
#include "Igc/IgcMutex.h"
#include "Platform/PlatMemory.h"
#include "Platform/PlatSystem.h"

namespace {

constexpr std::array<unsigned char, 256> bitTable() {
  std::array<unsigned char, 256> t{};
  // A number has the bits of its half plus its lowest bit: t[13] = 1 + t[6] = 1 + 2 = 3. The half
  // is always filled in earlier.
  for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>((i & 1) + t[i / 2]);
  return t;
}
constexpr std::array<unsigned char, 256> kBits = bitTable();

IgcOnce gMemoryOnce;
IgcMemoryStatusKB gMemory{};

// 0 until asked, then 1 (yes) or 2 (no).
std::atomic<int> gIsWin9x{0};
std::atomic<int> gIsWinNT{0};

std::atomic<std::size_t> gPageSize{0};
std::atomic<bool> gPow2FirstCall{true};

}  // namespace

// The buffer must hold IgcFormatBytesSize characters. A value moves to the next unit above 999 of
// the smaller one: 999 gives "999", 1000 gives "0.98k" and 1536 gives "1.5k".
char* IgcFormatBytes(char* buffer, std::int64_t value) noexcept {
  const char* sign = value < 0 ? "-" : "";
  // Negated after the conversion, because the smallest 64-bit integer has no positive counterpart.
  double v = value < 0 ? -static_cast<double>(value) : static_cast<double>(value);
  const char* suffix = "";
  if (v > 1047527424.0) {
    v /= 1073741824.0;
    suffix = "G";
  } else if (v > 1022976.0) {
    v /= 1048576.0;
    suffix = "M";
  } else if (v > 999.0) {
    v /= 1024.0;
    suffix = "k";
  }
  // Room is left for the suffix.
  if (std::snprintf(buffer, IgcFormatBytesSize - 2, "%s%.2f", sign, v) < 0) buffer[0] = 0;
  std::size_t len = std::strlen(buffer);
  // Zeros are trimmed only behind a decimal point; otherwise a text such as 100 would shrink to 1.
  if (std::strchr(buffer, '.')) {
    while (len > 0 && buffer[len - 1] == '0') --len;
    if (len > 0 && buffer[len - 1] == '.') --len;
  }
  buffer[len] = 0;
  std::strcat(buffer, suffix);
  return buffer;
}

std::size_t IgcBitCount(const void* data, std::size_t length) noexcept {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::size_t n = 0;
  for (std::size_t i = 0; i < length; ++i) n += kBits[p[i]];
  return n;
}

int IgcCpuCount() noexcept { return Plat::cpuCount(); }

// Sampled once, so the available amounts too stay as they were at the first call.
IgcMemoryStatusKB IgcMemoryStatus() {
  gMemoryOnce.call([] {
    Plat::MemoryStatus s = Plat::memoryStatus();
    gMemory.totalPhys = static_cast<std::int64_t>(s.totalPhys / 1024);
    gMemory.availPhys = static_cast<std::int64_t>(s.availPhys / 1024);
    gMemory.totalPageFile = static_cast<std::int64_t>(s.totalPageFile / 1024);
    gMemory.availPageFile = static_cast<std::int64_t>(s.availPageFile / 1024);
  });
  return gMemory;
}

bool IgcIsWin9x() noexcept {
  int answer = gIsWin9x.load(std::memory_order_relaxed);
  if (answer == 0) {
    answer = 2;  // the platform reports the NT family
    int expected = 0;
    // If IgcSetWin9xRoad stored an answer in the meantime, the exchange fails and expected
    // receives that answer, which wins.
    if (!gIsWin9x.compare_exchange_strong(expected, answer)) answer = expected;
  }
  return answer == 1;
}

bool IgcIsWinNT() noexcept {
  int answer = gIsWinNT.load(std::memory_order_relaxed);
  if (answer == 0) {
    answer = 1;
    int expected = 0;
    if (!gIsWinNT.compare_exchange_strong(expected, answer)) answer = expected;
  }
  return answer == 1;
}

void IgcSetWin9xRoad(bool win9x) noexcept {
  gIsWin9x.store(win9x ? 1 : 2);
  gIsWinNT.store(win9x ? 2 : 1);
}

bool IgcIsMajorVersion4OrAbove() noexcept { return true; }

bool IgcIsPentiumOrAbove() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  return true;
#else
  return false;
#endif
}

void IgcQueryPageSize() noexcept { gPageSize.store(Plat::pageSize(), std::memory_order_relaxed); }

std::size_t IgcPageSize() noexcept {
  std::size_t size = gPageSize.load(std::memory_order_relaxed);
  if (size == 0) {
    IgcQueryPageSize();
    size = gPageSize.load(std::memory_order_relaxed);
  }
  return size;
}

void IgcHexDigitTablesInit() noexcept {}

double IgcLog2(double x) noexcept {
  if (!std::isfinite(x)) return x;
  if (x <= 0) return std::log2(x);
  int e = 0;
  // Splitting off the exponent makes powers of two exact: 8 is 0.5 * 2^4, so the result is 3 +
  // log2(1) = 3.
  double m = std::frexp(x, &e);  // x = m * 2^e, m in [0.5, 1)
  return (e - 1) + std::log2(m * 2);
}

// Halves go towards minus infinity: 2.5 gives 2, 2.6 gives 3 and -2.5 gives -3.
double IgcRoundHalfDown(double x) noexcept { return std::ceil(x - 0.5); }

bool IgcIsPow2Portable_(double x, int* exponent) noexcept {
  if (gPow2FirstCall.exchange(false, std::memory_order_relaxed) && IgcLogWants(2))
    IgcLogString_::post("IgcIsPow2Portable_ was called", IgcNewWhere("IgcPow2", __LINE__), 2);
  if (!(x > 0) || !std::isfinite(x)) return false;
  double e = IgcRoundHalfDown(IgcLog2(x));
  if (e < -1100 || e > 1100) return false;
  // The logarithm only proposes an exponent and this comparison decides. For 10 the proposal is 3,
  // and 8 differs from 10. On failure *exponent is left unwritten.
  if (x != std::ldexp(1.0, static_cast<int>(e))) return false;
  if (exponent) *exponent = static_cast<int>(e);
  return true;
}
