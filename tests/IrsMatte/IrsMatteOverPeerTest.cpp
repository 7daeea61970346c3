// "Over" of a real RGBA image onto a real RGB background, in place, against
// ImageMagick's over composite of the same files: within 1 in every sample.
// srcB is the foreground premultiplied by its alpha, (c * a + 127) / 255.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "IrsMatte/IrsMatte.h"
#include "IrsMatte/Support/IrsMatteViews.h"
#include "TestFiles.h"

namespace {

struct Image {
  int w = 0, h = 0, channels = 0;
  std::string samples;
};

// Binary PPM (P6) or PAM (P7) of 8-bit samples.
Image readNetpbm(const std::string& bytes) {
  Image im;
  std::istringstream in(bytes);
  std::string magic;
  in >> magic;
  size_t start = 0;
  if (magic == "P6") {
    int maxval;
    in >> im.w >> im.h >> maxval;
    im.channels = 3;
    // Extraction stops at the whitespace byte after maxval. Exactly one such byte ends the header,
    // so skipping more could swallow a sample that happens to look like whitespace.
    start = size_t(in.tellg()) + 1;
  } else if (magic == "P7") {
    std::string key;
    // Keys other than the three sizes lose the rest of their line, so a value such as that of
    // MAXVAL is not taken for a key.
    while (in >> key && key != "ENDHDR") {
      if (key == "WIDTH")
        in >> im.w;
      else if (key == "HEIGHT")
        in >> im.h;
      else if (key == "DEPTH")
        in >> im.channels;
      else
        in >> std::ws, std::getline(in, key);
    }
    start = size_t(in.tellg()) + 1;
  }
  // Any other magic leaves start and channels at 0, so the whole input becomes samples and the
  // test's channel check fails.
  im.samples = bytes.substr(start);
  return im;
}

TEST(IrsMatteOverPeer, RgbaOverRgbWithinOneOfImageMagick) {
  const std::string dir = IRSMATTE_FIXTURES;
  const Image fg = readNetpbm(PictavoTest::readFile(dir + "/over-fg.pam"));
  const Image bg = readNetpbm(PictavoTest::readFile(dir + "/over-bg.ppm"));
  ASSERT_EQ(fg.channels, 4);
  ASSERT_EQ(bg.channels, 3);
  ASSERT_EQ(fg.w, bg.w);
  ASSERT_EQ(fg.h, bg.h);
  ASSERT_EQ(fg.samples.size(), size_t(fg.w * fg.h * 4));
  const IgcRect rect(0, 0, fg.w, fg.h);
  // char may be signed, so the cast to uint8_t comes first: byte 200 could otherwise read as -56.
  auto at = [](const Image& im, int x, int y, int c) {
    return int64_t(uint8_t(im.samples[size_t((y * im.w + x) * im.channels + c)]));
  };

  IrsRas dst = IrsMatteRaster(
      Irs::RGB, rect,
      [&](int x, int y) {
        return IrsMattePixel{{at(bg, x, y, 0), at(bg, x, y, 1), at(bg, x, y, 2)}, 0};
      },
      false);
  IrsRas over = IrsMatteRaster(
      Irs::RGB, rect,
      [&](int x, int y) {
        const int64_t a = at(fg, x, y, 3);
        IrsMattePixel p{{}, a};
        // With colour 200 and alpha 128 this stores (25600 + 127) / 255 = 100.
        for (int c = 0; c < 3; ++c) p.colour.push_back((at(fg, x, y, c) * a + 127) / 255);
        return p;
      },
      true);
  IrsMatte(dst, dst, {}, {}, over);

  PictavoTest::TempDir tmp;
  const std::string out = tmp.file("peer.ppm");
  std::string log;
  // The background is named first because the second image is laid over it. Depth 8 keeps the
  // output at one byte per sample, which the indexing in at relies on.
  ASSERT_EQ(PictavoTest::runCommand("/usr/bin/convert-im6.q16 '" + dir + "/over-bg.ppm' '" + dir +
                                        "/over-fg.pam' -compose over -composite -depth 8 '" + out + "'",
                                    &log),
            0)
      << log;
  const Image peer = readNetpbm(PictavoTest::readFile(out));
  ASSERT_EQ(peer.channels, 3);
  ASSERT_EQ(peer.samples.size(), size_t(fg.w * fg.h * 3));
  int worst = 0, differing = 0;
  for (int y = 0; y < fg.h; ++y)
    for (int x = 0; x < fg.w; ++x) {
      const IrsMattePixel got = IrsMatteRead(dst, IgcPos(x, y));
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int(got.colour[size_t(c)]) - int(at(peer, x, y, c)));
        worst = std::max(worst, d);
        // EXPECT_LE does not end the loop, so worst and differing cover the whole image; differing
        // counts samples, not pixels.
        differing += d != 0;
        EXPECT_LE(d, 1) << x << "," << y << " channel " << c;
      }
    }
  // Opaque and transparent pixels agree exactly: the differences are roundings.
  for (int y = 0; y < fg.h; ++y)
    for (int x = 0; x < fg.w; ++x) {
      const int64_t a = at(fg, x, y, 3);
      // At alpha 0 the premultiplied colour is 127 / 255 = 0, and at 255 it is the colour itself,
      // such as (200 * 255 + 127) / 255 = 200, so premultiplying loses nothing here.
      if (a != 0 && a != 255) continue;
      const IrsMattePixel got = IrsMatteRead(dst, IgcPos(x, y));
      for (int c = 0; c < 3; ++c) EXPECT_EQ(got.colour[size_t(c)], at(peer, x, y, c)) << x << "," << y;
    }
  RecordProperty("worst", worst);
  RecordProperty("differing", differing);
}

}  // namespace
