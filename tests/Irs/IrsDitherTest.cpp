// Index mappers onto an RGB palette: nearest entry and Floyd-Steinberg
// error diffusion, against references written here from the rules (full
// error planes instead of two rows, the cache as a map of cell centres).

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "Irs/IrsBuf_Standard.h"
#include "Support/IrsConvTestUtil.h"
#include "Support/IrsRaise.h"

using namespace Irs;
using namespace IrsConvTest;

namespace {

using Rgb = std::array<int, 3>;

// Uses the squared distance over three channels, at most 3 * 255 * 255 = 195075 for byte colours,
// so the start value of 1 << 30 loses to the first entry. An empty palette gives -1, which the
// diffusion reference would then use as an index, so palettes passed here need at least one entry.
int nearestOf(const std::vector<Rgb>& pal, Rgb c) {
  int best = -1, bestDist = 1 << 30;
  for (size_t i = 0; i < pal.size() && i < 256; ++i) {
    int d = 0;
    for (int k = 0; k < 3; ++k) d += (c[k] - pal[i][k]) * (c[k] - pal[i][k]);
    // The strict comparison keeps the lowest index when several entries are equally near.
    if (d < bestDist) bestDist = d, best = static_cast<int>(i);
  }
  return best;
}

std::vector<int> referenceNearest(const std::vector<Rgb>& pal, const std::vector<Rgb>& img) {
  std::vector<int> out;
  for (const Rgb& c : img) out.push_back(nearestOf(pal, c));
  return out;
}

// Carried values are held within -4096..4351 unless `unbounded`.
std::vector<int> referenceDiffusion(const std::vector<Rgb>& pal, const std::vector<Rgb>& img, int w, int h,
                                    bool unbounded = false) {
  // Working copy in plain ints, because a pixel plus its carried error may leave 0..255.
  std::vector<std::array<int, 3>> v(img.begin(), img.end());
  // Maps a colour cell to its palette entry; each cell is searched once, on first use.
  std::map<int, int> cells;
  std::vector<int> out(img.size());
  auto add = [&](int x, int y, int ch, int amount) {
    // Shares that fall off the left, right or bottom edge are dropped, not handed to another
    // neighbour. There is no test for a negative y because error only moves along the row or down.
    if (x < 0 || x >= w || y >= h) return;
    int& c = v[static_cast<size_t>(y * w + x)][ch];
    // The bound is applied after each single addition, so once a value reaches it the order of the
    // additions affects the result.
    c = unbounded ? c + amount : std::min(4351, std::max(-4096, c + amount));
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto c = v[static_cast<size_t>(y * w + x)];
      Rgb cl;
      // Only the lookup uses the clamped colour. The error below is taken from the unclamped
      // value, so any overshoot is carried on rather than lost.
      for (int k = 0; k < 3; ++k) cl[k] = std::min(255, std::max(0, c[k]));
      // Five bits per channel select a cell of 8 x 8 x 8 colours: (12,12,12) gives 1024 + 32 + 1 =
      // 1057. The search then uses the cell's centre, not the pixel, so the answer doesn't depend
      // on which colour reached the cell first.
      const int key = (cl[0] >> 3) * 1024 + (cl[1] >> 3) * 32 + (cl[2] >> 3);
      if (!cells.count(key))
        cells[key] = nearestOf(pal, {(cl[0] >> 3) * 8 + 4, (cl[1] >> 3) * 8 + 4, (cl[2] >> 3) * 8 + 4});
      const int e = cells[key];
      out[static_cast<size_t>(y * w + x)] = e;
      for (int k = 0; k < 3; ++k) {
        const int err = c[k] - pal[static_cast<size_t>(e)][k];
        // Integer division truncates toward zero, so positive and negative errors don't split as
        // mirror images. An error of 100 gives 6, 19 and 31, leaving 44; an error of -100 gives
        // -5, -18 and -30, leaving -47.
        const int s1 = (err + 8) / 16, s3 = (3 * err + 8) / 16, s5 = (5 * err + 8) / 16;
        add(x + 1, y + 1, k, s1);
        add(x - 1, y + 1, k, s3);
        add(x, y + 1, k, s5);
        // The right neighbour takes the remainder instead of a rounded 7/16, so the four shares
        // add up to exactly the error.
        add(x + 1, y, k, err - s1 - s3 - s5);
      }
    }
  return out;
}

// A palette is a raster one pixel high with one pixel per entry, so the x position is the index.
// The samples are written in the order given, whatever the type.
IrsRas paletteOf(const std::vector<Rgb>& pal, int type = RGB) {
  std::vector<double> s;
  for (const Rgb& c : pal)
    for (int k = 0; k < 3; ++k) s.push_back(c[k]);
  return rasterOf(type, static_cast<int>(pal.size()), 1, s);
}

// The pixels are listed row by row, and img has to hold w * h of them.
IrsRas imageOf(const std::vector<Rgb>& img, int w, int h) {
  std::vector<double> s;
  for (const Rgb& c : img)
    for (int k = 0; k < 3; ++k) s.push_back(c[k]);
  return rasterOf(RGB, w, h, s);
}

std::vector<int> indicesOf(const IrsRasConst& v) {
  std::vector<int> out;
  for (double d : samplesOf(v)) out.push_back(static_cast<int>(d));
  return out;
}

// With the small palettes used in most tests, the default fill of 77 is no valid index, so a pixel
// the mapper failed to write stands out.
IrsRas indexRaster(int w, int h, int fill = 77) {
  IrsRas v = IrsCreateRasStandard(IrsRasSpec(Index, IgcRect(0, 0, w, h)));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) putRaw(v, x, y, 0, fill);
  return v;
}

}  // namespace

TEST(IrsDitherTest, BothMappersMatchTheReferenceBitForBit) {
  // The fixed seed makes each round repeatable, so a reported round number is enough to reproduce
  // a failure.
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 20; ++round) {
    // The sizes cycle at different rates, which brings in edge shapes: round 0 is a single pixel
    // with a single entry, round 6 is one row of seven and round 9 is one column of four.
    const int w = 1 + round % 9, h = 1 + (round * 7) % 6, n = 1 + round % 7;
    std::vector<Rgb> pal(static_cast<size_t>(n)), img(static_cast<size_t>(w * h));
    for (Rgb& c : pal) c = {byte(rng), byte(rng), byte(rng)};
    for (Rgb& c : img) c = {byte(rng), byte(rng), byte(rng)};
    IrsRas dst = indexRaster(w, h);
    dst.ditherErrorPropIndex(paletteOf(pal), imageOf(img, w, h), IrsRasConst());
    ASSERT_EQ(indicesOf(dst), referenceDiffusion(pal, img, w, h)) << "round " << round;
    // The same destination is used again, so this call must overwrite every index left by the
    // diffusion.
    dst.ditherNearestIndex(paletteOf(pal), imageOf(img, w, h), IrsRasConst());
    ASSERT_EQ(indicesOf(dst), referenceNearest(pal, img)) << "round " << round;
  }
}

TEST(IrsDitherTest, NearestMapperKeepsAnswersPerColourWithoutMixingColours) {
  // 96 x 96 pixels: many more colours than the mapper keeps answers for,
  // each colour several times, in an order that makes colours share slots.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<Rgb> pal(200), colours(5000), img;
  for (Rgb& c : pal) c = {byte(rng), byte(rng), byte(rng)};
  for (Rgb& c : colours) c = {byte(rng), byte(rng), byte(rng)};
  std::uniform_int_distribution<int> pick(0, 4999);
  for (int i = 0; i < 96 * 96; ++i) img.push_back(colours[static_cast<size_t>(pick(rng))]);
  IrsRas dst = indexRaster(96, 96);
  dst.ditherNearestIndex(paletteOf(pal), imageOf(img, 96, 96), IrsRasConst());
  // The reference searches the palette afresh for each pixel, so an answer remembered for one
  // colour but given to another shows up as a difference.
  EXPECT_EQ(indicesOf(dst), referenceNearest(pal, img));
}

TEST(IrsDitherTest, TiesGoToTheLowestEntry) {
  const std::vector<Rgb> pal = {{0, 0, 0}, {200, 200, 200}, {100, 100, 100}, {100, 100, 100}};
  const std::vector<Rgb> pal2 = {{4, 4, 4}, {4, 4, 4}};
  IrsRas dst = indexRaster(1, 1);
  // Grey 100 is equally far from 0 and 200, 30000 in squared distance, so entry 0 wins.
  dst.ditherNearestIndex(paletteOf({{0, 0, 0}, {200, 200, 200}}), imageOf({{100, 100, 100}}, 1, 1), IrsRasConst());
  EXPECT_EQ(indicesOf(dst), std::vector<int>{0});
  // The colour is at squared distance 2 from both entries 2 and 3, which are identical; the lower
  // one is expected.
  dst.ditherNearestIndex(paletteOf(pal), imageOf({{101, 100, 99}}, 1, 1), IrsRasConst());
  EXPECT_EQ(indicesOf(dst), std::vector<int>{2});
  // The cell of 4 spans 0..7 and its centre is 4, so both entries match exactly and the tie rule
  // is tested in the cell lookup too.
  dst.ditherErrorPropIndex(paletteOf(pal2), imageOf({{4, 4, 4}}, 1, 1), IrsRasConst());
  EXPECT_EQ(indicesOf(dst), std::vector<int>{0});
}

TEST(IrsDitherTest, FlatColoursAndCellCentres) {
  // The colour is an entry and the entry nearest its cell's centre: no error.
  const std::vector<Rgb> flat(24, Rgb{12, 12, 12});
  IrsRas dst = indexRaster(6, 4);
  dst.ditherErrorPropIndex(paletteOf({{200, 0, 0}, {12, 12, 12}}), imageOf(flat, 6, 4), IrsRasConst());
  EXPECT_EQ(indicesOf(dst), std::vector<int>(24, 1));
  // Another entry is nearer the centre (12,12,12) than the colour's own
  // entry (8,8,8): it comes first, and its error moves later pixels.
  const std::vector<Rgb> pal = {{8, 8, 8}, {12, 12, 12}};
  const std::vector<Rgb> img(24, Rgb{8, 8, 8});
  // Pixel 0 has value 8, cell centre 12, and takes entry 1 with error -4. The three downward
  // shares round to 0, so all of -4 goes right. The next value is 4, whose cell centre is also 4,
  // so it takes entry 0, again with error -4. Each row therefore reads 1, 0, 0, 0, 0, 0.
  dst.ditherErrorPropIndex(paletteOf(pal), imageOf(img, 6, 4), IrsRasConst());
  const std::vector<int> got = indicesOf(dst);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got, referenceDiffusion(pal, img, 6, 4));
  // The nearest mapper looks at the exact colour.
  dst.ditherNearestIndex(paletteOf(pal), imageOf(img, 6, 4), IrsRasConst());
  EXPECT_EQ(indicesOf(dst), std::vector<int>(24, 0));
}

TEST(IrsDitherTest, OneRowDiffusesAlongTheRowOnly) {
  const std::vector<Rgb> pal = {{0, 0, 0}, {255, 255, 255}};
  std::vector<Rgb> img(16, Rgb{100, 100, 100});
  IrsRas dst = indexRaster(16, 1);
  // With no row below, three of the four shares are dropped. The first pixel takes black with
  // error 100 and passes on 44; the second is then 144 and takes white with error -111, which
  // passes on -51, so the third is 49 and takes black.
  dst.ditherErrorPropIndex(paletteOf(pal), imageOf(img, 16, 1), IrsRasConst());
  EXPECT_EQ(indicesOf(dst), referenceDiffusion(pal, img, 16, 1));
}

// A palette that cannot reach black leaves the same error at every pixel of
// a black area, and the carried values grow with the area; they are held
// within -4096..4351 (so sums cannot overflow on any raster), which shows
// where the area ends and white comes back.
TEST(IrsDitherTest, CarriedValuesAreHeldWithinTheirRange) {
  // The nearest entry to black is 128, so each black pixel passes on an error of -128 or lower,
  // and the debt builds up row after row until it reaches the lower bound.
  const std::vector<Rgb> pal = {{128, 128, 128}, {255, 255, 255}};
  constexpr int n = 48;
  std::vector<Rgb> img;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) img.push_back(y < n / 2 ? Rgb{0, 0, 0} : Rgb{255, 255, 255});
  const std::vector<int> held = referenceDiffusion(pal, img, n, n);
  // Without this check the test could pass on an image too small to reach the bounds, where held
  // and unbounded values give the same indices.
  ASSERT_NE(held, referenceDiffusion(pal, img, n, n, true)) << "the fixture must reach the bounds";
  IrsRas dst = indexRaster(n, n);
  dst.ditherErrorPropIndex(paletteOf(pal), imageOf(img, n, n), IrsRasConst());
  EXPECT_EQ(indicesOf(dst), held);
}

TEST(IrsDitherTest, GreyDithersToItsMean) {
  const std::vector<Rgb> pal = {{0, 0, 0}, {255, 255, 255}};
  std::vector<Rgb> img(64 * 64, Rgb{100, 100, 100});
  IrsRas dst = indexRaster(64, 64);
  dst.ditherErrorPropIndex(paletteOf(pal), imageOf(img, 64, 64), IrsRasConst());
  double sum = 0;
  // Entry 1 is white, so 255 * i is the mapped grey level. A mean of 100 needs about 39 percent
  // white pixels, and the tolerance of 1 allows roughly 16 pixels of the 4096 either way.
  for (int i : indicesOf(dst)) sum += 255 * i;
  EXPECT_NEAR(sum / (64 * 64), 100, 1);
}

TEST(IrsDitherTest, IndexedSourceIsMappedThroughItsColormap) {
  IrsRas cmap = rasterOf(RGB, 3, 1, {255, 0, 0, 0, 0, 255, 0, 255, 0});
  IrsRas src = IrsCreateRasStandard(IrsRasSpec(Index, IgcRect(0, 0, 4, 1)));
  src.buf()->changeColormap(cmap.buf());
  // The colormap holds red, blue and green, while the palette has green at 0, blue at 1 and red at
  // 2. Index 0 therefore becomes red and then 2, index 1 becomes blue and then 1, and index 2
  // becomes green and then 0.
  const int idx[] = {0, 1, 2, 200};
  for (int x = 0; x < 4; ++x) putRaw(src, x, 0, 0, idx[x]);
  const std::vector<Rgb> pal = {{0, 255, 0}, {0, 0, 255}, {255, 0, 0}, {0, 0, 0}};
  IrsRas dst = indexRaster(4, 1);
  dst.ditherNearestIndex(paletteOf(pal), src, IrsRasConst(cmap));
  // Index 200 lies past the colormap: its last entry.
  EXPECT_EQ(indicesOf(dst), (std::vector<int>{2, 1, 0, 0}));
  // Diffusion gives the same answer because each colour is matched exactly by the entry nearest
  // its cell centre, so no error is carried.
  dst.ditherErrorPropIndex(paletteOf(pal), src, IrsRasConst(cmap));
  EXPECT_EQ(indicesOf(dst), (std::vector<int>{2, 1, 0, 0}));
  // The colormap view counts, not its buffer: entry 2 (green) lies past a
  // view of two entries, so index 2 takes entry 1 (blue) too.
  const IrsRasConst firstTwo(cmap, IgcRect(0, 0, 2, 1));
  dst.ditherNearestIndex(paletteOf(pal), src, firstTwo);
  EXPECT_EQ(indicesOf(dst), (std::vector<int>{2, 1, 1, 1}));
  dst.ditherErrorPropIndex(paletteOf(pal), src, firstTwo);
  EXPECT_EQ(indicesOf(dst), (std::vector<int>{2, 1, 1, 1}));
}

// Each case has one unsuitable operand and otherwise usable ones, so a refusal can be traced to
// that operand. Both mappers must raise before they touch the destination.
TEST(IrsDitherTest, RefusedOperandsWriteNothing) {
  IrsRas img = imageOf({{1, 2, 3}, {4, 5, 6}}, 2, 1);
  IrsRas wide = rasterOf(RGB16, 2, 1, {0, 0, 0, 65535, 65535, 65535});
  IrsRas bgr = paletteOf({{0, 0, 0}, {255, 255, 255}}, BGR);
  IrsRas empty = IrsCreateRasRaster(IrsRasSpec(RGB, IgcRect(0, 0, 0, 1)));
  IrsRas good = paletteOf({{0, 0, 0}});
  IrsRas index16 = IrsCreateRasStandard(IrsRasSpec(Index16, IgcRect(0, 0, 2, 1)));
  // Colours of fewer than three samples: a grey source, an indexed source
  // over a grey colormap.
  IrsRas grey = rasterOf(BW, 2, 1, {10, 250});
  IrsRas greyMap = rasterOf(BW, 2, 1, {0, 255});
  IrsRas overGrey = IrsCreateRasStandard(IrsRasSpec(Index, IgcRect(0, 0, 2, 1)));
  overGrey.buf()->changeColormap(greyMap.buf());
  struct Case {
    const char* what;
    IrsRas* dst;
    IrsRasConst palette, src, colormap;
  };
  IrsRas dst = indexRaster(2, 1);
  Case cases[] = {{"16-bit palette", &dst, wide, img, {}},
                  {"BGR palette", &dst, bgr, img, {}},
                  {"empty palette", &dst, empty, img, {}},
                  {"16-bit source", &dst, good, wide, {}},
                  {"16-bit destination", &index16, good, img, {}},
                  {"one-sample source", &dst, good, grey, {}},
                  {"one-sample colormap", &dst, good, overGrey, greyMap}};
  for (const Case& c : cases) {
    for (int mode : {1, 2}) {
      // Taken anew for each call, because most cases share one destination.
      const std::vector<double> before = samplesOf(*c.dst);
      const IrsRaised r = IrsCatchRaise([&] {
        if (mode == 1)
          c.dst->ditherNearestIndex(c.palette, c.src, c.colormap);
        else
          c.dst->ditherErrorPropIndex(c.palette, c.src, c.colormap);
      });
      EXPECT_TRUE(r.unsupported) << c.what;
      EXPECT_EQ(r.description, IrsUnsupportedText(mode == 1 ? "index nearest dither" : "index error-prop dither"))
          << c.what;
      EXPECT_EQ(samplesOf(*c.dst), before) << c.what;
    }
  }
  // The unary plus turns each lambda into a plain function pointer; without it the two closures
  // would have different types and the list could not be deduced.
  for (auto f : {+[](IrsRas&d, const IrsRasConst&s) { d.ditherQuantize(s); },
                 +[](IrsRas&d, const IrsRasConst&s) { d.ditherQuantizeIndexed(s, s); }})
    EXPECT_EQ(IrsCatchRaise([&] { f(dst, img); }).description, IrsUnsupportedText("quantization error-prop dither"));
}

// Indices are one byte: a palette wider than 256 is searched over its
// first 256 entries.
TEST(IrsDitherTest, OnlyTheFirst256EntriesAreSearched) {
  std::vector<Rgb> pal(300, Rgb{0, 0, 0});
  // The exact match lies past the searched range, so the next best, entry 3, is expected.
  // Searching the whole palette and storing 280 in one byte would give 24 instead.
  pal[280] = {250, 250, 250};
  pal[3] = {200, 200, 200};
  IrsRas dst = indexRaster(1, 1);
  dst.ditherNearestIndex(paletteOf(pal), imageOf({{250, 250, 250}}, 1, 1), IrsRasConst());
  EXPECT_EQ(indicesOf(dst), std::vector<int>{3});
  dst.ditherErrorPropIndex(paletteOf(pal), imageOf({{250, 250, 250}}, 1, 1), IrsRasConst());
  EXPECT_EQ(indicesOf(dst), std::vector<int>{3});
}
