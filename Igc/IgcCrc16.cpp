/*
 * Computes a 16-bit CRC, low bit first with the polynomial 0xA001, one byte at a time through a
 * table built at compile time. Passing a result back in as crc continues the sum, as IgcCrc16File
 * does block by block.
 */
#include "Igc/IgcCrc16.h"

#include <array>

namespace {

constexpr std::array<std::uint16_t, 256> makeTable() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    t[i] = static_cast<std::uint16_t>(c);
  }
  return t;
}

constexpr std::array<std::uint16_t, 256> kTable = makeTable();
static_assert(kTable[1] == 0xC0C1);

}  // namespace

const std::uint16_t* IgcCrc16Table() noexcept { return kTable.data(); }

std::uint16_t IgcCrc16Update(const void* data, std::size_t length, std::uint16_t crc) noexcept {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  unsigned c = crc;
  for (std::size_t i = 0; i < length; ++i) c = (c >> 8) ^ kTable[(c ^ p[i]) & 0xFF];
  return static_cast<std::uint16_t>(c);
}

// Covers the bytes from skip up to but not including end. A stream that stops within the skipped
// part gives 0; one that stops later gives the sum so far.
std::uint16_t IgcCrc16File(std::FILE* stream, long skip, long end) noexcept {
  long pos = 0;
  for (; pos < skip; ++pos)
    if (std::fgetc(stream) == EOF) return 0;
  std::uint16_t crc = 0;
  unsigned char buf[4096];
  while (pos < end) {
    long want = end - pos;
    std::size_t n = std::fread(buf, 1, want < long(sizeof buf) ? std::size_t(want) : sizeof buf, stream);
    if (n == 0) break;
    crc = IgcCrc16Update(buf, n, crc);
    pos += static_cast<long>(n);
  }
  return crc;
}
