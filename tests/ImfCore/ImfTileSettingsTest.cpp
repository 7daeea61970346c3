// The tile settings: one atomic tile dimension, tile areas checked against
// the maximum and measured in 64 bits.

#include "ImfCore/ImfTileSettings.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Irs/Support/IrsRaise.h"

TEST(ImfTileSettings, DefaultsAndTheDimensionSetting) {
  EXPECT_EQ(ImfTileSettings::tileDim(), 128);
  EXPECT_EQ(ImfTileSettings::kPyramidLevels, 20);
  EXPECT_EQ(ImfTileSettings::kStripPixelThreshold, 307200);
  EXPECT_EQ(ImfTileSettings::kStripPixelBudget, 307200);
  EXPECT_EQ(ImfTileSettings::kMaxTileArea, 16777216);
  EXPECT_FALSE(ImfTileSettings::kAllowMagnifiedTiles);

  // Zero and negative dimensions are ignored without a raise, and the value set before stays in
  // force.
  ImfTileSettings::setTileDim(0);
  ImfTileSettings::setTileDim(-5);
  EXPECT_EQ(ImfTileSettings::tileDim(), 128);
  for (int dim : {1, 1024, 4096, 20000, 16777216}) {
    ImfTileSettings::setTileDim(dim);
    EXPECT_EQ(ImfTileSettings::tileDim(), dim);
  }

  // Several threads set and read it at once; every read is one of the values set.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // The threads set 256, 512, 1024 and 2048. A read may return another thread's value, so
      // membership of this set is all that can be checked.
      for (int i = 0; i < 1000; ++i) {
        ImfTileSettings::setTileDim(256 << t);
        int d = ImfTileSettings::tileDim();
        ASSERT_TRUE(d == 256 || d == 512 || d == 1024 || d == 2048) << d;
      }
    });
  for (auto& t : threads) t.join();
  // The setting is shared by the whole process, so the default is put back for code that runs
  // later and counts on 128.
  ImfTileSettings::setTileDim(128);
}

TEST(ImfTileSettings, TileAreaUpToTheMaximumIsKeptAndAboveItRaises) {
  struct Case {
    int w, h;
    long long area;  // -1: raises
  } cases[] = {
      {128, 128, 16384},
      {4096, 4096, 16777216},
      {16777216, 1, 16777216},
      {4097, 4096, -1},
      {20000, 20000, -1},
      // 65536^2 is 0 in 32 bits and 70000^2 wraps to a positive value below the maximum.
      {65536, 65536, -1},
      {70000, 70000, -1},
      {-1, 10, -1},
  };
  // The limit itself is allowed: 4096 x 4096 is exactly 16777216, while one more column adds 4096
  // pixels and raises. The row with a width of -1 must raise as well, not give a negative area.
  for (const Case& c : cases) {
    if (c.area >= 0) {
      EXPECT_EQ(ImfTileSettings::checkedTileArea(c.w, c.h), c.area) << c.w << " x " << c.h;
      continue;
    }
    IrsRaised r = IrsCatchRaise([&] { ImfTileSettings::checkedTileArea(c.w, c.h); });
    EXPECT_TRUE(r.unsupported) << c.w << " x " << c.h;
  }
  // The byte count applies the same area check before it multiplies, and the text names both
  // dimensions and the limit.
  IrsRaised r = IrsCatchRaise([] { ImfTileSettings::tileBytes(20000, 20000, 24); });
  EXPECT_EQ(r.description,
            IrsUnsupportedText("Tile of 20000 x 20000 pixels exceeds the maximum tile area of 16777216 pixels"));
}

TEST(ImfTileSettings, TileBytesAreWholeBytesPerPixelIn64Bits) {
  // Bits per pixel are rounded up to whole bytes: 24 bits give 128 * 128 * 3 = 49152, and a 1-bit
  // pixel still takes a byte, hence 16384.
  EXPECT_EQ(ImfTileSettings::tileBytes(128, 128, 24), 49152);
  EXPECT_EQ(ImfTileSettings::tileBytes(128, 128, 1), 16384);
  EXPECT_EQ(ImfTileSettings::tileBytes(4096, 4096, 128), 268435456);
  EXPECT_EQ(ImfTileSettings::tileBytes(300, 7, 32), 8400);
}
