// The JPEG reader codec against djpeg -nosmooth on files made by cjpeg,
// ImageMagick and the engine's compressor: every sampling, gray,
// progressive, restart markers, Adobe CMYK and YCCK, read in strips; and
// DCT-scaled views against djpeg -scale 1/N -dct fast.

#include <gtest/gtest.h>

#include "IgcFf/JpegCodec.h"

using namespace JpegCodecTest;

namespace {

// Every call writes the same output file, so the samples are read into memory before the next run
// replaces it. With -nosmooth djpeg repeats chroma samples instead of interpolating them.
Bytes djpeg(const PictavoTest::TempDir& dir, const std::string& jpeg, const std::string& options = "") {
  const std::string out = dir.file("djpeg.pnm");
  runPeer("djpeg -nosmooth " + options + " -pnm -outfile " + out + " " + jpeg);
  return IgcJpegTest::pnmSamples(IgcJpegTest::readFile(out));
}

// The codec's whole image, in strips of `strip` rows; CMYK back in libjpeg's
// stored form (the codec inverts it).
Bytes decodeByCodec(const std::string& path, int strip, IgcXY target = IgcXY(0, 0), int* comps = nullptr) {
  // The codec is given a plain pointer; declared first, the file is destroyed after it.
  IgcSmartPointer<IgcFileRaw> f = openRead(path);
  IgcFfJpegDecompressor d(f.get(), nullptr, 0, target);
  // A strip height is requested only when the reader reports data order 1. Otherwise the loop
  // takes rasters of whatever height it is given.
  if (strip > 0 && IgcFfJpeg::dataOrder(d.bag()) == 1) d.setRowsPerRead(strip);
  Bytes all;
  // The limit ends the loop even if the reader stopped advancing; 71 rows in strips of 16 need
  // only five reads.
  for (int i = 0; i < 1000; ++i) {
    IrsRas r = d.readRows();
    if (r.isEmpty()) break;
    const Bytes s = samplesOf(r);
    all.insert(all.end(), s.begin(), s.end());
    // The output height is that of the view being read, so a scaled image ends at its reduced last
    // row.
    if (r.rect().y1 >= d.outputHeight()) break;
  }
  if (d.pixelType() == IrsPixelType(Irs::CMYK))
    for (std::uint8_t& v : all) v = static_cast<std::uint8_t>(255 - v);
  if (comps) *comps = d.pixelType().numColorComponents();
  return all;
}

}  // namespace

TEST(IgcFfJpegDecompressorPeer, PixelsEqualDjpegNoSmooth) {
  PictavoTest::TempDir dir;
  // 97 = 6 x 16 + 1 and 71 = 4 x 16 + 7, so the last block column and row are only partly image.
  const int w = 97, h = 71;
  IgcJpegTest::writePnm(dir.file("rgb.ppm"), IgcJpegTest::pattern(w, h, 3), w, h, 3);
  IgcJpegTest::writePnm(dir.file("gray.pgm"), IgcJpegTest::pattern(w, h, 1), w, h, 1);
  IgcJpegTest::writeFile(dir.file("ycck.jpg"), [&] {
    IgcSmartPointer<IgcJpegDstMem> dst(new IgcJpegDstMem);
    IgcJpegCompressor c(dst.get());
    c.setImage(w, h, 4, JCS_CMYK);
    // Setting the image chooses a default file colour space, so YCCK is selected after it and
    // before start() writes the headers. The input rows remain CMYK.
    jpeg_set_colorspace(c.cinfo(), JCS_YCCK);
    c.setQuality(80);
    c.start();
    const Bytes cmyk = IgcJpegTest::pattern(w, h, 4);
    c.writeRows(cmyk.data(), w * 4, h);
    // Finishing writes the last coded data and the end marker, so it has to come before the bytes
    // are taken.
    c.finish();
    const auto b = dst->take();
    return Bytes(b.begin(), b.end());
  }());
  const std::string rgb = dir.file("rgb.ppm"), gray = dir.file("gray.pgm");
  struct Case {
    const char* name;
    std::string make;  // empty: the file exists
    int comps;
  } cases[] = {
      {"gray", "cjpeg -quality 85 -outfile OUT " + gray, 1},
      {"4:4:4", "cjpeg -quality 75 -sample 1x1 -outfile OUT " + rgb, 3},
      {"4:2:2", "cjpeg -quality 75 -sample 2x1 -outfile OUT " + rgb, 3},
      {"4:2:0", "cjpeg -quality 75 -sample 2x2 -outfile OUT " + rgb, 3},
      {"4:1:1 vertical", "cjpeg -quality 75 -sample 1x4 -outfile OUT " + rgb, 3},
      {"restart markers", "cjpeg -quality 75 -restart 1 -outfile OUT " + rgb, 3},
      {"progressive", "cjpeg -quality 60 -progressive -outfile OUT " + rgb, 3},
      {"progressive restart", "cjpeg -quality 60 -progressive -restart 2B -outfile OUT " + rgb, 3},
      {"imagemagick 4:2:0", kConvert + " " + rgb + " -sampling-factor 2x2 -quality 70 OUT", 3},
      {"adobe cmyk", kConvert + " " + rgb + " -colorspace CMYK -sampling-factor 1x1 -quality 80 OUT", 4},
      {"adobe ycck", "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string jpeg = dir.file("ycck.jpg");
    // The YCCK case has no command and keeps the file written above; the others produce in.jpg
    // afresh.
    if (!c.make.empty()) {
      jpeg = dir.file("in.jpg");
      std::string cmd = c.make;
      cmd.replace(cmd.find("OUT"), 3, jpeg);
      runPeer(cmd);
    }
    const Bytes peer = djpeg(dir, jpeg);
    // 71 rows arrive in five strips or in two. With 1x4 sampling a block row is 4 x 8 = 32 lines
    // high, so a request for 16 is smaller than the unit the file is coded in.
    for (int strip : {16, 64}) {
      SCOPED_TRACE(strip);
      int comps = 0;
      const Bytes ours = decodeByCodec(jpeg, strip, IgcXY(0, 0), &comps);
      EXPECT_EQ(comps, c.comps);
      // A PNM file cannot hold CMYK, so djpeg converts to RGB. The codec's four components go
      // through the same conversion before the bytes are compared.
      if (c.comps == 4)
        EXPECT_TRUE(IgcJpegTest::cmykAsDjpegShowsIt(ours) == peer);
      else
        EXPECT_TRUE(ours == peer);
    }
  }
}

TEST(IgcFfJpegDecompressorPeer, DctScaledViewsEqualDjpegFastScaled) {
  PictavoTest::TempDir dir;
  const int w = 203, h = 157;
  IgcJpegTest::writePnm(dir.file("rgb.ppm"), IgcJpegTest::pattern(w, h, 3), w, h, 3);
  // With 2x2 sampling libjpeg can scale the chroma by a different factor than the luminance, with
  // 1x1 all components shrink alike, so both are tried.
  for (const char* sample : {"2x2", "1x1"}) {
    SCOPED_TRACE(sample);
    const std::string jpeg = dir.file("s.jpg");
    runPeer(std::string("cjpeg -quality 80 -sample ") + sample + " -outfile " + jpeg + " " + dir.file("rgb.ppm"));
    for (int n : {2, 4, 8}) {
      SCOPED_TRACE(n);
      // Scaled sizes round up as in libjpeg: for 1/8 the view is (203 + 7) / 8 = 26 by (157 + 7) /
      // 8 = 20.
      const IgcXY target((w + n - 1) / n, (h + n - 1) / n);
      // The bytes match only if both sides use the same inverse DCT, hence the fast one here.
      const Bytes peer = djpeg(dir, jpeg, "-scale 1/" + std::to_string(n) + " -dct fast");
      const Bytes ours = decodeByCodec(jpeg, 16, target);
      EXPECT_EQ(ours.size(), std::size_t(target.x * target.y * 3));
      EXPECT_TRUE(ours == peer);
    }
  }
}

// A thumbnail of a large file is its 1/8 view, as djpeg makes it.
TEST(IgcFfJpegDecompressorPeer, ThumbnailEqualsDjpegEighth) {
  PictavoTest::TempDir dir;
  const int w = 1600, h = 1200;
  IgcJpegTest::writePnm(dir.file("big.ppm"), smooth(w, h, 3), w, h, 3);
  const std::string jpeg = dir.file("big.jpg");
  runPeer("cjpeg -quality 75 -outfile " + jpeg + " " + dir.file("big.ppm"));
  IgcSmartPointer<IgcFileRaw> f = openRead(jpeg);
  IgcFfJpegDecompressor d(f.get());
  // The answer is larger than the 160 x 120 asked for: 1/8 of the file is 1600 / 8 = 200 by 1200 /
  // 8 = 150.
  const IgcXY size = d.thumbnailSize(160, 120);
  ASSERT_EQ(size, IgcXY(200, 150));
  // The size goes back in exactly as thumbnailSize() returned it, and the raster records the
  // reduction as 200 / 1600 = 0.125.
  IrsRas t = d.readThumbnail(size);
  EXPECT_EQ(t.scale(), 0.125);
  EXPECT_TRUE(samplesOf(t) == djpeg(dir, jpeg, "-scale 1/8 -dct fast"));
}
