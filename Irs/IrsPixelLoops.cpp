#include "Irs/IrsPixelLoops.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace IrsLoopDetail {

void streamPattern(uint8_t* d, std::size_t n, const uint8_t* pattern, std::size_t period) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Up to the first cache-line boundary byte by byte, then whole lines of
  // 16-byte stores that bypass the caches, over a block of the pattern that
  // is a multiple of both 64 and the period (at most 64 * 48 bytes).
  while (i < n && (reinterpret_cast<std::uintptr_t>(d + i) & 63) != 0) {
    d[i] = pattern[i % period];
    ++i;
  }
  std::size_t block = 64;
  while (block % period != 0) block += 64;
  alignas(64) uint8_t rotated[64 * 48];
  if (block <= sizeof(rotated) && n - i >= block) {
    for (std::size_t j = 0; j < block; ++j) rotated[j] = pattern[(i + j) % period];
    const std::size_t vectors = block / 16;
    for (; n - i >= block; i += block)
      for (std::size_t v = 0; v < vectors; ++v)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 16 * v),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(rotated + 16 * v)));
    _mm_sfence();
  }
#endif
  for (; i < n; ++i) d[i] = pattern[i % period];
}

}  // namespace IrsLoopDetail
