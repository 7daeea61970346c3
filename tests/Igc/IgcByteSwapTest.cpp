/*
 * Checks in-place byte reversal for values of 2, 4 and 8 bytes, first on raw bytes and then on
 * typed integers. Guard bytes around the data reveal writes outside it, and a second swap must
 * restore the input.
 */
#include "Igc/IgcByteSwap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

TEST(IgcByteSwap, ReversesEachValueInPlace) {
  using Swap = void* (*)(void*, std::size_t);
  struct Case {
    const char* name;
    Swap swap;
    int width;
    std::vector<std::uint8_t> in, out;
  } cases[] = {
      {"2", IgcByteSwap2, 2, {1, 2, 3, 4, 5, 6}, {2, 1, 4, 3, 6, 5}},
      {"4", IgcByteSwap4, 4, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {"4x2", IgcByteSwap4, 4, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
      {"8", IgcByteSwap8, 8, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte in front, so that the values are not aligned.
    std::vector<std::uint8_t> buf(1 + c.in.size() + 1, 0xEE);
    std::copy(c.in.begin(), c.in.end(), buf.begin() + 1);
    // The count passed is in values, not bytes: 6 bytes of width 2 make 3 values. The returned
    // pointer lies just past the last one.
    std::size_t n = c.in.size() / c.width;
    void* end = c.swap(buf.data() + 1, n);
    EXPECT_EQ(end, buf.data() + 1 + c.in.size());
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin() + 1, buf.end() - 1), c.out);
    EXPECT_EQ(buf.front(), 0xEE);
    EXPECT_EQ(buf.back(), 0xEE);
    c.swap(buf.data() + 1, n);  // twice gives the original
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin() + 1, buf.end() - 1), c.in);
    // A count of zero returns the start pointer and must change nothing, which the next check
    // confirms.
    EXPECT_EQ(c.swap(buf.data(), 0), buf.data());
    EXPECT_EQ(buf[1], c.in[0]);
  }
}

TEST(IgcByteSwap, MatchesTheOtherByteOrderOfTypedValues) {
  std::uint32_t v[2] = {0x11223344u, 0xA0B0C0D0u};
  IgcByteSwap4(v, 2);
  EXPECT_EQ(v[0], 0x44332211u);
  EXPECT_EQ(v[1], 0xD0C0B0A0u);
  std::uint16_t s = 0xBEEF;
  IgcByteSwap2(&s, 1);
  EXPECT_EQ(s, 0xEFBE);
  std::uint64_t d = 0x0102030405060708ull;
  IgcByteSwap8(&d, 1);
  EXPECT_EQ(d, 0x0807060504030201ull);
}
