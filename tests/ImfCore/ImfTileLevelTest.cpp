// The summary level of finished tiles: the worked values, and a patterned
// tile against the per-sample formula computed here.

#include <gtest/gtest.h>

#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfAnchor_Solid.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/Support/ImfTestImages.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "Irs/IrsPixelValue.h"

namespace {

class ImfTileLevelTest : public ImfSchedulerFixture {};

// The tile is waited for before its level is read, because the level is taken from finished
// pixels. The arguments x and y count cells of 128 pixels, so cell (2, 1) begins at pixel (256,
// 128).
int levelOf(ImfImageState* s, int x, int y) {
  IgcSmartPointer<ImfTile> t = ImfTileAddr(1.0, x, y, 128, 128, s).tile();
  IgcWaiter w(t.get());
  EXPECT_TRUE(w.wait(IgcPriRank::class3Half));
  EXPECT_TRUE(t->levelKnown());
  return t->level();
}

}  // namespace

TEST_F(ImfTileLevelTest, SolidTilesHaveTheWorkedLevels) {
  struct Case {
    const char* what;
    // Green shows the weighting: with weights 2, 4 and 1 over 7 its level is 255 * 4 / 7 = 145.7,
    // cut to 145. CMYK samples are ink, so full black gives 0 and no ink gives 255.
    int type, c0, c1, c2, c3, level;
  } cases[] = {
      {"white", Irs::RGB, 255, 255, 255, 0, 255},
      {"green", Irs::RGB, 0, 255, 0, 0, 145},
      {"CMYK black", Irs::CMYK, 0, 0, 0, 255, 0},
      {"CMYK white", Irs::CMYK, 0, 0, 0, 0, 255},
  };
  for (const Case& c : cases) {
    IgcSmartPointer<ImfAnchor_Solid> a(
        new ImfAnchor_Solid(IgcRect(0, 0, 300, 200), IrsPixelValue(IrsPixelType(c.type), c.c0, c.c1, c.c2, c.c3, 0)));
    a->freeze();
    EXPECT_EQ(levelOf(a.get(), 2, 1), c.level) << c.what;  // a clipped edge tile
  }
}

TEST_F(ImfTileLevelTest, APatternedTilesLevelIsTheMeanOfItsWeightedSamples) {
  IrsRas ras = ImfTestPatternRas(IgcRect(0, 0, 300, 200));
  IgcSmartPointer<ImfAnchor_SmallRas> a(new ImfAnchor_SmallRas(ras));
  a->freeze();
  // Cell (1, 1) is cut off by the image's lower edge at y = 200, which leaves 128 x 72 pixels.
  ImfTestPixels p = ImfTestPixelsOf(ras, IgcRect(128, 128, 256, 200));
  double sum = 0;
  for (int y = p.rect.y0; y < p.rect.y1; ++y)
    for (int x = p.rect.x0; x < p.rect.x1; ++x)
      sum += (2.0 * p.at(x, y, 0) + 4.0 * p.at(x, y, 1) + p.at(x, y, 2)) / 7.0 / 255.0;
  // The mean is taken over the pixels inside the image, and the conversion to int truncates, as
  // the tile's level must do too.
  EXPECT_EQ(levelOf(a.get(), 1, 1), int(sum / (128.0 * 72.0) * 255.0));
}
