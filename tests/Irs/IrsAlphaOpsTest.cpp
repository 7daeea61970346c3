// Per-pixel alpha operations against their formulas.

#include "Irs/IrsAlphaOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Irs;

// Runs all 65536 pairs of alpha and colour. The expected values are integer formulas:
// premultiplying adds 127 before dividing by 255, which rounds to nearest, so a = 128, c = 200
// gives 25727 / 255 = 100. The ops write in place, so p is loaded again before each call.
TEST(IrsAlphaOps, Exhaustive8Bit) {
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      uint8_t alpha = static_cast<uint8_t>(a), inv = static_cast<uint8_t>(255 - a);
      uint8_t p[1] = {static_cast<uint8_t>(c)};
      IrsPremultiplyOp<Normal8>(1, false)(p, &alpha);
      ASSERT_EQ(p[0], a == 0 ? 0 : (a * c + 127) / 255) << a << " " << c;
      p[0] = static_cast<uint8_t>(c);
      IrsPremultiplyOp<Normal8>(1, true)(p, &inv);  // the inverted alpha means a
      ASSERT_EQ(p[0], a == 0 ? 0 : (a * c + 127) / 255);
      p[0] = static_cast<uint8_t>(c);
      IrsUnpremultiplyOp<Normal8>(1, false)(p, &alpha);
      // Zero alpha yields 0 and a colour at or above its alpha saturates at 255, so the division
      // runs only for 0 <= c < a. For a = 200, c = 100 it gives (100 + 25500) / 200 = 128.
      ASSERT_EQ(p[0], a == 0 ? 0 : c < a ? (a / 2 + 255 * c) / a : 255) << a << " " << c;
      p[0] = static_cast<uint8_t>(c);
      IrsPremultiplyEachOp<Normal8>(1, false)(p, &alpha);
      ASSERT_EQ(p[0], (a * c + 127) / 255);
      p[0] = static_cast<uint8_t>(c);
      IrsUnpremultiplyEachOp<Normal8>(1, false)(p, &alpha);
      ASSERT_EQ(p[0], a == 0 ? 0 : c < a ? (a / 2 + 255 * c) / a : 255);
      p[0] = static_cast<uint8_t>(c);
      IrsInvertPremultipliedOp<Normal8>(1)(p, &alpha);
      // The expected value is built in three steps: unpremultiply, invert, premultiply again. With
      // a = 128, c = 100: u = 25564 / 128 = 199, then 255 - 199 = 56, then (56 * 128 + 127) / 255
      // = 28. At a = 0 the test c < a fails, so u is 255 and the result 0, with no division by
      // zero.
      const int u = c < a ? (a / 2 + 255 * c) / a : 255;
      ASSERT_EQ(p[0], ((255 - u) * a + 127) / 255) << a << " " << c;
    }
}

TEST(IrsAlphaOps, ListedCases) {
  uint8_t p[3] = {200, 100, 50}, a = 128;
  IrsPremultiplyOp<Normal8>(3, false)(p, &a);
  EXPECT_EQ(p[0], 100);
  EXPECT_EQ(p[1], 50);
  EXPECT_EQ(p[2], 25);
  // Works on the results of the call above, and the round trip loses a step: 200 became 100, and
  // (64 + 255 * 100) / 128 is 199, not 200.
  IrsUnpremultiplyOp<Normal8>(3, false)(p, &a);
  EXPECT_EQ(p[0], 199);
  EXPECT_EQ(p[1], 100);
  EXPECT_EQ(p[2], 50);
  uint8_t c = 200, a100 = 100;
  IrsUnpremultiplyOp<Normal8>(1, false)(&c, &a100);
  EXPECT_EQ(c, 255);
  uint8_t zero = 0, full = 255, c0 = 0;
  IrsInvertPremultipliedOp<Normal8>(1)(&c0, &full);
  EXPECT_EQ(c0, 255);
  c0 = 0;
  IrsInvertPremultipliedOp<Normal8>(1)(&c0, &zero);
  EXPECT_EQ(c0, 0);
}

TEST(IrsAlphaOps, SixteenBitAndDouble) {
  uint16_t c = 65535, a = 65535;
  IrsPremultiplyOp<Normal16>(1, false)(&c, &a);
  EXPECT_EQ(c, 65535);
  a = 32768;
  IrsPremultiplyOp<Normal16>(1, false)(&c, &a);
  EXPECT_EQ(c, 32768);
  c = 100;
  a = 200;
  // (100 * 65535 + 100) / 200 is exactly 32768.
  IrsUnpremultiplyOp<Normal16>(1, false)(&c, &a);
  EXPECT_EQ(c, 32768);
  double d = 0.75, da = 0.5;
  // Reals are not clamped to 1.0, unlike the integer types, which saturate at their maximum.
  IrsUnpremultiplyOp<MapDouble>(1, false)(&d, &da);
  EXPECT_EQ(d, 1.5);
  da = 0.0;
  IrsUnpremultiplyOp<MapDouble>(1, false)(&d, &da);
  EXPECT_EQ(d, 0.0);
  d = 0.5;
  da = std::numeric_limits<double>::quiet_NaN();
  // A NaN alpha has to count as zero; a plain product would be NaN and compare unequal to 0.0.
  IrsPremultiplyOp<MapDouble>(1, false)(&d, &da);
  EXPECT_EQ(d, 0.0);
  d = 0.25;
  da = 1.0;
  IrsInvertPremultipliedOp<MapDouble>(1)(&d, &da);
  EXPECT_EQ(d, 0.75);
}

TEST(IrsAlphaOps, InvertedAndDS228Alpha) {
  uint8_t c = 77, stored = 0;
  IrsPremultiplyOp<Normal8>(1, true)(&c, &stored);  // stored 0 means 255
  EXPECT_EQ(c, 77);
  stored = 255;
  IrsPremultiplyOp<Normal8>(1, true)(&c, &stored);
  EXPECT_EQ(c, 0);
  // Code 28 is the zero of this type, so zero alpha leads to 28 and not to 0. The codes 0 and 255
  // lie outside 28 to 228 and still have to pass through full alpha unchanged.
  for (int code : {0, 28, 128, 228, 255}) {
    uint8_t v = static_cast<uint8_t>(code), a0 = 0, a255 = 255;
    IrsPremultiplyOp<DS228>(1, false)(&v, &a0);
    EXPECT_EQ(v, 28);
    v = static_cast<uint8_t>(code);
    IrsPremultiplyOp<DS228>(1, false)(&v, &a255);
    EXPECT_EQ(v, code);
    v = static_cast<uint8_t>(code);
    IrsUnpremultiplyOp<DS228>(1, false)(&v, &a0);
    EXPECT_EQ(v, 28);
  }
  uint8_t v = 28, a = 255;  // 0.0 at full alpha inverts to 1.0
  IrsInvertPremultipliedOp<DS228>(1)(&v, &a);
  EXPECT_EQ(v, 228);
}

TEST(IrsAlphaOps, PackedSamples) {
  uint8_t bytes[2] = {0xC0, 0x00};  // 1-bit colour 1, 1
  uint8_t alpha[1] = {0x40};        // 1-bit alphas 0, 1
  // Samples are packed from the highest bit down: colours 1, 1 times alphas 0, 1 leave 0, 1, which
  // is 0x40.
  IrsPremultiplyEachOp<Normal1>(2, false)(IrsBitPtr<1>(bytes, 0), IrsBitPtrConst<1>(alpha, 0));
  EXPECT_EQ(bytes[0], 0x40);
  uint8_t one = 0x80, colour = 0x80;
  IrsInvertPremultipliedOp<Normal1>(1)(IrsBitPtr<1>(&colour, 0), IrsBitPtrConst<1>(&one, 0));
  EXPECT_EQ(colour, 0x00);
  colour = 0x00;
  IrsInvertPremultipliedOp<Normal1>(1)(IrsBitPtr<1>(&colour, 0), IrsBitPtrConst<1>(&one, 0));
  EXPECT_EQ(colour, 0x80);
  // 2-bit at an odd offset: neighbours keep their bits.
  uint8_t two = 0xFF, a2 = 0x20;  // alpha 2 at bit offset 2
  IrsPremultiplyOp<Normal2>(1, false)(IrsBitPtr<2>(&two, 2), IrsBitPtrConst<2>(&a2, 2));
  EXPECT_EQ(two, 0xEF);            // 3 * 2 -> (6 + 1) / 3 = 2
  uint8_t four = 0x0F, a4 = 0x05;  // colour 15, alpha 5 at offset 4
  // (15 * 5 + 7) / 15 = 5 goes into the low four bits; the high four stay 0.
  IrsPremultiplyOp<Normal4>(1, false)(IrsBitPtr<4>(&four, 4), IrsBitPtrConst<4>(&a4, 4));
  EXPECT_EQ(four, 0x05);
}

TEST(IrsAlphaOps, AllComponentsUpToSix) {
  uint8_t p[6] = {200, 200, 200, 200, 200, 200}, a = 128;
  IrsPremultiplyOp<Normal8>(6, false)(p, &a);
  for (uint8_t v : p) EXPECT_EQ(v, 100);
  uint8_t q[3] = {200, 200, 200}, alphas[3] = {255, 128, 0};
  IrsPremultiplyEachOp<Normal8>(3, false)(q, alphas);
  EXPECT_EQ(q[0], 200);
  EXPECT_EQ(q[1], 100);
  EXPECT_EQ(q[2], 0);
  // Unpremultiplied the same way: each sample by its own alpha.
  uint8_t r[3] = {100, 50, 9}, own[3] = {200, 100, 0};
  // Different colours with the same ratio meet at one value: (100 + 25500) / 200 and (50 + 12750)
  // / 100 are both 128. The zero alpha clears its sample.
  IrsUnpremultiplyEachOp<Normal8>(3, false)(r, own);
  EXPECT_EQ(r[0], 128);
  EXPECT_EQ(r[1], 128);
  EXPECT_EQ(r[2], 0);
  uint8_t untouched[2] = {9, 9};
  // A count of zero components must leave the pixel alone.
  IrsPremultiplyOp<Normal8>(0, false)(untouched, &a);
  EXPECT_EQ(untouched[0], 9);
}

TEST(IrsAlphaOps, SixteenBitAgainstTheFormulas) {
  // Every colour value against a spread of alphas, edges included.
  std::vector<uint32_t> alphas = {0, 1, 2, 3, 255, 256, 32767, 32768, 65534, 65535};
  for (uint32_t a = 97; a < 65535; a += 4099) alphas.push_back(a);
  for (uint32_t a : alphas)
    for (uint32_t c = 0; c < 65536; ++c) {
      uint16_t p = static_cast<uint16_t>(c), av = static_cast<uint16_t>(a);
      IrsPremultiplyOp<Normal16>(1, false)(&p, &av);
      // The sum fits 32 unsigned bits even at the top: 65535 * 65535 + 32767 = 4294868992, below
      // 2^32. The unpremultiply formula below stays in range too, because it multiplies only when
      // c < a.
      ASSERT_EQ(p, a == 0 ? 0 : (a * c + 32767u) / 65535u) << a << " " << c;
      p = static_cast<uint16_t>(c);
      IrsUnpremultiplyOp<Normal16>(1, false)(&p, &av);
      ASSERT_EQ(p, a == 0 ? 0 : c < a ? (c * 65535u + a / 2) / a : 65535u) << a << " " << c;
    }
}
