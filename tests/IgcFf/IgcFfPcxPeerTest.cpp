// PCX files that netpbm and ImageMagick write read to the samples those
// peers read from them; files we write read back equal in both.

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfPcx.h"
#include "IgcFf/RasterCodecTest.h"

namespace {

using RasterTest::kConvert;
using RasterTest::run;

// Decodes one PCX file through IgcFfPcx and through outside command-line decoders, and compares
// the results as RGB strings. In the first test shell pipelines make the files. In the second
// IgcFfPcx makes them, with and without a colour map, and its own reading becomes the reference
// for the peers. Each test keeps its files in a TempDir of its own.
std::string readOurs(const std::string& path) { return RasterTest::readBands<IgcFfPcx>(path); }

}  // namespace

TEST(IgcFfPcxPeer, FilesThePeersWriteReadToTheirOwnSamples) {
  PictavoTest::TempDir dir;
  const std::string src = dir.file("p.ppm"), q16 = dir.file("q16.ppm");
  run(kConvert + " -seed 7 -size 37x23 plasma: -depth 8 " + src);
  // The palette cases below need a source with few colours; at most 16 are left here.
  run("pnmquant 16 " + src + " > " + q16 + " 2>/dev/null");
  struct Case {
    const char* name;
    std::string make;  // writes $out
    bool imagemagick = true;  // ImageMagick reads it as netpbm does
  };
  const Case cases[] = {
      {"ppmtopcx 24", "ppmtopcx " + src + " > $out"},
      {"ppmtopcx -24bit", "ppmtopcx -24bit " + q16 + " > $out"},
      {"ppmtopcx -8bit", "ppmtopcx -8bit " + q16 + " > $out"},
      {"ppmtopcx 16 colours (4 one-bit planes)", "ppmtopcx " + q16 + " > $out"},
      // ImageMagick reads a set bit of a monochrome file as black, where
      // pcxtoppm (and the format's rule: no palette, 1 is white) read white.
      {"ppmtopcx 1 bit", "pgmramp -lr 37 23 | pamditherbw | ppmtopcx > $out", false},
      {"ppmtopcx gray", "pgmramp -diag 37 23 | ppmtopcx > $out"},
      {"convert 24", kConvert + " " + src + " PCX:$out"},
      {"convert palette", kConvert + " " + q16 + " -type Palette PCX:$out"},
      {"convert gray", kConvert + " " + src + " -colorspace Gray PCX:$out"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file("c" + std::to_string(n++) + ".pcx");
    std::string cmd = c.make;
    // Every make string holds $out once. Without it find would give npos and replace would throw
    // std::out_of_range.
    cmd.replace(cmd.find("$out"), 4, out);
    // The braces group the pipeline, so the redirection silences each of its commands and not just
    // the last.
    run("{ " + cmd + "; } 2>/dev/null");
    const std::string got = readOurs(out);
    if (c.imagemagick) {
      const std::string want = RasterTest::peerRgb(out, dir.path().string());
      EXPECT_TRUE(got == want) << RasterTest::firstDiff(got, want);
    }
    const std::string netpbm = RasterTest::netpbmRgb("pcxtoppm", out);
    EXPECT_TRUE(got == netpbm) << "pcxtoppm: " << RasterTest::firstDiff(got, netpbm);
  }
}

TEST(IgcFfPcxPeer, FilesWeWriteReadBackEqualInThePeers) {
  PictavoTest::TempDir dir;
  const int w = 37, h = 23;
  const std::string pattern = RasterTest::pattern(w, h);
  for (int colours : {0, 16, 256}) {
    SCOPED_TRACE(colours);
    const std::string path = dir.file("w" + std::to_string(colours) + ".pcx");
    {
      IgcSmartPointer<IgcBag> save = IgcBag::create();
      save->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(w, h)));
      save->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
      // No map for 0, so that file keeps full RGB samples.
      if (colours) {
        std::string entries;
        // The products wrap to a byte: entry 37 has 37 * 7 = 259, stored as 3.
        for (int i = 0; i < colours; ++i)
          entries += {static_cast<char>(i * 255 / (colours - 1)), static_cast<char>(i * 7), static_cast<char>(255 - i)};
        save->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), RasterTest::rgbRaster(entries, colours, 1)));
      }
      IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(path);
      IgcFfPcx codec;
      codec.create(f.get(), save.get());
      codec.writeRows(RasterTest::rgbRaster(pattern.substr(0, 3 * w * 10), w, 10, 0));
      // The second band starts at row 10, where the first ended, and brings the other 13 rows.
      codec.writeRows(RasterTest::rgbRaster(pattern.substr(3 * w * 10), w, h - 10, 10));
    }
    const std::string ours = readOurs(path);
    // Only the file without a map can equal the pattern; with a map, pixels become map entries, so
    // there the readers are compared with each other.
    if (!colours) {
      EXPECT_TRUE(ours == pattern) << "our reader";
    }
    EXPECT_TRUE(RasterTest::netpbmRgb("pcxtoppm", path) == ours) << "pcxtoppm";
    EXPECT_TRUE(RasterTest::peerRgb(path, dir.path().string()) == ours) << "ImageMagick";
  }
}
