// JPEG metadata against ImageMagick: it reads our Exif segment (texts,
// dates, resolution, thumbnail), and our reader finds the ICC profile it
// embeds.

#include <gtest/gtest.h>

#include "IgcFf/JpegCodec.h"

using namespace JpegCodecTest;

// Checks the codec against an independent implementation in both directions. In the first test our
// compressor writes a file and the peer's text dump, then a thumbnail cut out at the offsets it
// prints, are compared with what went in. In the second the peer writes the file and our
// decompressor's bag must hold the same profile bytes.
TEST(IgcFfJpegMetadataPeer, ImageMagickReadsOurExifSegment) {
  PictavoTest::TempDir dir;
  const int w = 640, h = 480;
  IgcSmartPointer<IgcBag> o = saveOptions(w, h, Irs::RGB);
  o->put(new IgcBagItem_bool(IgcKey_JpegIsExif::id(), true));
  o->put(new IgcBagItem_IgcString(IgcKey_JpegExifMake::id(), IgcString("Cam")));
  o->put(new IgcBagItem_IgcString(IgcKey_JpegExifModel::id(), IgcString("X1")));
  o->put(new IgcBagItem_IgcString(IgcKey_JpegExifDateTime::id(), IgcString("2021:06:07 08:09:10")));
  const std::string path = dir.file("exif.jpg");
  {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeCreate);
    IgcFfJpegCompressor c(f.get(), o.get());
    // 640 x 480 times 0.25 is exactly 160 x 120, so the raster below fills the thumbnail. It goes
    // in before the full-size image.
    ASSERT_EQ(c.thumbnailScale(), 0.25);
    IrsRas thumb = rasterOf(Irs::RGB, IgcRect(0, 0, 160, 120), smooth(160, 120, 3));
    thumb.setScale(0.25);
    c.writeRaster(thumb);
    c.writeRaster(rasterOf(Irs::RGB, IgcRect(0, 0, w, h), smooth(w, h, 3)));
  }
  // The block above has released the compressor and the file before the peer opens the path.
  const std::string v = runPeer(kIdentify + " -verbose " + path);
  // The version is listed as character codes: 48, 50, 49, 48 is "0210".
  for (const char* line : {"exif:Make: Cam", "exif:Model: X1", "exif:DateTime: 2021:06:07 08:09:10",
                           "exif:ExifVersion: 48, 50, 49, 48", "exif:PixelXDimension: 640",
                           "exif:PixelYDimension: 480", "Resolution: 72x72", "Orientation: TopLeft",
                           "exif:InteroperabilityIndex: R98"})
    EXPECT_NE(v.find(line), std::string::npos) << line << "\n" << v;
  // The thumbnail where ImageMagick's reading of directory 1 puts it (TIFF
  // offsets count from the "II"): a 160 x 120 JPEG stream.
  const std::string at = "exif:thumbnail:JPEGInterchangeFormat: ", length = "exif:thumbnail:JPEGInterchangeFormatLength: ";
  // A missing label must stop here, since npos plus the label's length would wrap and stol would
  // parse unrelated text.
  ASSERT_NE(v.find(at), std::string::npos) << v;
  ASSERT_NE(v.find(length), std::string::npos) << v;
  const long offset = std::stol(v.substr(v.find(at) + at.size())), n = std::stol(v.substr(v.find(length) + length.size()));
  const Bytes file = IgcJpegTest::readFile(path);
  const char exif[] = "Exif\0\0II";
  // Adding 6 steps over "Exif" and its two zeros to the "II".
  const long tiff = std::search(file.begin(), file.end(), exif, exif + 8) - file.begin() + 6;
  // Checked before the iterators below are formed from these numbers.
  ASSERT_LE(std::size_t(tiff + offset + n), file.size());
  IgcJpegTest::writeFile(dir.file("t.jpg"), Bytes(file.begin() + tiff + offset, file.begin() + tiff + offset + n));
  EXPECT_EQ(runPeer(kIdentify + " -format %wx%h " + dir.file("t.jpg")), "160x120");
}

TEST(IgcFfJpegMetadataPeer, IccProfileEqualsImageMagicksOwn) {
  PictavoTest::TempDir dir;
  const std::string jpeg = dir.file("icc.jpg");
  runPeer(kConvert + " -size 40x30 gradient:red-blue -profile /usr/share/color/icc/ghostscript/srgb.icc " + jpeg);
  // The reference is the profile as the peer extracts it from the same JPEG.
  runPeer(kConvert + " " + jpeg + " " + dir.file("out.icc"));
  const Bytes peer = IgcJpegTest::readFile(dir.file("out.icc"));
  // An ICC header alone takes 128 bytes, so an empty or header-only reference fails.
  ASSERT_GT(peer.size(), 128u);
  IgcSmartPointer<IgcFileRaw> f = openRead(jpeg);
  IgcFfJpegDecompressor d(f.get());
  IgcSmartPointer<IgcBufBase> icc = IgcFfImageProps::iccProfile(d.bag());
  ASSERT_TRUE(icc);
  EXPECT_EQ(Bytes(icc->data(), icc->data() + icc->byteLength()), peer);
}
