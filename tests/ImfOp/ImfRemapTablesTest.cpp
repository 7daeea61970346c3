// Channel remapping: every stored component through its own table, in
// storage order; the failures come from the lookup, not the construction.

#include "ImfOp/ImfRemapTables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImfOp/ImfOpException.h"
#include "ImfOp/Support/ImfOpTestRas.h"
#include "Irs/Irs_Grab.h"

namespace {

using ImfOpTest::put;
using ImfOpTest::samples;

// Holds Irs for the length of each test and supplies four lookup tables with different slopes and
// offsets, so a component sent through the wrong table comes out different for nearly every value.
// The rasters are locals of the test bodies, gone before TearDown releases Irs.
class ImfRemapTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Irs_Grab();
    // The mask wraps the product: t[1][100] is 411 & 255, that is 155.
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < 256; ++i) t[c][i] = static_cast<uint8_t>((i * (c + 3) + 11 * c) & 255);
  }
  void TearDown() override { Irs_Release(); }

  // The exception arrives as a pointer; hold stays in scope until the returned string is built,
  // since locals are destroyed after the return value is made.
  std::string failure(const ImfRemapTables& r, PixelTypeId type) {
    IrsRas ras = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, 2, 2)));
    try {
      r.apply(ras);
    } catch (IgcException* e) {
      IgcExceptionPtr hold(e);
      return e->description();
    }
    return "no exception";
  }

  uint8_t t[4][256];
};

TEST_F(ImfRemapTablesTest, EachStoredComponentGoesThroughItsTable) {
  // The last case gives four tables to a three-component type: surplus tables are accepted and the
  // fourth goes unused.
  const struct {
    PixelTypeId type;
    int tables;
  } cases[] = {{Irs::BW, 1}, {Irs::RGB, 3}, {Irs::BGR, 3}, {Irs::xRGB, 4}, {Irs::CMYK, 4}, {Irs::RGB, 4}};
  for (const auto& c : cases) {
    const ImfRemapTables r(t[0], c.tables > 1 ? t[1] : nullptr, c.tables > 2 ? t[2] : nullptr,
                           c.tables > 3 ? t[3] : nullptr);
    EXPECT_EQ(r.channelCount, c.tables);
    IrsRas ras = ImfOpTest::randomRas(c.type, IgcRect(-2, 5, 9, 8), 17);
    // Taken before apply, which overwrites the raster in place.
    std::vector<int> want = samples(ras);
    const int n = IrsPixelType(c.type).numComponents();
    for (size_t i = 0; i < want.size(); ++i) want[i] = t[i % n][want[i]];  // storage order: BGR's 0 is blue
    r.apply(ras);
    EXPECT_EQ(samples(ras), want) << IrsPixelType(c.type).name();
  }
}

TEST_F(ImfRemapTablesTest, ANullTableEndsTheList) {
  // Counting stops at the first null, so the tables in the third and fourth places are ignored.
  const ImfRemapTables r(t[0], nullptr, t[2], t[3]);
  EXPECT_EQ(r.channelCount, 1);
  IrsRas gray = IrsCreateRasRaster(IrsRasSpec(Irs::BW, IgcRect(0, 0, 1, 1)));
  put(gray, {9});
  r.apply(gray);
  EXPECT_EQ(samples(gray), std::vector<int>{t[0][9]});
  EXPECT_EQ(failure(r, Irs::RGB), "Incorrect channel count for specified image. Specified: 1 Expected: 3.");
}

TEST_F(ImfRemapTablesTest, FailuresNameTheCountsAndTheSampleWidth) {
  EXPECT_EQ(failure(ImfRemapTables(t[0], t[1], t[2], nullptr), Irs::xRGB),
            "Incorrect channel count for specified image. Specified: 3 Expected: 4.");
  // Four tables are enough for RGB16, so the sample width is what fails here, not the count.
  EXPECT_EQ(failure(ImfRemapTables(t[0], t[1], t[2], t[3]), Irs::RGB16), "Unsupported: 16 bit filter not supported.");
  EXPECT_EQ(failure(ImfRemapTables(t[0], nullptr, nullptr, nullptr), Irs::BW1),
            "Unsupported: 16 bit filter not supported.");
}

TEST_F(ImfRemapTablesTest, IdentityTablesLeaveSamplesAndAlpha) {
  uint8_t id[256];
  for (int i = 0; i < 256; ++i) id[i] = static_cast<uint8_t>(i);
  IrsRas ras = IrsCreateRasAlpha(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 3, 1)));
  put(ras, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  IrsRas a = ras.alpha();
  put(a, {0, 128, 255});
  ImfRemapTables(id, id, id, nullptr).apply(ras);
  EXPECT_EQ(samples(ras), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(samples(ras.alpha()), (std::vector<int>{0, 128, 255}));
}

}  // namespace
