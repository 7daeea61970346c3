// Palettes from raster views: the census against a plain linear-search
// census (exact colours, then coarse cells of step 20, 10 and 5), the three
// methods' suppression rules and output order, the web-safe cube, and the
// empty cases.

#include "Irs/IrsPalette.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

using namespace Irs;

namespace {

using Rgb = std::tuple<int, int, int>;

// An RGB view of w x h at (5, 3) holding the colours in row order.
IrsRas viewOf(const std::vector<Rgb>& pixels, int w) {
  const int h = int(pixels.size()) / w;
  IrsRas v = IrsCreateRas(IrsRasSpec(RGB, IgcRect(5, 3, 5 + w, 3 + h)));
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(v);
  for (int i = 0; i < w * h; ++i) {
    unsigned char* p = acc.ptr() + (i / w) * acc.rowInc() + (i % w) * acc.pixelInc();
    p[0] = uint8_t(std::get<0>(pixels[i]));
    p[1] = uint8_t(std::get<1>(pixels[i]));
    p[2] = uint8_t(std::get<2>(pixels[i]));
  }
  return v;
}

// Colours with counts, most frequent first in the list, as pixels.
std::vector<Rgb> withCounts(const std::vector<std::pair<Rgb, int>>& colours) {
  std::vector<Rgb> px;
  for (const auto& [c, n] : colours)
    for (int i = 0; i < n; ++i) px.push_back(c);
  return px;
}

std::vector<Rgb> paletteColours(const IrsRas& palette) {
  std::vector<Rgb> out;
  EXPECT_EQ(palette.pixelType(), IrsPixelType(RGB));
  EXPECT_EQ(palette.rect().y1, 1);
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(palette);
  for (int x = 0; x < palette.rect().x1; ++x) {
    const unsigned char* p = acc.ptr() + x * acc.pixelInc();
    out.emplace_back(p[0], p[1], p[2]);
  }
  return out;
}

// The census by linear search, as a reader of the rules would write it.
std::vector<IrsColorCount> referenceCensus(const std::vector<Rgb>& px) {
  // The nearest multiple of step, a tie going down.
  auto q = [](int c, int step) {
    const int lo = c / step * step, hi = lo + step;
    return c - lo <= hi - c ? lo : hi;
  };
  std::vector<IrsColorCount> census;
  auto run = [&](int step) {
    census.clear();
    for (const Rgb& c : px) {
      const int r = std::get<0>(c), g = std::get<1>(c), b = std::get<2>(c);
      bool hit = false;
      for (IrsColorCount& e : census) {
        const bool same = step == 0 ? (e.r == r && e.g == g && e.b == b)
                                    : (q(e.r, step) == q(r, step) && q(e.g, step) == q(g, step) && q(e.b, step) == q(b, step));
        if (same) {
          ++e.count;
          hit = true;
          break;
        }
      }
      if (!hit) census.push_back(IrsColorCount{uint8_t(r), uint8_t(g), uint8_t(b), 1});
      if (step == 0 && census.size() > 2000) return false;
    }
    return true;
  };
  if (run(0)) return census;
  for (int step : {20, 10, 5}) {
    run(step);
    if (census.size() >= 256) break;
  }
  return census;
}

bool sameCensus(const std::vector<IrsColorCount>& a, const std::vector<IrsColorCount>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b || a[i].count != b[i].count) return false;
  return true;
}

}  // namespace

TEST(IrsPalette, QuantizeAndRound) {
  struct Case {
    int c, step, q;
  } cases[] = {{10, 20, 0}, {11, 20, 20}, {250, 20, 240}, {251, 20, 260}, {255, 20, 260}, {40, 20, 40},
               {5, 10, 0},  {6, 10, 10},  {2, 5, 0},      {3, 5, 5},      {252, 5, 250},  {253, 5, 255}};
  for (const Case& c : cases) EXPECT_EQ(IrsQuantizeByte(c.c, c.step), c.q) << c.c << " step " << c.step;
  struct Round {
    int c, r;
  } rounds[] = {{0, 0}, {25, 0}, {26, 51}, {50, 51}, {76, 51}, {77, 102}, {229, 204}, {230, 255}, {255, 255}};
  for (const Round& r : rounds) EXPECT_EQ(IrsRoundTo51(r.c), r.r) << r.c;
}

// Few colours (exact), more than 2000 colours that step 20 already cuts into
// 256 cells or more, colours that need step 10, and a tight cluster that
// even step 5 leaves below 256 cells.
TEST(IrsPalette, CensusMatchesLinearSearch) {
  std::mt19937 rng(5);
  std::vector<std::vector<Rgb>> images;
  {
    std::vector<Rgb> few;
    for (int i = 0; i < 600; ++i) few.emplace_back(int(rng() % 7) * 40, int(rng() % 5) * 60, int(rng() % 3));
    images.push_back(few);
  }
  {
    std::vector<Rgb> wide;
    for (int i = 0; i < 3000; ++i) wide.emplace_back(int(rng() % 256), int(rng() % 256), int(rng() % 256));
    images.push_back(wide);
  }
  {
    std::vector<Rgb> mid;  // 2560 colours: 84 cells at step 20, more than 256 at step 10
    for (int i = 0; i < 2560; ++i) mid.emplace_back(i % 256, (i / 256) * 11, 0);
    images.push_back(mid);
  }
  {
    std::vector<Rgb> tight;  // 13^3 colours of 0..12
    for (int i = 0; i < 13 * 13 * 13; ++i) tight.emplace_back(i % 13, i / 13 % 13, i / 169);
    tight.resize(2197);
    tight.push_back(tight.back());
    images.push_back(tight);
  }
  for (int distinct : {2000, 2001}) {  // the exact limit, and one colour past it
    std::vector<Rgb> px;
    for (int i = 0; i < distinct; ++i) px.emplace_back(i % 256, i / 256, 7);
    images.push_back(px);
  }
  {
    std::vector<Rgb> cells;  // 2048 colours in exactly 256 cells of step 20
    for (int k = 0; k < 256; ++k)
      for (int d = 0; d < 8; ++d) cells.emplace_back(20 * (k % 8) + d, 20 * (k / 8 % 8), 20 * (k / 64));
    images.push_back(cells);
  }
  for (std::size_t k = 0; k < images.size(); ++k) {
    const std::vector<Rgb>& px = images[k];
    const std::vector<IrsColorCount> ours = IrsColorCensus(viewOf(px, int(px.size())));
    const std::vector<IrsColorCount> ref = referenceCensus(px);
    EXPECT_TRUE(sameCensus(ours, ref)) << "image " << k << ": " << ours.size() << " vs " << ref.size();
  }
  // Which step won: the tight cluster ends at step 5 with 27 cells.
  EXPECT_EQ(IrsColorCensus(viewOf(images[3], int(images[3].size()))).size(), 27u);
  EXPECT_EQ(IrsColorCensus(viewOf(images[4], int(images[4].size()))).size(), 2000u);
  EXPECT_LT(IrsColorCensus(viewOf(images[5], int(images[5].size()))).size(), 2000u);
  EXPECT_EQ(IrsColorCensus(viewOf(images[6], int(images[6].size()))).size(), 256u);
}

TEST(IrsPalette, SortKeepsEqualCountsInOrder) {
  std::vector<IrsColorCount> c = {{1, 0, 0, 2}, {2, 0, 0, 5}, {3, 0, 0, 2}, {4, 0, 0, 5}, {5, 0, 0, 9}};
  IrsColorCountSort(c);
  std::vector<int> order;
  for (const auto& e : c) order.push_back(e.r);
  EXPECT_EQ(order, (std::vector<int>{5, 2, 4, 1, 3}));
  // Past the short runs a plain sort keeps in order: forty colours, counts
  // 1 to 3 in turn.
  std::vector<IrsColorCount> many;
  for (int i = 0; i < 40; ++i) many.push_back({uint8_t(i), 0, 0, unsigned(1 + i % 3)});
  IrsColorCountSort(many);
  std::vector<int> got, want;
  for (const auto& e : many) got.push_back(e.r);
  for (int count = 3; count >= 1; --count)
    for (int i = 0; i < 40; ++i)
      if (1 + i % 3 == count) want.push_back(i);
  EXPECT_EQ(got, want);
}

// Method 4: a colour within 50 of a more frequent survivor on every channel
// in one direction gives way and is written after the survivors.
TEST(IrsPalette, BoxDistance) {
  struct Case {
    Rgb first, second;
    bool suppressed;
  } cases[] = {
      {{0, 0, 0}, {10, 10, 10}, true},          {{0, 5, 0}, {10, 0, 20}, false},
      {{100, 100, 100}, {150, 150, 150}, true}, {{100, 100, 100}, {151, 150, 150}, false},
      {{100, 100, 100}, {50, 50, 50}, true},    {{100, 100, 100}, {49, 50, 50}, false},
      {{100, 100, 100}, {100, 100, 99}, false}, {{100, 100, 100}, {100, 100, 101}, true},
      {{100, 100, 100}, {100, 99, 99}, false},  {{100, 100, 100}, {99, 99, 99}, true},
  };
  const Rgb far = {250, 0, 120};
  for (const Case& c : cases) {
    const IrsRas v = viewOf(withCounts({{c.first, 5}, {c.second, 3}, {far, 1}}), 9);
    const std::vector<Rgb> all = paletteColours(v.createPalette(4, 256));
    const std::vector<Rgb> expected =
        c.suppressed ? std::vector<Rgb>{c.first, far, c.second} : std::vector<Rgb>{c.first, c.second, far};
    EXPECT_EQ(all, expected);
    const std::vector<Rgb> two = paletteColours(v.createPalette(4, 2));
    EXPECT_EQ(two, (std::vector<Rgb>{expected[0], expected[1]}));
  }
}

TEST(IrsPalette, LabConversion) {
  struct Case {
    int r, g, b;
    double L, a, bb;
  } cases[] = {{255, 255, 255, 100, 0, 0.019},  // the Z white factor leaves b slightly above 0
               {0, 0, 0, 0, 0, 0},
               {255, 0, 0, 53.24, 80.09, 67.20},
               {0, 0, 255, 32.30, 79.19, -100}};
  for (const Case& c : cases) {
    double L, a, b;
    IrsRgbToLab(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), L, a, b);
    EXPECT_NEAR(L, c.L, 0.01);
    EXPECT_NEAR(a, c.a, 0.01);
    EXPECT_NEAR(b, c.bb, 0.01);
  }
}

// Methods 1 and 2: the largest threshold that leaves 2m survivors (at most
// 256); a census as long as m is written as it is.
TEST(IrsPalette, LabDistance) {
  const Rgb black = {0, 0, 0}, grey1 = {1, 1, 1}, grey2 = {2, 2, 2};
  const Rgb red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255};
  const IrsRas v = viewOf(withCounts({{black, 10}, {grey1, 9}, {grey2, 8}, {red, 3}, {green, 2}, {blue, 1}}), 33);
  for (int method : {1, 2}) {
    // m = 2: four survivors wanted; at threshold 80 the greys give way.
    EXPECT_EQ(paletteColours(v.createPalette(method, 2)), (std::vector<Rgb>{black, red}));
    EXPECT_EQ(paletteColours(v.createPalette(method, 4)).size(), 4u);
    // m = 6 = the census length: as counted.
    EXPECT_EQ(paletteColours(v.createPalette(method, 6)), (std::vector<Rgb>{black, grey1, grey2, red, green, blue}));
    // m = 5: ten wanted, never reached: the last pass (threshold 0) keeps all.
    EXPECT_EQ(paletteColours(v.createPalette(method, 5)), (std::vector<Rgb>{black, grey1, grey2, red, green}));
  }
}

TEST(IrsPalette, WebSafe) {
  const IrsRas v = viewOf(withCounts({{{10, 30, 240}, 4}, {{20, 40, 250}, 3}, {{200, 100, 0}, 2}, {{90, 90, 90}, 1}}), 10);
  // 216 or more: the whole cube, red fastest.
  for (unsigned m : {216u, 300u}) {
    const std::vector<Rgb> cube = paletteColours(v.createPalette(8, m));
    ASSERT_EQ(cube.size(), 216u);
    for (int kB = 0, i = 0; kB < 6; ++kB)
      for (int kG = 0; kG < 6; ++kG)
        for (int kR = 0; kR < 6; ++kR, ++i) ASSERT_EQ(cube[i], Rgb(51 * kR, 51 * kG, 51 * kB)) << i;
  }
  // Fewer: the most frequent roundings (the first two colours round alike).
  EXPECT_EQ(paletteColours(v.createPalette(8, 16)), (std::vector<Rgb>{{0, 51, 255}, {204, 102, 0}, {102, 102, 102}}));
  EXPECT_EQ(paletteColours(v.createPalette(8, 2)), (std::vector<Rgb>{{0, 51, 255}, {204, 102, 0}}));
}

TEST(IrsPalette, OtherMethodsAndEmptyViews) {
  const IrsRas v = viewOf({{1, 2, 3}, {4, 5, 6}}, 2);
  for (int method : {0, 3, 5, 16, -1}) EXPECT_TRUE(v.createPalette(method, 256).isEmpty()) << method;
  // A view over no pixels of its buffer: a palette of width 0.
  const IrsRas outside(v, IgcRect(100, 100, 120, 110));
  for (int method : {1, 4, 8}) {
    const IrsRas p = outside.createPalette(method, 16);
    ASSERT_FALSE(p.isEmpty()) << method;
    EXPECT_EQ(p.rect(), IgcRect(0, 0, 0, 1)) << method;
  }
  // m = 0 gives width 0 as well.
  EXPECT_EQ(v.createPalette(4, 0).rect(), IgcRect(0, 0, 0, 1));
}
