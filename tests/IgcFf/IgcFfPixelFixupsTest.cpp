/*
 * Checks the two in-place pixel fixups, the CMYK complement and the 16-bit byte swap, on small
 * rasters. The tests mostly fill a raster with a known ramp, flatten it to a plain list of
 * samples, run the fixup and compare the list before and after. Unsuitable pixel types must end in
 * a logic error, while empty views must pass without one whatever their type.
 */
#include "IgcFf/IgcFfPixelFixups.h"

#include <gtest/gtest.h>

#include <vector>

#include "Igc/IgcException.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRasSpec.h"

namespace {

using IgcFfTest::caught;

// The samples of a view in pixel order, count a pixel.
template <class T>
std::vector<unsigned> samples(const IrsRas& v, int count) {
  // Row and pixel steps are counted in samples of T, so T must match the raster's sample size. The
  // loops start at 0 because the pointer is at the view's own corner, whatever its rectangle.
  IrsBufReadAccess<T> acc;
  acc.openWhole(v);
  std::vector<unsigned> out;
  const IgcRect r = v.rect();
  for (int y = 0; y < r.y1 - r.y0; ++y)
    for (int x = 0; x < r.x1 - r.x0; ++x)
      for (int k = 0; k < count; ++k) out.push_back(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k]);
  return out;
}

template <class T>
IrsRas rasterOf(Irs::PixelTypeId type, int w, int h, int count, unsigned seed) {
  IrsRas v = IrsCreateRas(IrsRasSpec(type, IgcRect(0, 0, w, h)));
  IrsBufWriteAccess<T> acc;
  acc.openWhole(v);
  // Multiplying by 0x0101 alone would give 16-bit samples two equal bytes, and a byte swap would
  // not show. The added 3 makes them differ: 0x10 becomes 0x1013.
  unsigned n = seed;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < count; ++k) acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k] = static_cast<T>(n++ * 0x0101u + 3u);
  return v;
}

TEST(IgcFfInvertCmyk, EightBitSamplesAreComplementedAndTwiceIsNothing) {
  for (Irs::PixelTypeId t : {Irs::CMYK, Irs::CMYKU}) {
    IrsRas v = rasterOf<unsigned char>(t, 5, 3, 4, 0);
    const std::vector<unsigned> before = samples<unsigned char>(v, 4);
    IgcFfInvertCmyk(v);
    const std::vector<unsigned> once = samples<unsigned char>(v, 4);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(once[i], 255 - before[i]);
    IgcFfInvertCmyk(v);
    EXPECT_EQ(samples<unsigned char>(v, 4), before);
  }
}

TEST(IgcFfInvertCmyk, SixteenBitZeroBecomesFullScale) {
  IrsRas v = IrsCreateRas(IrsRasSpec(Irs::CMYK16, IgcRect(0, 0, 4, 2)));
  {
    IrsBufWriteAccess<unsigned short> acc;
    acc.openWhole(v);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x)
        for (int k = 0; k < 4; ++k) acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k] = static_cast<unsigned short>(k == 3 ? 1000 : 0);
  }
  IgcFfInvertCmyk(v);
  const std::vector<unsigned> s = samples<unsigned short>(v, 4);
  // The complement is taken from 65535: 1000 becomes 64535 and 0 becomes 65535.
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i], i % 4 == 3 ? 64535u : 65535u);
}

TEST(IgcFfInvertCmyk, OtherTypesAreRefusedUntouched) {
  IrsRas v = rasterOf<unsigned char>(Irs::RGB, 2, 2, 3, 1);
  const std::vector<unsigned> before = samples<unsigned char>(v, 3);
  EXPECT_TRUE(dynamic_cast<IgcEx_LogicError*>(caught([&] { IgcFfInvertCmyk(v); }).get()));
  EXPECT_EQ(samples<unsigned char>(v, 3), before);
}

TEST(IgcFfSwap16, SwapsTheFixedSampleCountOfEachType) {
  struct Case {
    Irs::PixelTypeId type;
    int components, swapped;
  } cases[] = {
      {Irs::BW16, 1, 1}, {Irs::BW16U, 1, 1}, {Irs::RGB16, 3, 3}, {Irs::BGR16U, 3, 3},
      {Irs::CMYK16, 4, 4}, {Irs::CMYK16U, 4, 4}, {Irs::GenericFour16, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(IrsPixelType(c.type).name());
    IrsRas v = rasterOf<unsigned short>(c.type, 3, 2, c.components, 0x10);
    const std::vector<unsigned> before = samples<unsigned short>(v, c.components);
    IgcFfSwap16(v);
    const std::vector<unsigned> after = samples<unsigned short>(v, c.components);
    for (std::size_t i = 0; i < before.size(); ++i) {
      // The place of a sample within its pixel decides. In GenericFour16 the first three are
      // swapped (0x1013 to 0x1310) and the fourth keeps its bytes.
      const bool swaps = static_cast<int>(i % c.components) < c.swapped;
      const unsigned want = swaps ? ((before[i] & 0xFF) << 8) | (before[i] >> 8) : before[i];
      EXPECT_EQ(after[i], want) << i;
    }
  }
}

TEST(IgcFfSwap16, TypesWithoutEnoughSixteenBitSamplesAreRefused) {
  for (Irs::PixelTypeId t : {Irs::RGB, Irs::WB16, Irs::GenericOne16, Irs::CMYK}) {
    SCOPED_TRACE(IrsPixelType(t).name());
    IrsRas v = IrsCreateRas(IrsRasSpec(t, IgcRect(0, 0, 2, 2)));
    EXPECT_TRUE(dynamic_cast<IgcEx_LogicError*>(caught([&] { IgcFfSwap16(v); }).get()));
  }
}

TEST(IgcFfPixelFixups, EmptyViewsAreLeftAloneWhateverTheirType) {
  // An empty view opens no access, so not even its type is looked at.
  IrsRas none;
  IgcFfInvertCmyk(none);
  IgcFfSwap16(none);
  IrsRas v = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 2, 2)));
  // Zero columns but two rows, so a view counts as empty when one side is. With pixels in it, RGB
  // would be refused by both functions.
  IrsRas flat(v, IgcRect(0, 0, 0, 2));
  IgcFfInvertCmyk(flat);
  IgcFfSwap16(flat);
}

}  // namespace
