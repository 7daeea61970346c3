// Files of the JPEG writer codec read by the peers: djpeg and ImageMagick
// decode them close to the source, the quantization tables are cjpeg's for
// the same quality, and ImageMagick finds the progressive order, the
// resolution and the ICC profile.

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "IgcFf/JpegCodec.h"

using namespace JpegCodecTest;

namespace {

// The quantization tables of a stream's DQT segments: id -> 64 values.
std::map<int, std::vector<int>> qtables(const Bytes& j) {
  std::map<int, std::vector<int>> out;
  for (const IgcJpegTest::Part& p : IgcJpegTest::streamParts(j)) {
    if (p.code != 0xDB) continue;
    // One DQT segment may carry several tables back to back, so the index runs on through the body
    // until nothing is left.
    for (std::size_t i = 0; i < p.body.size();) {
      // The high four bits give the sample size and the low four the table id: 0x01 is an 8-bit
      // table with id 1, 0x10 a 16-bit one with id 0.
      const int precision = p.body[i] >> 4, id = p.body[i] & 15;
      ++i;
      std::vector<int> t;
      for (int k = 0; k < 64 && i < p.body.size(); ++k) {
        // 16-bit entries are big-endian: the bytes 0x01 0x2C make 300. The values stay in the
        // order of the file, which is enough to compare two streams.
        t.push_back(precision ? (p.body[i] << 8 | p.body[i + 1]) : p.body[i]);
        i += precision ? 2 : 1;
      }
      // A table sent again under the same id replaces the earlier one.
      out[id] = t;
    }
  }
  return out;
}

}  // namespace

TEST(IgcFfJpegCompressorPeer, PeersDecodeOurFilesCloseToTheSource) {
  PictavoTest::TempDir dir;
  // Neither side is a multiple of 16 (123 = 7 x 16 + 11, 77 = 4 x 16 + 13), so the partly filled
  // blocks at the right and bottom edges are compared too.
  const int w = 123, h = 77;
  struct Case {
    Irs::PixelTypeId type;
    const char* name;
  } cases[] = {{Irs::RGB, "rgb"}, {Irs::BW, "gray"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int comps = IrsPixelType(c.type).numColorComponents();
    const Bytes src = smooth(w, h, comps);
    IgcSmartPointer<IgcBag> o = saveOptions(w, h, c.type, 95);
    const std::string path = dir.file(std::string(c.name) + ".jpg");
    encodeToFile(path, o.get(), c.type, src, w, h);
    runPeer("djpeg -pnm -outfile " + dir.file("d.pnm") + " " + path);
    int dw = 0, dh = 0;
    const Bytes byDjpeg = IgcJpegTest::pnmSamples(IgcJpegTest::readFile(dir.file("d.pnm")), &dw, &dh);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    // The sizes must agree before a sample-by-sample comparison means anything, so a mismatch ends
    // the test here.
    ASSERT_EQ(byDjpeg.size(), src.size());
    EXPECT_GE(psnr(src, byDjpeg), 40.0);
    // Raw output has no header, so the prefix has to choose one or three samples per pixel and
    // -depth 8 makes each a single byte.
    runPeer(kConvert + " " + path + " -depth 8 " + (comps == 1 ? "gray:" : "rgb:") + dir.file("im.raw"));
    const Bytes byIm = IgcJpegTest::readFile(dir.file("im.raw"));
    ASSERT_EQ(byIm.size(), src.size());
    EXPECT_GE(psnr(src, byIm), 40.0);
  }
  // CMYK: ImageMagick reads the Adobe-inverted samples back as the source's.
  const Bytes cmyk = smooth(w, h, 4);
  IgcSmartPointer<IgcBag> o = saveOptions(w, h, Irs::CMYK, 95);
  encodeToFile(dir.file("cmyk.jpg"), o.get(), Irs::CMYK, cmyk, w, h);
  runPeer(kConvert + " " + dir.file("cmyk.jpg") + " -depth 8 cmyk:" + dir.file("cmyk.raw"));
  const Bytes byIm = IgcJpegTest::readFile(dir.file("cmyk.raw"));
  ASSERT_EQ(byIm.size(), cmyk.size());
  EXPECT_GE(psnr(cmyk, byIm), 40.0);
}

// The tables follow from the quality alone: 40 scales libjpeg's base values by 5000 / 40 = 125
// percent, so a base entry of 16 becomes (16 x 125 + 50) / 100 = 20.
TEST(IgcFfJpegCompressorPeer, QuantizationTablesAreCjpegs) {
  PictavoTest::TempDir dir;
  const int w = 64, h = 48;
  const Bytes rgb = smooth(w, h, 3);
  IgcJpegTest::writePnm(dir.file("in.ppm"), rgb, w, h, 3);
  runPeer("cjpeg -quality 40 -baseline -outfile " + dir.file("c.jpg") + " " + dir.file("in.ppm"));
  IgcSmartPointer<IgcBag> o = saveOptions(w, h, Irs::RGB, 40);
  const auto ours = qtables(encodeToMemory(o.get(), Irs::RGB, rgb, w, h));
  const auto peer = qtables(IgcJpegTest::readFile(dir.file("c.jpg")));
  // One table serves luminance and one chrominance. The count also keeps two empty maps from
  // passing as equal.
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(ours, peer);
}

TEST(IgcFfJpegCompressorPeer, ImageMagickSeesOrderResolutionAndProfile) {
  PictavoTest::TempDir dir;
  const int w = 48, h = 40;
  const Bytes rgb = smooth(w, h, 3);
  // Ghostscript's sRGB profile (the ghostscript package, a peer).
  const Bytes profile = IgcJpegTest::readFile("/usr/share/color/icc/ghostscript/srgb.icc");
  // An ICC header alone takes 128 bytes, so an empty or cut profile stops the test before it is
  // embedded.
  ASSERT_GT(profile.size(), 128u);
  IgcSmartPointer<IgcBufBase> icc = IgcBufBase::create(IgcBufSpec(static_cast<int>(profile.size()), 8));
  std::memcpy(icc->rwData(), profile.data(), profile.size());

  IgcSmartPointer<IgcBag> o = saveOptions(w, h, Irs::RGB, 80);
  // Order 2 asks for a progressive stream, which ImageMagick reports below as "Interlace: JPEG".
  o->put(new IgcBagItem_int(IgcKey_JpegDataOrder::id(), 2));
  o->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(300, 300)));
  o->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), icc));
  // The profile is written only when this type belongs to the same group as the saved one; with
  // CMYK here the file would hold no profile.
  o->put(new IgcBagItem_int(IgcKey_ImageOriginalPixelType::id(), int(Irs::RGB)));
  const std::string path = dir.file("p.jpg");
  encodeToFile(path, o.get(), Irs::RGB, rgb, w, h);
  const std::string verbose = runPeer(kIdentify + " -verbose " + path);
  EXPECT_NE(verbose.find("Interlace: JPEG"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("Resolution: 300x300"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("Units: PixelsPerInch"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("Profile-icc: " + std::to_string(profile.size()) + " bytes"), std::string::npos) << verbose;
  // For an .icc target ImageMagick writes out the embedded profile itself, so the chunks it joined
  // can be compared byte for byte with the source.
  runPeer(kConvert + " " + path + " " + dir.file("back.icc"));
  EXPECT_EQ(IgcJpegTest::readFile(dir.file("back.icc")), profile);
}
