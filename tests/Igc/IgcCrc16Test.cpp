/*
 * Compares the table-driven CRC-16 with known values and with a bit-by-bit reference. The running
 * value is passed from call to call, so data folded in pieces must match data folded at once. The
 * file form is checked with ranges inside, at and past the end of the stream.
 */
#include "Igc/IgcCrc16.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Bit at a time: reflected polynomial 0xA001.
std::uint16_t bitwiseCrc(const std::vector<unsigned char>& data, std::uint16_t crc) {
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

std::uint16_t crcOf(const char* text, std::uint16_t start = 0) {
  return IgcCrc16Update(text, std::strlen(text), start);
}

}  // namespace

TEST(IgcCrc16, KnownValues) {
  EXPECT_EQ(IgcCrc16Table()[0], 0x0000);
  EXPECT_EQ(IgcCrc16Table()[1], 0xC0C1);
  EXPECT_EQ(IgcCrc16Table()[255], 0x4040);
  EXPECT_EQ(crcOf("abc"), 0x9738);
  EXPECT_EQ(crcOf("123456789"), 0xBB3D);  // the CRC-16/ARC check value
  // From a start of 0, one byte of value 1 gives table entry 1 unchanged.
  EXPECT_EQ(crcOf("\x01"), 0xC0C1);
}

TEST(IgcCrc16, NoBytesGiveTheStartingValue) {
  // With length 0 a null pointer is allowed, since nothing is read.
  for (std::uint16_t start : {0x0000, 0x1234, 0xFFFF}) EXPECT_EQ(IgcCrc16Update(nullptr, 0, start), start);
}

TEST(IgcCrc16, AgreesWithBitwiseReferenceInPieces) {
  std::mt19937 rng(5);
  for (int len : {1, 7, 256, 4099}) {
    std::vector<unsigned char> data(len);
    for (auto& c : data) c = static_cast<unsigned char>(rng());
    std::uint16_t start = static_cast<std::uint16_t>(rng());
    std::uint16_t whole = IgcCrc16Update(data.data(), data.size(), start);
    EXPECT_EQ(whole, bitwiseCrc(data, start)) << len;
    // For length 1 the cut is 0, so an empty first piece is covered too.
    std::size_t cut = data.size() / 3;
    std::uint16_t parts = IgcCrc16Update(data.data() + cut, data.size() - cut, IgcCrc16Update(data.data(), cut, start));
    EXPECT_EQ(parts, whole) << len;
  }
}

TEST(IgcCrc16, FileSkipsThenFoldsUpToEnd) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const char text[] = "xxxxabcyyyy";
  std::fwrite(text, 1, sizeof text - 1, f);
  // Both numbers are offsets from the start, so 4 and 7 select three bytes, not seven.
  struct Case {
    long skip, end;
    std::uint16_t crc;
  } cases[] = {
      {4, 7, 0x9738},               // "abc"
      {0, 0, 0},                    // nothing folded
      {4, 1000, crcOf("abcyyyy")},  // stops at the end of the stream
      {20, 30, 0},                  // ends while skipping
      {11, 20, 0},                  // skip reaches the end exactly: nothing left
  };
  for (const Case& c : cases) {
    // Each call moves the stream position, and the offsets count from the beginning.
    std::rewind(f);
    EXPECT_EQ(IgcCrc16File(f, c.skip, c.end), c.crc) << c.skip << " " << c.end;
  }
  std::fclose(f);
}
