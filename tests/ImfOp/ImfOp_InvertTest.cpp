// Invert: worked values, every stored sample against 255 - s / 65535 - s,
// the alpha plane kept, the colour map inverted instead of the indices.

#include "ImfOp/ImfOp_Invert.h"

#include <gtest/gtest.h>

#include "ImfOp/Support/ImfOpPointCheck.h"

using namespace ImfOpTest;

namespace {

// Larger than the rasters built in these tests, so the operator's area doesn't cut off any of
// their pixels.
const IgcRectArea kAll{IgcRect(0, 0, 100, 100)};

TEST(ImfOp_Invert, WorkedValues) {
  struct Case {
    PixelTypeId type;
    std::vector<int> in, out;
  } cases[] = {
      {Irs::RGB, {0, 1, 255}, {255, 254, 0}},
      {Irs::CMYK, {10, 20, 30, 40}, {245, 235, 225, 215}},  // black too
      {Irs::BGRx, {0, 128, 200, 77}, {255, 127, 55, 178}},  // pad too
      {Irs::BW, {128}, {127}},
      {Irs::RGB16, {0, 65535, 1000}, {65535, 0, 64535}},
  };
  ImfOp_Invert op(kAll);
  for (const Case& c : cases) {
    IrsRas r = IrsCreateRasRaster(IrsRasSpec(c.type, IgcRect(0, 0, 1, 1)));
    put(r, c.in);
    op.runPoint(r);
    EXPECT_EQ(samples(r), c.out) << IrsPixelType(c.type).name();
    // Complementing is its own inverse, max - (max - s) = s, so a second run must bring back the
    // input exactly: 40 becomes 215 and then 40 again.
    op.runPoint(r);
    EXPECT_EQ(samples(r), c.in) << IrsPixelType(c.type).name() << " twice";
  }
}

TEST(ImfOp_Invert, EveryStoredSampleIsComplementedAndAlphaKept) {
  ImfOp_Invert op(kAll);
  expectPointRule(op, [](int* px, const IrsPixelType& t) {
    const int max = t.dataType() == IgcDtBit16Id ? 65535 : 255;
    for (int k = 0; k < t.numComponents(); ++k) px[k] = max - px[k];
  });
}

// Packed samples of 1, 2 and 4 bits are complemented in a window whose edges
// fall inside bytes; the samples around the window keep their bits.
TEST(ImfOp_Invert, PackedSamplesAreComplementedInsideTheViewOnly) {
  // A width of 29 is no multiple of 8, so rows of single-sample packed types end inside a byte at
  // 1, 2 and 4 bits.
  const IgcRect whole(0, 0, 29, 4);
  for (PixelTypeId type : {Irs::BW1, Irs::WB1, Irs::RGB1, Irs::CMYK1, Irs::BW2, Irs::BW4})
    for (const IgcRect& window : {IgcRect(3, 1, 26, 3), IgcRect(0, 0, 29, 4), IgcRect(5, 0, 6, 4), IgcRect(9, 2, 17, 3)}) {
      const IrsPixelType t(type);
      SCOPED_TRACE(std::string(t.name()) + " in " + std::to_string(window.x0) + "," + std::to_string(window.y0) +
                   "-" + std::to_string(window.x1) + "," + std::to_string(window.y1));
      // The largest sample follows from the bits each component has: 1 for BW1, 3 for BW2, 15 for
      // BW4.
      const int n = t.numComponents(), max = (1 << (t.bitsPerPixel() / n)) - 1;
      IrsRas r = IrsCreateRasRaster(IrsRasSpec(type, whole));
      const std::vector<int> in = randomSamples(size_t(29) * 4 * n, max, 11u + unsigned(type));
      put(r, in);
      // The view shares its pixels with r, so the operator writes through it and the check below
      // can read the whole raster, the samples around the window included.
      IrsRas view(r, window);
      ImfOp_Invert(kAll).runPoint(view);
      std::vector<int> expect = in;
      for (int y = window.y0; y < window.y1; ++y)
        for (int x = window.x0; x < window.x1; ++x)
          for (int k = 0; k < n; ++k) {
            int& s = expect[(size_t(y) * 29 + x) * n + k];
            s = max - s;
          }
      EXPECT_EQ(samples(r), expect);
    }
}

TEST(ImfOp_Invert, AnEmptyRectangleIsLeftAlone) {
  IrsRas r = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 4, 4)));
  put(r, std::vector<int>(48, 9));
  // The rectangle has no width but two rows, so a loop that runs at least once per row would write
  // 246 over a 9.
  IrsRas empty(r, IgcRect(2, 2, 2, 4));
  ImfOp_Invert(kAll).runPoint(empty);
  EXPECT_EQ(samples(r), std::vector<int>(48, 9));
}

TEST(ImfOp_Invert, TheColourMapIsInvertedAsRgbAndTheRootsKept) {
  auto root = indexedRoot(40);
  IgcSmartPointer<ImfNode> op(new ImfOp_Invert(kAll));
  std::vector<int> expect = rootMapRgb(40);
  for (int& v : expect) v = 255 - v;
  EXPECT_EQ(colorMapAfterFreeze(*op, *root), expect);
  std::vector<int> bgr;
  // The root keeps its entries in the order blue, green, red. They are read after the freeze, so
  // an operator that inverted the shared map in place, and not a copy of its own, would fail here.
  for (int i = 0; i < 40; ++i) bgr.insert(bgr.end(), {i, (2 * i + 1) & 255, 255 - i});
  IgcBagItemRef<IrsRas> mine;
  mine.lookup(IgcKey_ImageColorMap::id(), root->readBag());
  EXPECT_EQ(samples(mine.get()->value()), bgr);
}

TEST(ImfOp_Invert, AnImageWithoutAColourMapGetsNone) {
  auto root = ImfTestLeaf::root(IgcXY(16, 16), Irs::RGB);
  IgcSmartPointer<ImfNode> op(new ImfOp_Invert(kAll));
  // An empty result means that no map was found; the operator must not create one for an RGB
  // image.
  EXPECT_TRUE(colorMapAfterFreeze(*op, *root).empty());
}

}  // namespace
