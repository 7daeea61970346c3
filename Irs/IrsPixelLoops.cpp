#include "Irs/IrsPixelLoops.h"

#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace IrsLoopDetail {

namespace {

#if defined(__SSE2__)
// count blocks of block bytes (a multiple of 64) from the rotated pattern,
// as 16-byte stores that bypass the caches.
void streamBlocks16(uint8_t* d, std::size_t count, const uint8_t* rotated, std::size_t block) {
  const std::size_t vectors = block / 16;
  for (std::size_t b = 0; b < count; ++b, d += block)
    for (std::size_t v = 0; v < vectors; ++v)
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16 * v),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(rotated + 16 * v)));
}

// The same as 32-byte stores, on processors with AVX: while other cores
// load the memory bus, half-line stores keep pace with memset where
// quarter-line stores fall behind.
__attribute__((target("avx"))) void streamBlocks32(uint8_t* d, std::size_t count, const uint8_t* rotated,
                                                   std::size_t block) {
  const std::size_t vectors = block / 32;
  for (std::size_t b = 0; b < count; ++b, d += block)
    for (std::size_t v = 0; v < vectors; ++v)
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 32 * v),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(rotated + 32 * v)));
}

bool hasAvx() noexcept {
  static const bool avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return avx;
}
#endif

}  // namespace

bool streamPatternHasWideStores() noexcept {
#if defined(__SSE2__)
  return hasAvx();
#else
  return false;
#endif
}

void streamPattern(uint8_t* d, std::size_t n, const uint8_t* pattern, std::size_t period, int storeBytes) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Up to the first cache-line boundary byte by byte, then whole lines of
  // stores that bypass the caches, over a block of the pattern that is a
  // multiple of both 64 and the period (at most 64 * 48 bytes).
  while (i < n && (reinterpret_cast<std::uintptr_t>(d + i) & 63) != 0) {
    d[i] = pattern[i % period];
    ++i;
  }
  std::size_t block = 64;
  while (block % period != 0) block += 64;
  alignas(64) uint8_t rotated[64 * 48];
  if (block <= sizeof(rotated) && n - i >= block) {
    for (std::size_t j = 0; j < block; ++j) rotated[j] = pattern[(i + j) % period];
    const std::size_t count = (n - i) / block;
    const bool wide = storeBytes == 32 || (storeBytes == 0 && hasAvx());
    if (wide)
      streamBlocks32(d + i, count, rotated, block);
    else
      streamBlocks16(d + i, count, rotated, block);
    i += count * block;
    _mm_sfence();
  }
#else
  (void)storeBytes;
#endif
  for (; i < n; ++i) d[i] = pattern[i % period];
}

}  // namespace IrsLoopDetail
