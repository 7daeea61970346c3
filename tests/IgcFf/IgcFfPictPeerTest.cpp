// PICT files that netpbm and ImageMagick write read to the samples
// ImageMagick reads from them (netpbm's reader is not installed here);
// pictures we write read back equal in ImageMagick and our reader.

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfPict.h"
#include "IgcFf/RasterCodecTest.h"

namespace {

using RasterTest::kConvert;
using RasterTest::run;

std::string readOurs(const std::string& path, bool detected = true) {
  return RasterTest::readBands<IgcFfPict>(path, detected);
}

}  // namespace

TEST(IgcFfPictPeer, FilesThePeersWriteReadToTheirOwnSamples) {
  PictavoTest::TempDir dir;
  const std::string src = dir.file("p.ppm"), q16 = dir.file("q16.ppm");
  run(kConvert + " -seed 7 -size 37x23 plasma: -depth 8 " + src);
  run("pnmquant 16 " + src + " > " + q16 + " 2>/dev/null");
  struct Case {
    const char* name;
    std::string make;  // writes $out
    // ImageMagick writes 0x0200 as the picture size, which is neither 0
    // nor the file's size: the probe does not take its files (they open).
    bool detected = true;
  };
  const Case cases[] = {
      {"ppmtopict 16 colours", "ppmtopict " + q16 + " > $out"},
      {"ppmtopict 200 colours", "pnmquant 200 " + src + " | ppmtopict > $out"},
      {"ppmtopict gray", "pgmramp -diag 37 23 | ppmtopict > $out"},
      {"convert 32 bits", kConvert + " " + src + " PICT:$out", false},
      {"convert palette", kConvert + " " + q16 + " -type Palette PICT:$out", false},
      {"convert gray", kConvert + " " + src + " -colorspace Gray PICT:$out", false},
      {"convert wide rows", kConvert + " " + src + " -resize 300x7! PICT:$out", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file("c" + std::to_string(n++) + ".pict");
    std::string cmd = c.make;
    cmd.replace(cmd.find("$out"), 4, out);
    run("{ " + cmd + "; } 2>/dev/null");
    const std::string got = readOurs(out, c.detected);
    const std::string want = RasterTest::peerRgb(out, dir.path().string());
    EXPECT_TRUE(got == want) << RasterTest::firstDiff(got, want);
  }
}

TEST(IgcFfPictPeer, PicturesWeWriteReadBackEqualInThePeers) {
  PictavoTest::TempDir dir;
  for (IgcXY size : {IgcXY(37, 23), IgcXY(62, 5), IgcXY(63, 5), IgcXY(2, 3), IgcXY(300, 4)}) {
    SCOPED_TRACE(std::to_string(size.x) + " x " + std::to_string(size.y));
    const int w = size.x, h = size.y;
    std::string pattern = RasterTest::pattern(w, h);
    // Runs and literals of every length around the chunk size.
    for (int x = 0; x < std::min(w, 200); ++x) pattern[3 * x] = static_cast<char>(x < 150 ? 9 : x);
    const std::string path = dir.file("w" + std::to_string(w) + ".pict");
    {
      IgcSmartPointer<IgcBag> save = IgcBag::create();
      save->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), size));
      save->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(144, 144)));
      save->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::BGR)));
      IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(path);
      IgcFfPict codec;
      codec.create(f.get(), save.get());
      const int first = h / 2;
      codec.writeRows(RasterTest::rgbRaster(pattern.substr(0, std::size_t{3} * w * first), w, first, 0));
      codec.writeRows(RasterTest::rgbRaster(pattern.substr(std::size_t{3} * w * first), w, h - first, first));
    }
    EXPECT_TRUE(readOurs(path) == pattern) << "our reader";
    // QuickDraw counts a packed row in 16 bits when rowBytes is above 250
    // (width 63 and more); ImageMagick only when 3 x width is above 200,
    // so it cannot read widths 63 to 66.
    if (w == 63) continue;
    const std::string peer = RasterTest::peerRgb(path, dir.path().string());
    EXPECT_TRUE(peer == pattern) << "ImageMagick: " << RasterTest::firstDiff(peer, pattern);
  }
}
