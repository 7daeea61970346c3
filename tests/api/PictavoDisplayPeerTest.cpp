// The display through the exports, against what peers read from the same
// TIFF files (made here by convert-im6.q16, tiffcp and vips): the pixels at
// the file's own resolution exactly, the zoom levels within 1 of a 2:1 mean
// reduction of the full image, a pyramid's own levels exactly, clones,
// pixel reads, and the image's pixels in its own type.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "api/Pictavo.h"
#include "api/TwClientView.h"
#include "api/Support/PictavoPeerPixels.h"
#include "TestFiles.h"
#include "TestPnm.h"

using PictavoTest::runCommand;

namespace {

// At 320 x 200 both sides halve evenly three times, to 160 x 100, 80 x 50 and 40 x 25, so the zoom
// levels 1/2, 1/4 and 1/8 have no odd row or column to round.
constexpr int kW = 320, kH = 200;

using pictavopeer::Bytes;

// What one GetImageData call gave. The numbers start at -1, so a value that the call leaves
// unwritten cannot pass for a real 0.
struct Display {
  int32_t w = -1, h = -1, bits = -1, size = -1;
  Bytes px;
};

// Copies the pixels out of the view, so that a Display can still be compared after the view's own
// display has been freed, cloned or rendered again. A null pointer or a size of 0 leaves px empty.
Display read(TwClientView* view) {
  Display d;
  const uint8_t* p = GetImageData(&d.w, &d.h, &d.bits, &d.size, &view);
  if (p && d.size > 0) d.px.assign(p, p + d.size);
  return d;
}

using pictavopeer::halve;
using pictavopeer::maxDiff;

// Each test gets its own temporary folder with a freshly made plain.tif, while the engine is
// started once for the whole suite. The tests open a view on a file, change it through the
// exports, and compare read() with peer(), which has ImageMagick decode the same file.
class PictavoDisplayPeer : public testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
  static void TearDownTestSuite() { DeInit(); }

  void SetUp() override {
    Bytes px(size_t(kW) * kH * 3);
    uint32_t seed = 99;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          // The product wraps modulo 2^32, which gives the same noise on each run. Bits 25 to 30
          // add 0 to 63 on top of the gradient: the first seed becomes 1873839200, its noise is
          // 55, and with a gradient of 0 the first sample is 55.
          seed = seed * 1103515245u + 12345u;
          px[(size_t(y) * kW + x) * 3 + c] = uint8_t(((x * (c + 2) + y * (4 - c)) & 0xFF) ^ ((seed >> 25) & 0x3F));
        }
    PictavoTest::writePnm(file("src.ppm"), px.data(), kW, kH, 3);
    // The density makes 96 the resolution that means zoom 1 for this file, so the tests ask for 48
    // to get zoom 1/2 and 24 to get 1/4.
    sh("convert-im6.q16 '" + file("src.ppm") + "' -compress none -units PixelsPerInch -density 96 '" +
       file("plain.tif") + "'");
  }
  void TearDown() override {
    // A test that leaves an exception queued fails here even if its own checks passed. The queue
    // is cleared afterwards so that the failure does not carry over into the next test.
    EXPECT_TRUE(IgcExceptionQueueEmpty());
    IgcClearExceptionQueue();
  }

  std::string file(const std::string& name) { return dir_.file(name); }
  // EXPECT is used because an ASSERT can only stand in a function that returns void. A failed
  // command is therefore reported and the test goes on.
  std::string sh(const std::string& cmd) {
    std::string out;
    EXPECT_EQ(runCommand(cmd, &out), 0) << cmd << "\n" << out;
    return out;
  }
  // What ImageMagick decodes from the file, as "BGR" bytes.
  Bytes peer(const std::string& path, const std::string& map = "bgr") {
    const std::string out = file("peer.raw");
    // "[0]" takes the first page only, which matters for a pyramid, whose smaller levels are
    // further pages. "-depth 8" brings 16-bit files down to the display's 8 bits. Each call
    // overwrites peer.raw, so the bytes are returned as a copy.
    sh("convert-im6.q16 '" + path + "[0]' -depth 8 "+ map + ":'" + out + "'");
    const std::string s = PictavoTest::readFile(out);
    return Bytes(s.begin(), s.end());
  }
  // The default of -1 opens at the file's own resolution. The view belongs to the caller, who must
  // pass it to DeleteView; after a failed open the result may be null, so tests check it before
  // use.
  TwClientView* open(const std::string& path, double r = -1) {
    TwClientView* v = nullptr;
    EXPECT_EQ(CreateView(path.c_str(), r, &v), TW_OK) << path;
    return v;
  }

  PictavoTest::TempDir dir_;
};

}  // namespace

TEST_F(PictavoDisplayPeer, TheDisplayIsWhatThePeerDecodes) {
  const std::string plain = file("plain.tif");
  // The command lacks its output path, which the loop appends. It is empty for plain.tif, which
  // SetUp has already made.
  struct Case {
    std::string name, make;
  } cases[] = {
      {"plain.tif", ""},
      {"lzw.tif", "tiffcp -c lzw -r 7 '" + plain + "'"},
      {"deflate.tif", "tiffcp -c zip -r 16 '" + plain + "'"},
      {"packbits.tif", "tiffcp -c packbits '" + plain + "'"},
      {"tiled.tif", "tiffcp -c none -t -w 64 -l 64 '" + plain + "'"},
      {"pyramid.tif", "vips tiffsave '" + plain + "' --tile --tile-width 64 --tile-height 64 --pyramid"},
      {"rgb16.tif", "convert-im6.q16 '" + plain + "' -depth 16"},
      {"gray.tif", "convert-im6.q16 '" + plain + "' -colorspace Gray -depth 8"},
  };
  for (const Case& c : cases) {
    const std::string path = file(c.name);
    if (!c.make.empty()) sh(c.make + " '" + path + "'");
    TwClientView* v = open(path);
    ASSERT_TRUE(v);
    const Display d = read(v);
    EXPECT_EQ(d.w, kW) << c.name;
    EXPECT_EQ(d.h, kH) << c.name;
    EXPECT_EQ(d.size, kW * kH * 3) << c.name;
    // The depth reported is that of the source, 16 for rgb16.tif, although the display has one
    // byte a sample: the size checked above is 320 * 200 * 3 = 192000 bytes for the 16-bit and the
    // gray file too.
    EXPECT_EQ(d.bits, c.name == "rgb16.tif" ? 16 : 8) << c.name;
    EXPECT_TRUE(d.px == peer(path)) << c.name << " differs by up to " << maxDiff(d.px, peer(path));
    DeleteView(&v);
  }
}

TEST_F(PictavoDisplayPeer, ZoomLevelsAreTwoToOneReductions) {
  const Bytes full = peer(file("plain.tif"));
  TwClientView* v = open(file("plain.tif"));
  ASSERT_TRUE(v);
  // Zoom 1 comes last, so that it is reached from a reduced display and must bring back the full
  // pixels instead of enlarging the small ones.
  for (int n : {1, 2, 3, 0}) {
    EXPECT_EQ(ApplyZoom(v, 96.0 / (1 << n)), 0);
    int w = kW, h = kH;
    // halve also brings w and h down to the size of the level, so it has to run before they are
    // compared: for n = 2 they go from 320 x 200 to 80 x 50.
    const Bytes want = halve(full, w, h, n);
    const Display d = read(v);
    EXPECT_EQ(d.w, w) << n;
    EXPECT_EQ(d.h, h) << n;
    // Full size involves no averaging and must match byte for byte. A reduced level may differ by
    // 1, which leaves room for another rounding of the means.
    if (n == 0)
      EXPECT_TRUE(d.px == full) << "zoom 1 again is exact";
    else
      EXPECT_LE(maxDiff(d.px, want), 1) << "zoom 1/" << (1 << n);
  }
  DeleteView(&v);
}

TEST_F(PictavoDisplayPeer, ZoomEdgeCases) {
  TwClientView* v = open(file("plain.tif"));
  ASSERT_TRUE(v);
  // 500 / 96 is about 5.2, but the display stays at the image's 320 columns and is not enlarged.
  ApplyZoom(v, 500);  // above the file's resolution
  EXPECT_EQ(read(v).w, kW);
  // 32 / 96 lies between the levels 1/4 and 1/2 and goes up to the larger one, so the display is
  // 160 wide.
  ApplyZoom(v, 32);  // a third: zoom 1/2
  EXPECT_EQ(read(v).w, kW / 2);
  // A resolution of 0 gives an empty display, not an error, and the view stays usable: the next
  // ApplyZoom brings all pixels back.
  ApplyZoom(v, 0);
  const Display d = read(v);
  EXPECT_EQ(d.w, 0);
  EXPECT_EQ(d.h, 0);
  EXPECT_EQ(d.size, 0);
  ApplyZoom(v, 96);
  EXPECT_EQ(read(v).px, peer(file("plain.tif")));
  DeleteView(&v);
}

TEST_F(PictavoDisplayPeer, APyramidRendersFromItsOwnLevels) {
  const std::string pyr = file("pyr.tif");
  sh("vips tiffsave '" + file("plain.tif") + "' '" + pyr + "' --tile --tile-width 64 --tile-height 64 --pyramid");
  TwClientView* v = open(pyr);
  ASSERT_TRUE(v);
  for (int n : {1, 2}) {
    // The number after the comma selects a directory of the TIFF file: 1 is the 160 x 100 level
    // and 2 the 80 x 50 one. The copy holds that level alone, so peer() can read it as a first
    // page.
    sh("tiffcp -c none '" + pyr + "," + std::to_string(n) + "' '" + file("level.tif") + "'");
    ApplyZoom(v, 96.0 / (1 << n));
    // No tolerance here, unlike for the levels reduced from a plain file: the pixels must be those
    // stored in the pyramid.
    EXPECT_TRUE(read(v).px == peer(file("level.tif"))) << "level " << n;
  }
  DeleteView(&v);
}

TEST_F(PictavoDisplayPeer, FreeRasterDataUntilTheNextDelivery) {
  TwClientView* v = open(file("plain.tif"));
  ASSERT_TRUE(v);
  EXPECT_EQ(read(v).size, kW * kH * 3);
  FreeRasterData(v);
  // Freeing twice must be harmless, and so must the null view further down.
  FreeRasterData(v);
  // Reading does not render. The display stays empty until an ApplyZoom, which renders again even
  // at the zoom the view already has.
  EXPECT_EQ(read(v).size, 0);
  ApplyZoom(v, 96);  // renders again
  EXPECT_TRUE(read(v).px == peer(file("plain.tif")));
  FreeRasterData(nullptr);
  DeleteView(&v);
}

TEST_F(PictavoDisplayPeer, AClonesStartsAtTheSourcesStateAndGoesItsOwnWay) {
  TwClientView* v = open(file("plain.tif"));
  ASSERT_TRUE(v);
  // Two halvings take the image to 80 x 50 and the undo of one brings it back to 160 x 100. The
  // source then has one step to undo and one to redo, which lets the clone's history be told apart
  // from its source's.
  SetImageScale(v, 0.5, 0.5, -1);
  SetImageScale(v, 0.5, 0.5, -1);
  Clear(v, 1);
  ApplyZoom(v, 96);  // the display follows the image's new size
  const Display before = read(v);
  EXPECT_EQ(before.w, kW / 2);
  TwClientView* c = nullptr;
  // Cloning frees the source's display, so `before` had to be read ahead of this call.
  CreateViewClone(v, &c);
  ASSERT_TRUE(c);
  EXPECT_EQ(read(v).size, 0) << "the source's display was freed";
  EXPECT_EQ(UndoLength(c), 1);
  Redo(c, 1);
  EXPECT_EQ(UndoLength(c), 1) << "the clone has no redo history";
  const Display cloned = read(c);
  EXPECT_TRUE(cloned.px == before.px);
  // The clone goes on from the source's 160 columns to 80, while the source must still show 160.
  SetImageScale(c, 0.5, 0.5, -1);
  ApplyZoom(c, 96);
  EXPECT_EQ(read(c).w, kW / 4);
  ApplyZoom(v, 96);
  EXPECT_TRUE(read(v).px == before.px) << "the source is untouched";
  // The original size is that of the file and does not follow the scaling.
  EXPECT_EQ(GetOriginalWidthHeight(c).width, kW);
  CreateViewClone(nullptr, &c);
  CreateViewClone(v, nullptr);
  DeleteView(&c);
  DeleteView(&v);
}

TEST_F(PictavoDisplayPeer, CurrentRasterDataIsTheImageInItsOwnType) {
  // Wider than one tile, so that several rasters supply it.
  sh("convert-im6.q16 -size 1100x30 plasma:fractal -seed 3 -depth 8 '" + file("wide.tif") + "'");
  sh("convert-im6.q16 '" + file("plain.tif") + "' -depth 16 '" + file("p16.tif") + "'");
  struct Case {
    std::string name, map;
    int bytes;
  } cases[] = {{"wide.tif", "bgr", 1100 * 30 * 3}, {"plain.tif", "bgr", kW * kH * 3}};
  for (const Case& c : cases) {
    TwClientView* v = open(file(c.name));
    ASSERT_TRUE(v);
    // The TIFF file class reads 8-bit RGB files as "BGR".
    ASSERT_STREQ(v->rec().image->headProps()->pixelType().name(), "BGR");
    // GetCurrentRasterData is given no buffer size, so the caller must provide enough room. The 16
    // spare bytes hold 0xEE, and the first of them shows whether the call wrote past the image.
    Bytes got(size_t(c.bytes) + 16, 0xEE);
    GetCurrentRasterData(v, got.data());
    EXPECT_EQ(got[size_t(c.bytes)], 0xEE) << "nothing past the image";
    got.resize(size_t(c.bytes));
    const Bytes want = peer(file(c.name), c.map);
    // The index of the first difference says more than a plain comparison of the buffers: divided
    // by 3 it gives the pixel. It reaches got.size() when all bytes match.
    size_t first = 0;
    while (first < got.size() && got[first] == want[first]) ++first;
    EXPECT_EQ(first, got.size()) << c.name << ": first difference at byte " << first;
    // A null buffer must be accepted without harm.
    GetCurrentRasterData(v, nullptr);
    DeleteView(&v);
  }
  // Packed pixels, rows not ending on a byte: one byte a pixel, its sample
  // (0 for black in "BW1"), where the display shows it.
  constexpr int bw = 37, bh = 20;
  // About three pixels in five are white: (0, 0) gives 0 and is black, (1, 0) gives 7 % 5 = 2 and
  // is white. Rows of 37 pixels fill four bytes and five bits when packed.
  const auto white = [](int x, int y) { return (x * 7 + y * 3) % 5 >= 2; };
  Bytes gray(size_t(bw) * bh);
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) gray[size_t(y) * bw + x] = white(x, y) ? 255 : 0;
  PictavoTest::writePnm(file("bw.pgm"), gray, bw, bh, 1);
  sh("convert-im6.q16 '" + file("bw.pgm") + "' -type Grayscale -depth 8 '" + file("bw.tif") + "'");
  TwClientView* one = open(file("bw.tif"));
  // The file is opened as 8-bit gray and turned into packed pixels here; the next line makes sure
  // that type 4 gave "BW1".
  ChangePixelType(one, 4);
  ASSERT_STREQ(one->rec().image->headProps()->pixelType().name(), "BW1");
  Bytes bits(size_t(bw) * bh + 16, 0xEE);
  GetCurrentRasterData(one, bits.data());
  EXPECT_EQ(bits[size_t(bw) * bh], 0xEE) << "nothing past the image";
  // The display must be at full size for sample and pixel to share an index, which the size check
  // below confirms.
  ApplyZoom(one, 72);
  const Display shown = read(one);
  ASSERT_EQ(shown.px.size(), size_t(bw) * bh * 3);
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) {
      const size_t at = size_t(y) * bw + x;
      ASSERT_EQ(int(bits[at]), white(x, y) ? 1 : 0) << x << "," << y;
      ASSERT_EQ(int(shown.px[at * 3]), white(x, y) ? 255 : 0) << x << "," << y;
    }
  DeleteView(&one);
  TwClientView* v = open(file("p16.tif"));
  const std::string type = v->rec().image->headProps()->pixelType().name();
  // The call writes two bytes a sample for a 16-bit image, so the buffer is counted in uint16_t
  // elements.
  std::vector<uint16_t> wide(size_t(kW) * kH * 3);
  GetCurrentRasterData(v, wide.data());
  // The peer's channel order follows the type the engine chose for the file, since samples are
  // compared index by index.
  const Bytes eight = peer(file("plain.tif"), type == "RGB16" ? "rgb" : "bgr");
  int worst = 0;
  // The high byte of a 16-bit sample is its 8-bit value: 200 is widened to 200 * 257 = 51400, and
  // 51400 >> 8 is 200 again.
  for (size_t i = 0; i < wide.size(); ++i) worst = std::max(worst, std::abs(int(wide[i] >> 8) - int(eight[i])));
  EXPECT_LE(worst, 1) << type;
  DeleteView(&v);
}

TEST_F(PictavoDisplayPeer, PixelReads) {
  sh("convert-im6.q16 -size 16x16 xc:white '" + file("white.tif") + "'");
  // "-fx 1" sets each of the four inks to its maximum, which must read as 100 for each ink and as
  // 0, 0, 0 in RGB.
  sh("convert-im6.q16 -size 16x16 xc:white -colorspace CMYK -fx 1 '" + file("black.tif") + "'");
  struct Case {
    std::string name;
    int rgb[3], cmyk[4];
  } cases[] = {{"white.tif", {255, 255, 255}, {0, 0, 0, 0}}, {"black.tif", {0, 0, 0}, {100, 100, 100, 100}}};
  for (const Case& c : cases) {
    TwClientView* v = open(file(c.name));
    ASSERT_TRUE(v);
    // The outputs start at -1, outside both the 0 to 255 of RGB and the 0 to 100 of CMYK, so an
    // output left unwritten fails the checks.
    int32_t rgb[3] = {-1, -1, -1}, cmyk[4] = {-1, -1, -1, -1};
    ASSERT_EQ(GetCMYKImagePixel(v, 3, 4, rgb, cmyk, 0, 0, 1), 1) << c.name;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rgb[i], c.rgb[i]) << c.name;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cmyk[i], c.cmyk[i]) << c.name;
    DeleteView(&v);
  }
  // The pattern at the display's zoom: the point is scaled into the level.
  TwClientView* v = open(file("plain.tif"));
  // Pixel reads give red first, unlike the display's BGR bytes, so the peer is asked for RGB.
  const Bytes full = peer(file("plain.tif"), "rgb");
  int32_t rgb[3], cmyk[4];
  // Points in every tile of the 128-pixel grid, at its edges too.
  const IgcXY points[] = {{7, 5}, {0, 0}, {127, 127}, {128, 0}, {0, 128}, {200, 130}, {kW - 1, kH - 1}, {255, 199}};
  for (IgcXY q : points) {
    ASSERT_EQ(GetCMYKImagePixel(v, q.x, q.y, rgb, cmyk, 0, 0, 0), 1) << q.x << "," << q.y;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rgb[i], full[(q.y * kW + q.x) * 3 + i]) << q.x << "," << q.y;
  }
  ApplyZoom(v, 48);
  int w = kW, h = kH;
  const Bytes half = halve(full, w, h, 1);
  // With a last argument of 0 the point is still given in full-size pixels: (100, 60) is looked up
  // at (50, 30) of the 160 x 100 level. The second point, (318, 198), falls on the last pixel of
  // that level.
  for (IgcXY q : {IgcXY(100, 60), IgcXY(2 * (w - 1), 2 * (h - 1)), IgcXY(260, 10)}) {
    ASSERT_EQ(GetCMYKImagePixel(v, q.x, q.y, rgb, cmyk, 0, 0, 0), 1) << q.x << "," << q.y;
    for (int i = 0; i < 3; ++i) EXPECT_LE(std::abs(rgb[i] - half[(q.y / 2 * w + q.x / 2) * 3 + i]), 1) << q.x;
  }
  // A tiled file (64 x 16 tiles): points on both sides of tile edges.
  {
    constexpr int ww = 1000, wh = 40;
    Bytes px(size_t(ww) * wh * 3);
    // i * 7 alone repeats every 256 bytes, so i >> 9 is mixed in to make distant places differ; a
    // read from the wrong tile is then likely to show.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 7) ^ (i >> 9));
    PictavoTest::writePnm(file("wide.ppm"), px.data(), ww, wh, 3);
    sh("convert-im6.q16 '" + file("wide.ppm") + "' -compress none '" + file("wide.tif") + "'");
    sh("tiffcp -t -w 64 -l 16 '" + file("wide.tif") + "' '" + file("tiled.tif") + "'");
    TwClientView* wv = open(file("tiled.tif"));
    ASSERT_TRUE(wv);
    // (63, 15) is the last pixel of the first tile and (64, 16) the first of its diagonal
    // neighbour. The tiles cover 1024 x 48 pixels, so (999, 39) lies in one that the image only
    // partly fills.
    for (IgcXY q : {IgcXY(63, 15), IgcXY(64, 16), IgcXY(ww - 1, wh - 1), IgcXY(5, 39), IgcXY(700, 20)}) {
      ASSERT_EQ(GetCMYKImagePixel(wv, q.x, q.y, rgb, cmyk, 0, 0, 1), 1) << q.x << "," << q.y;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(rgb[i], px[(size_t(q.y) * ww + q.x) * 3 + i]) << q.x << "," << q.y;
    }
    DeleteView(&wv);
  }
  // Outside the image, or without outputs, nothing is read or written.
  int32_t keep[3] = {-7, -7, -7};
  // kW and kH are the first coordinates past the edges. With 1 << 30, a row times its length no
  // longer fits in 32 bits, so the range must be checked before an offset is computed.
  struct Outside {
    int x, y;
    uint8_t full;
  } outside[] = {{-1, 0, 1}, {0, -1, 1}, {kW, 0, 1}, {0, kH, 1}, {kW + 1, 10, 0}, {1 << 30, 1 << 30, 1}};
  for (const Outside& o : outside) {
    EXPECT_EQ(GetCMYKImagePixel(v, o.x, o.y, keep, cmyk, 0, 0, o.full), 0) << o.x << "," << o.y;
    EXPECT_EQ(keep[0], -7);
  }
  // Both outputs are required: if either is null the call returns 0, as it does for a null view.
  EXPECT_EQ(GetCMYKImagePixel(v, 1, 1, nullptr, cmyk, 0, 0, 1), 0);
  EXPECT_EQ(GetCMYKImagePixel(v, 1, 1, rgb, nullptr, 0, 0, 1), 0);
  EXPECT_EQ(GetCMYKImagePixel(nullptr, 1, 1, rgb, cmyk, 0, 0, 1), 0);
  DeleteView(&v);
}

TEST_F(PictavoDisplayPeer, NullArgumentsOfGetImageData) {
  TwClientView* v = open(file("plain.tif"));
  int32_t w = -1;
  // Each output is optional, so the width alone can be asked for. A null address and the address
  // of a null view both give a null result.
  EXPECT_NE(GetImageData(&w, nullptr, nullptr, nullptr, &v), nullptr);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(GetImageData(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
  TwClientView* none = nullptr;
  EXPECT_EQ(GetImageData(&w, nullptr, nullptr, nullptr, &none), nullptr);
  DeleteView(&v);
}

// Freeing the display, cloning and deleting while workers still deliver:
// the sanitizer build sees a write into freed pixels.
TEST_F(PictavoDisplayPeer, FreeingWhileRendering) {
  sh("convert-im6.q16 -size 3000x2600 plasma:fractal -seed 5 -depth 8 '" + file("big.tif") + "'");
  for (int i = 0; i < 3; ++i) {
    TwClientView* v = open(file("big.tif"));
    ASSERT_TRUE(v);
    // Free again and again while the tiles arrive.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    // Frees about every 3 ms for 600 ms, so that some calls fall while tiles are being delivered.
    // No pixels are compared: the test passes if nothing crashes and TearDown finds the exception
    // queue empty.
    while (std::chrono::steady_clock::now() < end) {
      FreeRasterData(v);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    TwClientView* c = nullptr;
    CreateViewClone(v, &c);
    // The source is given new work just before both views are deleted, so deletion too may meet a
    // render in progress.
    ApplyZoom(v, 36);
    DeleteView(&c);
    DeleteView(&v);
  }
}

// An undo that shrinks the image, then a zoom that shrinks the display to
// it: what was drawn before the display shrank (the cached tiles shown at
// once, the first strips) stays in the smaller display.
TEST_F(PictavoDisplayPeer, FirstReadAfterAnUndoThatShrinksTheImage) {
  TwClientView* v = open(file("plain.tif"));
  ASSERT_TRUE(v);
  const Display original = read(v);
  ASSERT_TRUE(original.px == peer(file("plain.tif")));
  // The outcome depends on how the workers' deliveries fall against the resize, so repeating the
  // cycle gives a wrong order more chances to show.
  for (int k = 0; k < 20; ++k) {
    // 320 * 1.25 = 400 and 200 * 1.2 = 240: both sides grow by different factors, and the undo
    // below has to shrink both.
    SetImageScale(v, 1.25, 1.2, -1);
    ApplyZoom(v, 96);
    const Display grown = read(v);
    ASSERT_EQ(grown.w, 400);
    ASSERT_EQ(grown.h, 240);
    Clear(v, 1);
    // Clear changes the image only; this call makes the display follow it back to 320 x 200.
    ApplyZoom(v, 96);
    const Display back = read(v);
    ASSERT_EQ(back.w, kW);
    ASSERT_EQ(back.h, kH);
    ASSERT_TRUE(back.px == original.px) << k;
  }
  DeleteView(&v);
}
