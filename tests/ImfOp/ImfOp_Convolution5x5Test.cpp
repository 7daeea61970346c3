// The 5x5 convolution against a reference written from its rules: entry k
// weighs the sample at (k mod 5 - 2, k div 5 - 2); the sum divided toward
// zero, plus the offset, clamped; the pad channel the value of the channel
// after it (0 when it is the last). As a node: tiles equal the whole image
// computed at once (black beyond it), whatever the tile size and the number
// of workers.

#include "ImfOp/ImfOp_Convolution5x5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "ImfOp/Support/ImfOpTestRas.h"
#include "ImfOp/Support/ImfOpWindowTest.h"
#include "Irs/Irs_Grab.h"

namespace {

using ImfOpTest::put;
using ImfOpTest::randomRas;
using ImfOpTest::samples;

// src covers the w x h destination grown by 2.
std::vector<int> reference(const std::vector<int>& src, int w, int h, int n, const ImfKernel5x5& k, int max, int pad) {
  // The source row is four samples per channel wider than the destination row: two pixels of
  // border on each side.
  const int sw = w + 4;
  std::vector<int> out(static_cast<size_t>(w) * h * n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int* o = &out[(static_cast<size_t>(y) * w + x) * n];
      for (int c = 0; c < n; ++c) {
        // The sum needs 64 bits: one coefficient of INT_MAX times a sample of 255 is already about
        // 5.5e11.
        long long s = 0;
        // The + 2 does two jobs below: it moves the offsets -2..2 to kernel rows and columns 0..4,
        // and it skips the border of the source.
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx)
            s += static_cast<long long>(k.coefficient[(dy + 2) * 5 + dx + 2]) *
                 src[(static_cast<size_t>(y + 2 + dy) * sw + (x + 2 + dx)) * n + c];
        // Division truncates toward zero and comes before the offset: -7 / 4 is -1, then + 128
        // gives 127. A divisor of 0 counts as 1.
        o[c] = static_cast<int>(std::clamp<long long>(s / (k.divisor ? k.divisor : 1) + k.offset, 0, max));
      }
      // Done after all channels are computed, because the pad takes the convolved value of its
      // neighbour, not the source value.
      if (pad >= 0) o[pad] = pad == n - 1 ? 0 : o[pad + 1];
    }
  return out;
}

ImfKernel5x5 identity() {
  ImfKernel5x5 k{};
  // Entry 12 is row 2, column 2, the middle of the kernel; the braces above leave the other
  // entries and the offset at 0.
  k.coefficient[12] = 1;
  k.divisor = 1;
  return k;
}

// Takes Irs_Grab before each test and gives it back with Irs_Release afterwards; the two calls
// must stay paired.
class ImfOp_Convolution5x5Test : public ::testing::Test {
 protected:
  void SetUp() override { Irs_Grab(); }
  void TearDown() override { Irs_Release(); }
};

TEST_F(ImfOp_Convolution5x5Test, WorkedKernelsGiveTheirValues) {
  // The 5 x 3 destination grown by 2 on each side is exactly the 9 x 7 source, the least that
  // apply needs here.
  const IgcRect srcRect(0, 0, 9, 7), dstRect(2, 2, 7, 5);
  // Identity: equal but for the pad (16-bit keeps values above 255).
  for (PixelTypeId type : {Irs::RGB, Irs::RGB16, Irs::CMYK}) {
    IrsRas src = randomRas(type, srcRect, 1);
    IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, dstRect));
    ImfOp_Convolution5x5::apply(dst, src, identity());
    EXPECT_EQ(samples(dst), samples(IrsRasConst(src, dstRect))) << IrsPixelType(type).name();
  }
  // A box of 25 ones over 25 keeps a flat area.
  ImfKernel5x5 box{};
  for (int& c : box.coefficient) c = 1;
  box.divisor = 25;
  IrsRas flat = IrsCreateRasRaster(IrsRasSpec(Irs::BW, srcRect));
  // 63 is 9 x 7 samples of one channel. The sum of 25 times 93 over 25 gives 93 back.
  put(flat, std::vector<int>(63, 93));
  IrsRas out = IrsCreateRasRaster(IrsRasSpec(Irs::BW, dstRect));
  ImfOp_Convolution5x5::apply(out, flat, box);
  EXPECT_EQ(samples(out), std::vector<int>(15, 93));
  // -7 over 4 is -1, plus 128: 127.
  ImfKernel5x5 neg{};
  neg.coefficient[0] = -7;
  neg.divisor = 4;
  neg.offset = 128;
  // With all samples at 1 the sum is the single coefficient, -7.
  put(flat, std::vector<int>(63, 1));
  ImfOp_Convolution5x5::apply(out, flat, neg);
  EXPECT_EQ(samples(out), std::vector<int>(15, 127));
  // The pad of xRGB takes red, that of BGRx 0.
  for (PixelTypeId type : {Irs::xRGB, Irs::BGRx}) {
    IrsRas src = randomRas(type, srcRect, 2);
    IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, dstRect));
    ImfOp_Convolution5x5::apply(dst, src, identity());
    const std::vector<int> got = samples(dst), in = samples(IrsRasConst(src, dstRect));
    // Steps by whole pixels of four samples. The pad comes first in xRGB and last in BGRx, where
    // no channel follows it.
    for (size_t i = 0; i < got.size(); i += 4) {
      if (type == Irs::xRGB)
        EXPECT_EQ(got[i], in[i + 1]);
      else
        EXPECT_EQ(got[i + 3], 0);
    }
  }
}

TEST_F(ImfOp_Convolution5x5Test, EveryLayoutAndKernelMatchesTheReference) {
  // The destination is 31 x 8 and the source 35 x 12, both starting at a negative x, so samples
  // must be found by coordinates and not by position in the buffer.
  const IgcRect dstRect(-3, 5, -3 + 31, 5 + 8), srcRect(-5, 3, -3 + 33, 5 + 10);
  std::vector<ImfKernel5x5> kernels;
  ImfKernel5x5 k{};
  // Coefficients run from -5 to 5, so sums of both signs occur.
  for (int i = 0; i < 25; ++i) k.coefficient[i] = (i * 7) % 11 - 5;
  k.divisor = 3;
  k.offset = 40;
  kernels.push_back(k);
  // The vector keeps copies, so k is reused: the next kernels share these coefficients and differ
  // in divisor and offset.
  k.divisor = -16;
  k.offset = -9;
  kernels.push_back(k);
  k.divisor = 0;  // divides by 1
  kernels.push_back(k);
  k.divisor = 16;  // negative sums round toward zero under a power of two too
  k.offset = 64;
  kernels.push_back(k);
  ImfKernel5x5 huge{};
  // Three coefficients at the int ends give sums far beyond 32 bits, which the divisor of 70000
  // brings back part of the way before the clamp.
  huge.coefficient[3] = INT_MAX;
  huge.coefficient[4] = INT_MAX;
  huge.coefficient[12] = INT_MIN;
  huge.divisor = 70000;
  huge.offset = 100;
  kernels.push_back(huge);
  ImfKernel5x5 minus{};
  // A sample of 1 gives -2^31, and dividing that by -1 gives 2^31, which does not fit an int; the
  // result must still clamp to the maximum.
  minus.coefficient[12] = INT_MIN;
  minus.divisor = -1;
  kernels.push_back(minus);
  for (PixelTypeId type : {Irs::BW, Irs::RGB, Irs::CMYK, Irs::xRGB, Irs::BGRx, Irs::BW16, Irs::RGB16, Irs::CMYK16})
    for (size_t i = 0; i < kernels.size(); ++i) {
      const IrsPixelType t(type);
      // -1 stands for a type without a pad channel, which reference then leaves as convolved.
      int pad = -1;
      for (int c = 0; c < t.numComponents(); ++c)
        if (t.componentSemantics(c) == Irs::SemPad) pad = c;
      IrsRas src = randomRas(type, srcRect, 9 + static_cast<uint32_t>(i));
      IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, dstRect));
      ImfOp_Convolution5x5::apply(dst, src, kernels[i]);
      EXPECT_EQ(samples(dst), reference(samples(src), 31, 8, t.numComponents(), kernels[i],
                                        t.dataType() == IgcDtBit16Id ? 65535 : 255, pad))
          << t.name() << " kernel " << i;
      // The same pixels laid out with one unused sample after each pixel and three more after each
      // row of 35. The reference is unchanged, so apply must step by the raster's increments
      // instead of assuming packed rows.
      IrsRas gaps = IrsRasCopyWithIncs(src, IgcXY(t.numComponents() + 1, (t.numComponents() + 1) * 35 + 3));
      ImfOp_Convolution5x5::apply(dst, gaps, kernels[i]);
      EXPECT_EQ(samples(dst), reference(samples(src), 31, 8, t.numComponents(), kernels[i],
                                        t.dataType() == IgcDtBit16Id ? 65535 : 255, pad))
          << t.name() << " kernel " << i << " with gaps";
    }
}

TEST_F(ImfOp_Convolution5x5Test, AVaryingAlphaPlaneIsConvolvedAndAConstantOneCopied) {
  const IgcRect tile(0, 0, 6, 5), grown(-2, -2, 8, 7);
  ImfKernel5x5 k{};
  // The coefficients add up to 24 over a divisor of 17, so bright areas exceed 255 and are
  // clamped.
  for (int i = 0; i < 25; ++i) k.coefficient[i] = i % 3;
  k.divisor = 17;
  IrsRas src = IrsCreateRasAlpha(IrsRasSpec(Irs::RGB, grown));
  // Colour and alpha are filled separately: the copied raster has no alpha plane, so the varying
  // one is put in below, 10 x 9 samples for the grown rectangle.
  src.copy(randomRas(Irs::RGB, grown, 2));
  IrsRas sa = src.alpha();
  put(sa, ImfOpTest::randomSamples(10 * 9, 255, 9));
  IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(Irs::RGB, tile));
  ImfOp_Convolution5x5(k).runNeighbourhood(dst, src);
  // Alpha is checked as a raster of one channel under the same kernel, divisor and clamp as the
  // colours.
  EXPECT_EQ(samples(dst.alpha()), reference(samples(src.alpha()), 6, 5, 1, k, 255, -1));
  EXPECT_EQ(samples(dst), reference(samples(src), 6, 5, 3, k, 255, -1));
  // Its alpha is left as created, and the expected 255s rely on that being opaque throughout.
  IrsRas opaque = IrsCreateRasAlpha(IrsRasSpec(Irs::RGB, grown));
  IrsRas dst2 = IrsCreateRasAlpha(IrsRasSpec(Irs::RGB, tile));
  ImfOp_Convolution5x5(k).runNeighbourhood(dst2, opaque);
  EXPECT_EQ(samples(dst2.alpha()), std::vector<int>(30, 255));
}

// Parameterised by the number of workers; the expected pixels do not depend on it.
class ImfOp_Convolution5x5NodeTest : public ImfOpTest::WindowNodeTest {};

TEST_P(ImfOp_Convolution5x5NodeTest, TilesEqualTheWholeImageAtEveryTileSize) {
  const IgcRect all(IgcXY(150, 97));
  IrsRas input = randomRas(Irs::RGB, all, 31);
  // The 2 is the reach of the kernel: reference reads padded as the image with a border of two
  // pixels on each side.
  open(input, 2);
  ImfKernel5x5 k{};
  for (int i = 0; i < 25; ++i) k.coefficient[i] = (i * 5) % 7 - 2;
  k.divisor = 6;
  k.offset = 20;
  for (int dim : {32, 128}) {
    // The tile size is a static setting, so it is set before the node is pushed and read. At 32
    // the 150 x 97 image spans 5 x 4 tiles, at 128 just 2 x 1, which puts the seams in different
    // places.
    ImfTileSettings::setTileDim(dim);
    IgcSmartPointer<ImfNode> n(new ImfOp_Convolution5x5(k));
    image->push(n.get(), 0);
    const ImfTestPixels got = ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0));
    EXPECT_EQ(std::vector<int>(got.s.begin(), got.s.end()), reference(samples(padded), 150, 97, 3, k, 255, -1)) << dim;
    // Takes the convolution off again; without this the second tile size would convolve the
    // already convolved image.
    image->undo(1);
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, ImfOp_Convolution5x5NodeTest, ::testing::Values(1, 8));

}  // namespace
