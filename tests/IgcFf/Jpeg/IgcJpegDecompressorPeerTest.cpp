// Decoded pixels against djpeg -nosmooth (and ImageMagick for Adobe CMYK)
// on files made at run time by cjpeg, ImageMagick and the engine's
// compressor.

#include <gtest/gtest.h>

#include "IgcFf/Jpeg/Support/IgcJpegTestFiles.h"

using namespace IgcJpegTest;

namespace {

const char* const kConvert = "/usr/bin/convert-im6.q16";

Bytes djpeg(const TempDir& dir, const std::string& jpeg) {
  const std::string out = dir.file("djpeg.pnm");
  std::string log;
  EXPECT_EQ(run("djpeg -nosmooth -pnm -outfile " + out + " " + jpeg, &log), 0) << log;
  return pnmSamples(readFile(out));
}

}  // namespace

TEST(IgcJpegDecompressorPeer, PixelsEqualDjpegNoSmooth) {
  TempDir dir;
  const int w = 77, h = 53;
  writePnm(dir.file("rgb.ppm"), pattern(w, h, 3), w, h, 3);
  writePnm(dir.file("gray.pgm"), pattern(w, h, 1), w, h, 1);
  struct Case {
    const char* name;
    std::string make;
    int comps;
  } cases[] = {
      {"gray", "cjpeg -quality 85 -outfile OUT " + dir.file("gray.pgm"), 1},
      {"rgb 4:2:0", "cjpeg -quality 75 -sample 2x2 -outfile OUT " + dir.file("rgb.ppm"), 3},
      {"rgb 4:2:2", "cjpeg -quality 75 -sample 2x1 -outfile OUT " + dir.file("rgb.ppm"), 3},
      {"rgb 4:4:4", "cjpeg -quality 75 -sample 1x1 -outfile OUT " + dir.file("rgb.ppm"), 3},
      {"rgb progressive restart", "cjpeg -quality 60 -progressive -restart 1 -outfile OUT " + dir.file("rgb.ppm"), 3},
      {"rgb imagemagick 4:2:0", std::string(kConvert) + " " + dir.file("rgb.ppm") + " -sampling-factor 2x2 -quality 70 OUT", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cmd = c.make;
    const std::string jpeg = dir.file("in.jpg");
    cmd.replace(cmd.find("OUT"), 3, jpeg);
    std::string log;
    ASSERT_EQ(run(cmd, &log), 0) << log;
    int comps = 0;
    const Bytes ours = decodeAll(readFile(jpeg), &comps);
    EXPECT_EQ(comps, c.comps);
    const Bytes peer = djpeg(dir, jpeg);
    ASSERT_EQ(ours.size(), peer.size());
    EXPECT_TRUE(ours == peer);
  }
}

// Plain CMYK (no Adobe marker, written by the engine) and Adobe-inverted
// CMYK (ImageMagick's, unsubsampled so that its fancy upsampling cannot
// differ): libjpeg's raw samples, as djpeg shows them and, for the inverted
// file, as ImageMagick reads them back (inverted again).
TEST(IgcJpegDecompressorPeer, CmykPixelsEqualThePeers) {
  TempDir dir;
  const int w = 45, h = 38;
  const std::string plain = dir.file("plain.jpg"), adobe = dir.file("adobe.jpg");
  writeFile(plain, encode(pattern(w, h, 4), w, h, 4, JCS_CMYK, 80, false));
  writePnm(dir.file("rgb.ppm"), pattern(w, h, 3), w, h, 3);
  std::string log;
  ASSERT_EQ(run(std::string(kConvert) + " " + dir.file("rgb.ppm") + " -colorspace CMYK -sampling-factor 1x1 -quality 80 " + adobe, &log), 0) << log;

  for (const std::string& file : {plain, adobe}) {
    SCOPED_TRACE(file);
    const Bytes jpeg = readFile(file);
    IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
    d.readHeader();
    EXPECT_EQ(d.adobeInverted(), file == adobe);
    int comps = 0;
    const Bytes ours = decodeAll(jpeg, &comps);
    ASSERT_EQ(comps, 4);
    EXPECT_TRUE(cmykAsDjpegShowsIt(ours) == djpeg(dir, file));
  }
  const std::string raw = dir.file("adobe.cmyk");
  ASSERT_EQ(run(std::string(kConvert) + " " + adobe + " -depth 8 cmyk:" + raw, &log), 0) << log;
  Bytes im = readFile(raw);
  for (std::uint8_t& v : im) v = static_cast<std::uint8_t>(255 - v);
  EXPECT_TRUE(decodeAll(readFile(adobe)) == im);
}

// The engine's compressor output decodes in djpeg to the engine's own decode.
TEST(IgcJpegDecompressorPeer, EngineEncodedFilesDecodeInDjpeg) {
  TempDir dir;
  const int w = 70, h = 50;
  // Sequential and progressive: their joined DQT and DHT segments read by the peer.
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive);
    const Bytes jpeg = encode(pattern(w, h, 3), w, h, 3, JCS_RGB, 75, true, 0, progressive);
    writeFile(dir.file("e.jpg"), jpeg);
    EXPECT_TRUE(djpeg(dir, dir.file("e.jpg")) == decodeAll(jpeg));
  }
}
