// JPEG metadata and thumbnails: the Exif APP1 segment the writer makes
// (layout, texts, dates, the centred 160 x 120 thumbnail), paths through
// APP13 and back, and embedded Photoshop thumbnails (1033 blue first, 1036
// red first) found and decoded by the reader.

#include <gtest/gtest.h>

#include <cstring>

#include "IgcFf/JpegCodec.h"
#include "IgcFf/Support/IgcFfTestSupport.h"

using namespace JpegCodecTest;

namespace {

std::uint32_t le32(const Bytes& b, std::size_t i) {
  return b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (std::uint32_t{b[i + 3]} << 24);
}
unsigned le16(const Bytes& b, std::size_t i) { return b[i] | (b[i + 1] << 8); }

// The TIFF structure of the first Exif APP1 segment (from its "II").
Bytes exifTiff(const Bytes& jpeg) {
  for (const IgcJpegTest::Part& p : IgcJpegTest::streamParts(jpeg))
    if (p.code == 0xE1 && p.body.size() > 6 && std::memcmp(p.body.data(), "Exif\0\0", 6) == 0)
      return Bytes(p.body.begin() + 6, p.body.end());
  return {};
}

// An image written with the Exif flag: the thumbnail-scale raster first
// (flat white), then the image.
Bytes exifFile(const std::string& path, int w, int h, const IgcBag* extra = nullptr, double* scale = nullptr) {
  IgcSmartPointer<IgcBag> o = saveOptions(w, h, Irs::RGB);
  o->setParent(extra);
  o->put(new IgcBagItem_bool(IgcKey_JpegIsExif::id(), true));
  o->put(new IgcBagItem_bool(IgcKey_JpegWriteJfifHeader::id(), false));
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeCreate);
  IgcFfJpegCompressor c(f.get(), o.get());
  const double s = c.thumbnailScale();
  if (scale) *scale = s;
  EXPECT_TRUE(c.wantsScale(s));
  EXPECT_TRUE(c.wantsScale(1.0));
  EXPECT_FALSE(c.wantsScale(s == 0.5 ? 0.25 : 0.5));
  const int tw = static_cast<int>(std::ceil(w * s)), th = static_cast<int>(std::ceil(h * s));
  IrsRas thumb = rasterOf(Irs::RGB, IgcRect(0, 0, tw, th), Bytes(std::size_t(tw) * th * 3, 255));
  thumb.setScale(s);
  if (s != 1.0) c.writeRaster(thumb);
  c.writeRaster(rasterOf(Irs::RGB, IgcRect(0, 0, w, h), smooth(w, h, 3)));
  return IgcJpegTest::readFile(path);
}

std::string textAt(const Bytes& tiff, std::size_t at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(&tiff[at]), n);
}

// Bytes of a JPEG stream with an APP13 segment holding a thumbnail resource.
Bytes withPhotoshopThumbnail(const Bytes& image, const Bytes& thumb, int id, int tw, int th) {
  Bytes res = {'8', 'B', 'I', 'M', static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0, 0};
  const std::uint32_t size = 28 + static_cast<std::uint32_t>(thumb.size());
  for (int k = 3; k >= 0; --k) res.push_back(static_cast<std::uint8_t>(size >> (8 * k)));
  const std::uint32_t head[6] = {1, std::uint32_t(tw), std::uint32_t(th), std::uint32_t(tw * 3), std::uint32_t(tw * th * 3),
                                 std::uint32_t(thumb.size())};
  for (std::uint32_t v : head)
    for (int k = 3; k >= 0; --k) res.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  res.insert(res.end(), {0, 24, 0, 1});
  res.insert(res.end(), thumb.begin(), thumb.end());
  if (res.size() % 2) res.push_back(0);
  const std::string name("Photoshop 3.0", 14);
  Bytes seg = {0xFF, 0xED, 0, 0};
  seg.reserve(18 + res.size());
  for (char c : name) seg.push_back(static_cast<std::uint8_t>(c));
  seg.insert(seg.end(), res.begin(), res.end());
  seg[2] = static_cast<std::uint8_t>((seg.size() - 2) >> 8);
  seg[3] = static_cast<std::uint8_t>(seg.size() - 2);
  // "Photoshop" in the head marks the file as Photoshop's.
  Bytes out(image.begin(), image.begin() + 2);
  out.insert(out.end(), seg.begin(), seg.end());
  out.insert(out.end(), image.begin() + 2, image.end());
  return out;
}

}  // namespace

// Make "Cam" (odd: one zero, Mp 4), Model "X1" (even: two zeros, Dp 4):
// Model at TIFF offset 162, directory 1 at 166.
TEST(IgcFfJpegMetadata, ExifSegmentLayout) {
  PictavoTest::TempDir dir;
  IgcSmartPointer<IgcBag> extra = IgcBag::create();
  extra->put(new IgcBagItem_IgcString(IgcKey_JpegExifMake::id(), IgcString("Cam")));
  extra->put(new IgcBagItem_IgcString(IgcKey_JpegExifModel::id(), IgcString("X1")));
  extra->put(new IgcBagItem_IgcString(IgcKey_JpegExifDateTime::id(), IgcString("2020:01:02 03:04:05 and more")));
  extra->put(new IgcBagItem_IgcString(IgcKey_JpegExifOriginalDateTime::id(), IgcString("2019")));
  extra->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(300, 300)));
  double s = 0;
  const Bytes jpeg = exifFile(dir.file("e.jpg"), 1000, 750, extra.get(), &s);
  EXPECT_EQ(s, 0.125);  // 1000 x 750, 500 x 375, 250 x 188, 125 x 94
  const Bytes t = exifTiff(jpeg);
  ASSERT_GT(t.size(), 460u);
  EXPECT_EQ(textAt(t, 0, 4), std::string("II*\0", 4));
  EXPECT_EQ(le32(t, 4), 8u);
  EXPECT_EQ(le16(t, 8), 9u);
  // Entries of directory 0: Make, Model, then the fixed ones.
  // Texts of up to four bytes with their zero are also the entry's value
  // (TIFF readers take them from there, not from an offset).
  EXPECT_EQ(le16(t, 10), 271u);
  EXPECT_EQ(le32(t, 14), 4u);
  EXPECT_EQ(textAt(t, 18, 4), std::string("Cam\0", 4));
  EXPECT_EQ(le16(t, 22), 272u);
  EXPECT_EQ(le32(t, 26), 3u);
  EXPECT_EQ(textAt(t, 30, 4), std::string("X1\0\0", 4));
  EXPECT_EQ(le32(t, 118), 166u);  // directory 1
  EXPECT_EQ(textAt(t, 158, 4), std::string("Cam\0", 4));
  EXPECT_EQ(textAt(t, 162, 4), std::string("X1\0\0", 4));
  EXPECT_EQ(le32(t, 122), 3000000u);
  EXPECT_EQ(le32(t, 126), 10000u);
  EXPECT_EQ(textAt(t, 138, 20), std::string("2020:01:02 03:04:05\0", 20));
  EXPECT_EQ(le16(t, 166), 8u);
  // The thumbnail's resolution is the image's times the scale.
  EXPECT_EQ(le32(t, 260 + 8), 375000u);
  const std::uint32_t thumbAt = 460 + 8, thumbLength = le32(t, 166 + 2 + 6 * 12 + 8);
  EXPECT_EQ(le32(t, 166 + 2 + 5 * 12 + 8), thumbAt);
  ASSERT_EQ(t.size(), thumbAt + thumbLength);
  EXPECT_EQ(t[thumbAt], 0xFF);
  EXPECT_EQ(t[thumbAt + 1], 0xD8);
  // Dates: a short property is taken whole and zero-padded; an absent one
  // is the time of writing.
  EXPECT_EQ(textAt(t, 390 + 8, 20), std::string("2019", 4) + std::string(16, '\0'));
  const std::string digitized = textAt(t, 410 + 8, 19);
  const std::string form = "dddd:dd:dd dd:dd:dd";
  for (std::size_t i = 0; i < form.size(); ++i)
    EXPECT_TRUE(form[i] == 'd' ? digitized[i] >= '0' && digitized[i] <= '9' : digitized[i] == form[i]) << digitized;
  EXPECT_EQ(t[410 + 8 + 19], 0);
  EXPECT_EQ(textAt(t, 430 + 8 + 2 + 8, 4), std::string("R98\0", 4));

  // The 125 x 94 raster sits centred at (17, 13) of the 160 x 120 thumbnail.
  const Bytes thumb(t.begin() + thumbAt, t.end());
  int comps = 0;
  const Bytes px = IgcJpegTest::decodeAll(thumb, &comps);
  ASSERT_EQ(px.size(), std::size_t(160 * 120 * 3));
  auto at = [&](int x, int y) { return px[(std::size_t(y) * 160 + x) * 3 + 1]; };
  for (auto [x, y] : {std::pair{20, 60}, {138, 60}, {60, 16}, {60, 103}}) EXPECT_GT(at(x, y), 200) << x << "," << y;
  for (auto [x, y] : {std::pair{13, 60}, {146, 60}, {60, 9}, {60, 111}}) EXPECT_LT(at(x, y), 50) << x << "," << y;

  // The reader: the Photoshop segment (the resolution) comes first, so the
  // head is not an Exif file's.
  IgcSmartPointer<IgcFileRaw> f = openRead(dir.file("e.jpg"));
  IgcFfJpegDecompressor d(f.get());
  EXPECT_FALSE(IgcFfJpeg::isExif(d.bag()));
}

// Make and Model texts are capped so the segment's length never wraps.
TEST(IgcFfJpegMetadata, LongExifTextsAreCapped) {
  PictavoTest::TempDir dir;
  IgcSmartPointer<IgcBag> extra = IgcBag::create();
  extra->put(new IgcBagItem_IgcString(IgcKey_JpegExifMake::id(), IgcString(std::string(70000, 'M').c_str())));
  const Bytes t = exifTiff(exifFile(dir.file("e.jpg"), 100, 80, extra.get()));
  ASSERT_GT(t.size(), 20u);
  EXPECT_EQ(le32(t, 14), std::uint32_t(IgcFfJpegCompressor::kMaxExifText + 1));
  EXPECT_EQ(le32(t, 18), 158u);
  EXPECT_EQ(textAt(t, 158, 4), "MMMM");
  // "Unknown model": 14 bytes at its offset, 158 + 256.
  EXPECT_EQ(le32(t, 30), 158u + 256);
  EXPECT_EQ(textAt(t, 158 + 256, 14), std::string("Unknown model\0", 14));
  // Without JFIF and APP13 the Exif segment follows SOI: an Exif file.
  IgcSmartPointer<IgcFileRaw> f = openRead(dir.file("e.jpg"));
  IgcFfJpegDecompressor d(f.get());
  EXPECT_TRUE(IgcFfJpeg::isExif(d.bag()));
}

// A clip path and an embedded path go out in APP13 and come back in pixels;
// a flatness of 0.1 is not kept, 100 is.
TEST(IgcFfJpegMetadata, PathsThroughPhotoshopResources) {
  PictavoTest::TempDir dir;
  IgcPath clip;
  clip.moveTo(IgcFXY(20, 10));
  clip.lineTo(IgcFXY(180, 10));
  clip.lineTo(IgcFXY(100, 90));
  clip.closeContour();
  clip.setName("Clip");
  IgcPath other = clip;
  other.setName("Other");
  for (double flatness : {0.1, 100.0}) {
    SCOPED_TRACE(flatness);
    IgcSmartPointer<IgcBag> o = saveOptions(200, 100, Irs::RGB);
    o->put(new IgcBagItem_IgcPath(IgcKey_ImageClipPath::id(), clip));
    o->put(new IgcBagItem_IgcPath(IgcKey_ImageEmbeddedPath2::id(), other));
    o->put(new IgcBagItem_double(IgcKey_ImageClipPathFlatness::id(), flatness));
    const std::string path = dir.file("p.jpg");
    {
      IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeCreate);
      IgcFfJpegCompressor c(f.get(), o.get());
      EXPECT_EQ(c.bag()->find(IgcKey_ImageClipPathFlatness::id()) != nullptr, flatness == 100.0);
      c.writeRaster(rasterOf(Irs::RGB, IgcRect(0, 0, 200, 100), smooth(200, 100, 3)));
    }
    IgcSmartPointer<IgcFileRaw> f = openRead(path);
    IgcFfJpegDecompressor d(f.get());
    const IgcPath back = IgcFfImageProps::clipPath(d.bag());
    ASSERT_EQ(back.body()->contourCount(), 1);
    // Embedded paths come back by their place among the file's paths.
    EXPECT_EQ(IgcFfImageProps::embeddedPath(d.bag(), 1).body()->contourCount(), 1);
    EXPECT_EQ(IgcBagValueOr<int>(d.bag(), IgcKey_ImagePathCount::id(), 0), 2);
    EXPECT_EQ(d.bag()->find(IgcKey_ImageClipPathFlatness::id()) != nullptr, flatness == 100.0);
  }
}

// An embedded Photoshop thumbnail is the thumbnail whatever the size asked;
// resource 1033 holds blue first and comes out as RGB, 1036 as stored.
TEST(IgcFfJpegMetadata, PhotoshopThumbnails) {
  PictavoTest::TempDir dir;
  const int tw = 24, th = 16;
  Bytes rgb;
  for (int i = 0; i < tw * th; ++i) rgb.insert(rgb.end(), {250, 128, 5});
  const Bytes thumb = IgcJpegTest::encode(rgb, tw, th, 3, JCS_RGB, 100);
  const Bytes image = IgcJpegTest::encode(IgcJpegTest::pattern(96, 64, 3), 96, 64, 3, JCS_RGB, 80);
  for (int id : {1033, 1036}) {
    SCOPED_TRACE(id);
    const std::string path = dir.file(std::to_string(id) + ".jpg");
    IgcJpegTest::writeFile(path, withPhotoshopThumbnail(image, thumb, id, tw, th));
    IgcSmartPointer<IgcFileRaw> f = openRead(path);
    IgcFfJpegDecompressor d(f.get());
    ASSERT_TRUE(d.hasPhotoshopThumbnail());
    EXPECT_EQ(d.thumbnailSize(10, 10), IgcXY(tw, th));
    EXPECT_EQ(d.thumbnailSize(500, 500), IgcXY(tw, th));
    IrsRas t = d.readThumbnail(IgcXY(tw, th));
    EXPECT_EQ(t.rect(), IgcRect(0, 0, tw, th));
    EXPECT_EQ(t.pixelType(), IrsPixelType(Irs::RGB));
    EXPECT_DOUBLE_EQ(t.scale(), 0.25);
    const Bytes px = samplesOf(t);
    const int red = px[0], blue = px[2];
    if (id == 1036) {
      EXPECT_GE(red, 245);
      EXPECT_LE(blue, 10);
    } else {
      EXPECT_LE(red, 10);
      EXPECT_GE(blue, 245);
    }
    // A copy keeps the thumbnail's place but not its size.
    IgcFfJpegDecompressor copy(d);
    EXPECT_EQ(copy.photoshopThumbnailOffset(), d.photoshopThumbnailOffset());
  }
}
