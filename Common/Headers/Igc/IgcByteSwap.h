#pragma once
// In-place byte-order reversal of arrays of 16-, 32- and 64-bit values. The
// data need not be aligned. Each returns the address after the last value.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace IgcByteSwap_ {

template <class U, U (*Swap)(U)>
inline void* swapAll(void* data, std::size_t count) noexcept {
  unsigned char* p = static_cast<unsigned char*>(data);
  for (std::size_t i = 0; i < count; ++i, p += sizeof(U)) {
    U v;
    std::memcpy(&v, p, sizeof(U));
    v = Swap(v);
    std::memcpy(p, &v, sizeof(U));
  }
  return p;
}

inline std::uint16_t swap16(std::uint16_t v) noexcept { return __builtin_bswap16(v); }
inline std::uint32_t swap32(std::uint32_t v) noexcept { return __builtin_bswap32(v); }
inline std::uint64_t swap64(std::uint64_t v) noexcept { return __builtin_bswap64(v); }

}  // namespace IgcByteSwap_

inline void* IgcByteSwap2(void* data, std::size_t count) noexcept {
  return IgcByteSwap_::swapAll<std::uint16_t, IgcByteSwap_::swap16>(data, count);
}
inline void* IgcByteSwap4(void* data, std::size_t count) noexcept {
  return IgcByteSwap_::swapAll<std::uint32_t, IgcByteSwap_::swap32>(data, count);
}
inline void* IgcByteSwap8(void* data, std::size_t count) noexcept {
  return IgcByteSwap_::swapAll<std::uint64_t, IgcByteSwap_::swap64>(data, count);
}
