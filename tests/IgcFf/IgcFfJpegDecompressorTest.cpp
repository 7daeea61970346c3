// The JPEG reader codec: head classification, the properties it describes,
// strips, restarts of files of several scans, DCT-scale choice, restart
// points in place of copies, the wrapped files' tone table, ICC assembly,
// Photoshop resources from the header only, thumbnails, and malformed files.

#include <gtest/gtest.h>

#include <cstring>

#include "IgcFf/JpegCodec.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "IgcFf/IgcFfException.h"
#include "IgcIo/IgcIoException.h"

using namespace JpegCodecTest;
using IgcFfTest::caught;

namespace {

class IgcFfJpegDecompressorTest : public ::testing::Test {
 protected:
  std::string put(const Bytes& bytes) {
    const std::string path = dir_.file("t" + std::to_string(n_++) + ".jpg");
    IgcJpegTest::writeFile(path, bytes);
    return path;
  }
  IgcSmartPointer<IgcFileRaw> fileOf(const Bytes& bytes) { return openRead(put(bytes)); }
  PictavoTest::TempDir dir_;
  int n_ = 0;
};

Bytes rgbJpeg(int w, int h, int quality = 90, bool progressive = false, int restartRows = 0) {
  return IgcJpegTest::encode(IgcJpegTest::pattern(w, h, 3), w, h, 3, JCS_RGB, quality, true, restartRows, progressive);
}

// Every strip of a decompressor until the empty raster, joined.
Bytes readStrips(IgcFfJpegDecompressor& d, std::vector<IgcRect>* rects = nullptr) {
  Bytes all;
  for (int guard = 0; guard < 10000; ++guard) {
    IrsRas r = d.readRows();
    if (r.isEmpty()) break;
    if (rects) rects->push_back(r.rect());
    const Bytes s = samplesOf(r);
    all.insert(all.end(), s.begin(), s.end());
  }
  return all;
}

}  // namespace

TEST_F(IgcFfJpegDecompressorTest, HeadClassification) {
  struct Case {
    const char* name;
    Bytes head;
    bool jpeg, wrapped, photoshop, exif;
    std::int64_t offset;
  };
  auto bytes = [](std::initializer_list<int> l, std::size_t size = 0, std::string at6 = "") {
    Bytes b;
    for (int v : l) b.push_back(static_cast<std::uint8_t>(v));
    if (b.size() < size) b.resize(size, 0x20);
    std::memcpy(b.data() + 6, at6.data(), std::min(at6.size(), b.size() > 6 ? b.size() - 6 : 0));
    return b;
  };
  Bytes h128(140, 0);
  h128[128] = 0xFF, h128[129] = 0xD8, h128[130] = 0xFF;
  std::memcpy(&h128[134], "Photoshop", 6);  // cut short by the file's end: no match
  Bytes h128ps = h128;
  h128ps.resize(150, 0);
  std::memcpy(&h128ps[134], "Photoshop", 9);
  Bytes wrapper(130, 0);
  wrapper[0] = wrapper[4] = 0x10;
  wrapper[124] = 0xFF, wrapper[125] = 0xD8, wrapper[126] = 0xFF;
  Bytes shortWrapper(100, 0);
  shortWrapper[0] = shortWrapper[4] = 0x10;
  Bytes h132(132, 0);
  h132[128] = 0xFF, h132[129] = 0xD8, h132[130] = 0xFF;
  const Case cases[] = {
      {"4 bytes", bytes({0xFF, 0xD8, 0xFF, 0xE0}), false, false, false, false, 0},
      {"5 bytes", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0}), true, false, false, false, 0},
      {"exif MM", bytes({0xFF, 0xD8, 0xFF, 0xE1, 0, 0}, 20, std::string("Exif\0\0MM", 8)), true, false, false, true, 0},
      {"exif II", bytes({0xFF, 0xD8, 0xFF, 0xE1, 0, 0}, 20, std::string("Exif\0\0II", 8)), true, false, false, true, 0},
      {"exif IM", bytes({0xFF, 0xD8, 0xFF, 0xE1, 0, 0}, 20, std::string("Exif\0\0IM", 8)), true, false, false, false, 0},
      {"exif cut short", bytes({0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0, 'M'}), true, false, false,
       false, 0},
      {"photoshop", bytes({0xFF, 0xD8, 0xFF, 0xED, 0, 0}, 30, "Photoshop 3.0"), true, false, true, false, 0},
      {"photoshop cut", bytes({0xFF, 0xD8, 0xFF, 0xED, 0, 0, 'P', 'h', 'o', 't', 'o', 's', 'h', 'o'}), true, false,
       false, false, 0},
      {"wrapper", wrapper, true, true, false, false, 124},
      {"wrapper too short", shortWrapper, false, false, false, false, 124},
      {"128 header", h128, true, false, false, false, 128},
      {"128 header photoshop", h128ps, true, false, true, false, 128},
      {"132 bytes", h132, false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t offset = 0;
    bool wrapped = true, photoshop = true, exif = true;
    // Through a buffer of exactly the head's bytes, so a read past them shows.
    std::vector<unsigned char> exact(c.head.begin(), c.head.end());
    EXPECT_EQ(IgcFfJpeg::classifyHead(exact.data(), static_cast<int>(exact.size()), offset, wrapped, photoshop, exif),
              c.jpeg);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(wrapped, c.wrapped);
    EXPECT_EQ(photoshop, c.photoshop);
    EXPECT_EQ(exif, c.exif);
    IgcSmartPointer<IgcFileRaw> f = fileOf(c.head);
    EXPECT_EQ(IgcFfJpeg::detect(f.get()), c.jpeg);
  }
}

TEST_F(IgcFfJpegDecompressorTest, StripsOf64RowsThenAnEmptyRaster) {
  const int w = 50, h = 150;
  const Bytes jpeg = rgbJpeg(w, h);
  IgcSmartPointer<IgcFileRaw> f = fileOf(jpeg);
  IgcFfJpegDecompressor d(f.get());
  EXPECT_EQ(d.pixelType(), IrsPixelType(Irs::RGB));
  EXPECT_EQ(d.dim(), IgcXY(w, h));
  EXPECT_EQ(d.fileDepth(), 24);
  EXPECT_EQ(IgcFfJpeg::dataOrder(d.bag()), 1);
  EXPECT_EQ(IgcFfImageProps::fileFormat(d.bag()), 7);
  EXPECT_TRUE(d.bag()->isLocked());
  std::vector<IgcRect> rects;
  const Bytes all = readStrips(d, &rects);
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[0], IgcRect(0, 0, w, 64));
  EXPECT_EQ(rects[1], IgcRect(0, 64, w, 128));
  EXPECT_EQ(rects[2], IgcRect(0, 128, w, 150));
  EXPECT_EQ(all, IgcJpegTest::decodeAll(jpeg));
  EXPECT_TRUE(d.readRows().isEmpty());
}

// A file of several scans comes whole; read again, it restarts.
TEST_F(IgcFfJpegDecompressorTest, ProgressiveFileIsReadWholeAndRestarts) {
  const int w = 40, h = 90;
  const Bytes jpeg = rgbJpeg(w, h, 80, true);
  IgcSmartPointer<IgcFileRaw> f = fileOf(jpeg);
  IgcFfJpegDecompressor d(f.get());
  EXPECT_EQ(IgcFfJpeg::dataOrder(d.bag()), 2);
  EXPECT_EQ(d.rowsPerRead(), h);
  IrsRas first = d.readRows();
  EXPECT_EQ(first.rect(), IgcRect(0, 0, w, h));
  const Bytes expected = IgcJpegTest::decodeAll(jpeg);
  EXPECT_EQ(samplesOf(first), expected);
  IrsRas again = d.readRows();
  EXPECT_EQ(again.rect(), IgcRect(0, 0, w, h));
  EXPECT_EQ(samplesOf(again), expected);
}

// A DCT-scaled decoder of several scans restarts at its own scale.
TEST_F(IgcFfJpegDecompressorTest, ScaledProgressiveRestartKeepsItsScale) {
  const Bytes jpeg = rgbJpeg(160, 120, 80, true);
  IgcSmartPointer<IgcFileRaw> f = fileOf(jpeg);
  IgcFfJpegDecompressor d(f.get(), nullptr, 0, IgcXY(40, 30));
  EXPECT_EQ(d.scale(), 0.25);
  IrsRas first = d.readRows();
  IrsRas again = d.readRows();
  EXPECT_EQ(first.rect(), IgcRect(0, 0, 40, 30));
  EXPECT_EQ(again.rect(), IgcRect(0, 0, 40, 30));
  EXPECT_EQ(again.scale(), 0.25);
  EXPECT_EQ(samplesOf(again), samplesOf(first));
}

TEST_F(IgcFfJpegDecompressorTest, DctScaleChoice) {
  struct Case {
    int w, h, tw, th;
    double scale;
    int ow, oh;
  } cases[] = {
      {1600, 1200, 160, 120, 0.125, 200, 150},
      {300, 200, 160, 120, 1.0, 300, 200},
      {1600, 1200, 400, 300, 0.25, 400, 300},
      {1600, 1200, 0, 0, 1.0, 1600, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "@" + std::to_string(c.tw));
    IgcSmartPointer<IgcFileRaw> f = fileOf(IgcJpegTest::encode(Bytes(c.w * c.h, 128), c.w, c.h, 1, JCS_GRAYSCALE, 50));
    IgcFfJpegDecompressor d(f.get(), nullptr, 0, IgcXY(c.tw, c.th));
    EXPECT_EQ(d.scale(), c.scale);
    EXPECT_EQ(d.outputWidth(), c.ow);
    EXPECT_EQ(d.outputHeight(), c.oh);
    EXPECT_EQ(d.dim(), IgcXY(c.w, c.h));
    d.setRowsPerRead(c.oh);
    IrsRas r = d.readRows();
    EXPECT_EQ(r.rect(), IgcRect(0, 0, c.ow, c.oh));
    EXPECT_EQ(r.scale(), c.scale);
  }
}

// A copy is a restart point: it delivers the strip the original would
// deliver next, and neither moves the other.
TEST_F(IgcFfJpegDecompressorTest, CopyAfterTwoStripsDeliversTheThird) {
  const int w = 64, h = 200;
  for (int restartRows : {0, 1}) {
    SCOPED_TRACE(restartRows);
    const Bytes jpeg = rgbJpeg(w, h, 85, false, restartRows);
    IgcSmartPointer<IgcFileRaw> f = fileOf(jpeg);
    IgcFfJpegDecompressor d(f.get());
    d.setRowsPerRead(48);
    const Bytes whole = IgcJpegTest::decodeAll(jpeg);
    auto strip = [&](int k) {
      return Bytes(whole.begin() + k * 48 * w * 3, whole.begin() + std::min(h, (k + 1) * 48) * w * 3);
    };
    d.readRows();
    d.readRows();
    IgcFfJpegDecompressor copy(d);
    IrsRas third = copy.readRows();
    EXPECT_EQ(third.rect(), IgcRect(0, 96, w, 144));
    EXPECT_EQ(samplesOf(third), strip(2));
    EXPECT_EQ(IgcFfJpeg::dataOrder(copy.bag()), 1);  // through the parent bag
    IrsRas fourth = copy.readRows();
    EXPECT_EQ(samplesOf(fourth), strip(3));
    // The original did not move.
    IrsRas originals = d.readRows();
    EXPECT_EQ(originals.rect(), IgcRect(0, 96, w, 144));
    EXPECT_EQ(samplesOf(originals), strip(2));
  }
}

// Strips shorter than the rows of one iMCU row (v sampling 3: 24 rows) are
// delivered whole and in place.
TEST_F(IgcFfJpegDecompressorTest, StripsOfAnyHeightOverTallSampling) {
  const int w = 40, h = 100;
  IgcSmartPointer<IgcJpegDstMem> dst(new IgcJpegDstMem);
  {
    IgcJpegCompressor c(dst.get());
    c.setImage(w, h, 3, JCS_RGB);
    c.setQuality(80);
    c.setLumaSampling(1, 3);
    c.start();
    const Bytes rgb = IgcJpegTest::pattern(w, h, 3);
    c.writeRows(rgb.data(), w * 3, h);
    c.finish();
  }
  const auto b = dst->take();
  const Bytes jpeg(b.begin(), b.end());
  for (int strip : {16, 32, 7}) {
    SCOPED_TRACE(strip);
    IgcSmartPointer<IgcFileRaw> f = fileOf(jpeg);
    IgcFfJpegDecompressor d(f.get());
    d.setRowsPerRead(strip);
    std::vector<IgcRect> rects;
    EXPECT_EQ(readStrips(d, &rects), IgcJpegTest::decodeAll(jpeg));
    EXPECT_EQ(rects.size(), std::size_t((h + strip - 1) / strip));
  }
}

TEST_F(IgcFfJpegDecompressorTest, ResolutionRules) {
  const Bytes rgb = IgcJpegTest::pattern(16, 16, 3);
  // JFIF in dots per centimetre.
  IgcSmartPointer<IgcBag> o = saveOptions(16, 16, Irs::RGB);
  o->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(71.12, 71.12)));
  {
    IgcSmartPointer<IgcFileRaw> f = fileOf(encodeToMemory(o.get(), Irs::RGB, rgb, 16, 16));
    IgcFfJpegDecompressor d(f.get());
    EXPECT_NEAR(d.dpi().x, 71.12, 1e-9);  // 28 dpcm
    EXPECT_NEAR(d.dpi().y, 71.12, 1e-9);
  }
  // No density: RGB has none.
  {
    IgcSmartPointer<IgcFileRaw> f = fileOf(encodeToMemory(saveOptions(16, 16, Irs::RGB).get(), Irs::RGB, rgb, 16, 16));
    IgcFfJpegDecompressor d(f.get());
    EXPECT_EQ(d.dpi(), IgcFXY(0, 0));
  }
  // CMYK (no JFIF): the Photoshop resolution, else 72.
  const Bytes cmyk = IgcJpegTest::pattern(16, 16, 4);
  {
    IgcSmartPointer<IgcFileRaw> f = fileOf(encodeToMemory(saveOptions(16, 16, Irs::CMYK).get(), Irs::CMYK, cmyk, 16, 16));
    IgcFfJpegDecompressor d(f.get());
    EXPECT_EQ(d.pixelType(), IrsPixelType(Irs::CMYK));
    EXPECT_EQ(d.fileDepth(), 32);
    EXPECT_EQ(d.dpi(), IgcFXY(72, 72));
  }
  IgcSmartPointer<IgcBag> oc = saveOptions(16, 16, Irs::CMYK);
  oc->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(300, 200)));
  const std::string path = dir_.file("cmyk.jpg");
  encodeToFile(path, oc.get(), Irs::CMYK, cmyk, 16, 16);
  IgcSmartPointer<IgcFileRaw> f = openRead(path);
  IgcFfJpegDecompressor d(f.get());
  EXPECT_EQ(d.dpi(), IgcFXY(300, 200));
  EXPECT_EQ(d.photoshopResolution(), IgcFXY(300, 200));
}

// CMYK comes out inverted into the engine's form: what the writer took.
TEST_F(IgcFfJpegDecompressorTest, CmykRoundTripsThroughTheWriter) {
  const int w = 32, h = 24;
  const Bytes cmyk = smooth(w, h, 4);
  IgcSmartPointer<IgcFileRaw> f = fileOf(encodeToMemory(saveOptions(w, h, Irs::CMYK, 100).get(), Irs::CMYK, cmyk, w, h));
  IgcFfJpegDecompressor d(f.get());
  const Bytes back = samplesOf(d.readRows());
  ASSERT_EQ(back.size(), cmyk.size());
  EXPECT_GE(psnr(cmyk, back), 45.0);
}

// Behind the 124-byte wrapper RGB samples pass the tone table (128 -> 154);
// gray ones (one sample a pixel) do not.
TEST_F(IgcFfJpegDecompressorTest, WrappedFilesToneTable) {
  const int w = 16, h = 16;
  for (int comps : {3, 1}) {
    SCOPED_TRACE(comps);
    const Bytes jpeg = IgcJpegTest::encode(Bytes(w * h * comps, 128), w, h, comps, comps == 3 ? JCS_RGB : JCS_GRAYSCALE, 100);
    Bytes wrapped(124, 0);
    wrapped[0] = wrapped[4] = 0x10;
    wrapped.insert(wrapped.end(), jpeg.begin(), jpeg.end());
    IgcSmartPointer<IgcFileRaw> f = fileOf(wrapped);
    IgcFfJpegDecompressor d(f.get());
    EXPECT_TRUE(d.isWrapped());
    EXPECT_EQ(d.startOffset(), 124);
    const Bytes plain = IgcJpegTest::decodeAll(jpeg);
    ASSERT_EQ(plain[0], 128);
    const Bytes got = samplesOf(d.readRows());
    ASSERT_EQ(got.size(), plain.size());
    if (comps == 3)
      EXPECT_EQ(got, Bytes(plain.size(), 154));
    else
      EXPECT_EQ(got, plain);
  }
}

TEST_F(IgcFfJpegDecompressorTest, IccChunksAssembleInAnyOrder) {
  auto chunk = [](int no, int count, Bytes data) {
    Bytes c(std::begin("ICC_PROFILE"), std::end("ICC_PROFILE"));
    c.push_back(static_cast<std::uint8_t>(no));
    c.push_back(static_cast<std::uint8_t>(count));
    c.insert(c.end(), data.begin(), data.end());
    return c;
  };
  const Bytes a = {1, 2, 3}, b = {4, 5};
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    bool ok;
    Bytes profile;
  } cases[] = {
      {"1,2", {chunk(1, 2, a), chunk(2, 2, b)}, true, {1, 2, 3, 4, 5}},
      {"2,1", {chunk(2, 2, b), chunk(1, 2, a)}, true, {1, 2, 3, 4, 5}},
      {"1,1", {chunk(1, 2, a), chunk(1, 2, b)}, false, {}},
      {"missing 2", {chunk(1, 2, a)}, false, {}},
      {"counts differ", {chunk(1, 2, a), chunk(2, 3, b)}, false, {}},
      {"number 0", {chunk(0, 1, a)}, false, {}},
      {"number past count", {chunk(2, 1, a)}, false, {}},
      {"empty", {chunk(1, 1, {})}, false, {}},
      {"none", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(IgcFfJpegDecompressor::assembleIccProfile(c.chunks, out), c.ok);
    EXPECT_EQ(out, c.profile);
  }
  // Through a file: the bag's profile.
  Bytes profile(70000);
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i % 251);
  IgcSmartPointer<IgcBufBase> icc = IgcBufBase::create(IgcBufSpec(static_cast<int>(profile.size()), 8));
  std::memcpy(icc->rwData(), profile.data(), profile.size());
  IgcSmartPointer<IgcBag> o = saveOptions(16, 16, Irs::BW);
  o->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), icc));
  o->put(new IgcBagItem_int(IgcKey_ImageOriginalPixelType::id(), int(Irs::BW)));
  IgcSmartPointer<IgcFileRaw> f = fileOf(encodeToMemory(o.get(), Irs::BW, Bytes(256, 9), 16, 16));
  IgcFfJpegDecompressor d(f.get());
  IgcSmartPointer<IgcBufBase> got = IgcFfImageProps::iccProfile(d.bag());
  ASSERT_TRUE(got);
  EXPECT_EQ(Bytes(got->data(), got->data() + got->byteLength()), profile);
}

// "8BIM" outside the header's Photoshop segments (after the image here) is
// never parsed as resources.
TEST_F(IgcFfJpegDecompressorTest, PhotoshopResourcesOnlyFromTheHeader) {
  Bytes jpeg = rgbJpeg(16, 16);
  // A comment with "Photoshop" in the head, so the file counts as Photoshop's.
  const char com[] = {'\xFF', '\xFE', 0, 11, 'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p'};
  jpeg.insert(jpeg.begin() + 2, com, com + sizeof com);
  // After EOI: a thumbnail resource (1036) and an IPTC record (1028).
  Bytes tail = {'8', 'B', 'I', 'M', 0x04, 0x0C, 0, 0, 0, 0, 0, 40};
  tail.resize(tail.size() + 28, 0);
  tail.insert(tail.end(), {0xFF, 0xD8, 0xFF, 0xD9, 0, 0, 0, 0, 0, 0, 0, 0});
  const Bytes iptc = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4};
  tail.insert(tail.end(), iptc.begin(), iptc.end());
  jpeg.insert(jpeg.end(), tail.begin(), tail.end());
  IgcSmartPointer<IgcFileRaw> f = fileOf(jpeg);
  IgcFfJpegDecompressor d(f.get());
  EXPECT_TRUE(d.isPhotoshop());
  EXPECT_FALSE(d.hasPhotoshopThumbnail());
  EXPECT_EQ(d.bag()->find(IgcKey_PhotoshopIptcRecord::id()), nullptr);
  EXPECT_EQ(d.bag()->find(IgcKey_ImagePathCount::id()), nullptr);
}

TEST_F(IgcFfJpegDecompressorTest, ThumbnailSizes) {
  IgcSmartPointer<IgcFileRaw> f = fileOf(IgcJpegTest::encode(Bytes(1600 * 1200, 100), 1600, 1200, 1, JCS_GRAYSCALE, 30));
  IgcFfJpegDecompressor d(f.get());
  EXPECT_FALSE(d.hasPhotoshopThumbnail());
  EXPECT_EQ(d.thumbnailSize(100, 400), IgcXY(200, 150));
  EXPECT_EQ(d.thumbnailSize(900, 100), IgcXY(0, 0));
  EXPECT_EQ(d.thumbnailSize(500, 300), IgcXY(400, 300));
  EXPECT_EQ(d.thumbnailSize(800, 600), IgcXY(800, 600));
  IrsRas t = d.readThumbnail(IgcXY(200, 150));
  EXPECT_EQ(t.rect(), IgcRect(0, 0, 200, 150));
  EXPECT_EQ(t.scale(), 0.125);
}

// Malformed streams end in the codec's exceptions, never past the file.
TEST_F(IgcFfJpegDecompressorTest, MalformedFiles) {
  const std::string fixtures = IGCJPEG_FIXTURES;
  struct Case {
    const char* file;
    const char* text;  // the start of the message
  } cases[] = {
      {"empty.jpg", "Unexpected end of file reading file "},
      {"no-soi.jpg", "Jpeg Internal Error: Not a JPEG file: starts with 0xff 0xe0"},
      {"truncated-header.jpg", "Unexpected end of file reading file "},
      {"truncated-data.jpg", "Unexpected end of file reading file "},
      {"app0-past-end.jpg", "Unexpected end of file reading file "},
      {"dqt-past-end.jpg", "Jpeg Internal Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    IgcSmartPointer<IgcFileRaw> f = openRead(fixtures + "/" + c.file);
    IgcExceptionPtr e = caught([&] {
      IgcFfJpegDecompressor d(f.get());
      for (int i = 0; i < 4 && !d.readRows().isEmpty(); ++i) {
      }
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(e->description()).rfind(c.text, 0), 0u) << e->description();
  }
  // A file missing only its EOI: the file ends before its stream does.
  IgcSmartPointer<IgcFileRaw> f = openRead(fixtures + "/no-eoi.jpg");
  IgcExceptionPtr noEoi = caught([&] {
    IgcFfJpegDecompressor d(f.get());
    d.readRows();
  });
  ASSERT_TRUE(noEoi);
  EXPECT_NE(dynamic_cast<IgcIoEx_Unexpected_EndOfFile*>(noEoi.get()), nullptr) << noEoi->description();
  // Two components: no pixel type of the engine.
  IgcSmartPointer<IgcFileRaw> two = fileOf(IgcJpegTest::encode(Bytes(16 * 16 * 2, 60), 16, 16, 2, JCS_UNKNOWN, 75));
  IgcExceptionPtr e = caught([&] { IgcFfJpegDecompressor bad(two.get()); });
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->description(), "Unsupported (Jpeg): Jpeg pixel type: Unknown");
}

// Segments longer than the source's buffer are skipped in the file, and
// reading goes on at the right offset.
TEST_F(IgcFfJpegDecompressorTest, SkipsPastTheBufferKeepTheOffset) {
  Bytes jpeg = rgbJpeg(30, 20);
  const Bytes expected = IgcJpegTest::decodeAll(jpeg);
  for (int length : {10000, 4093, 4094, 60000}) {
    SCOPED_TRACE(length);
    Bytes seg = {0xFF, 0xE9, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    // Markers inside: a reader that lost its place would take them.
    for (int i = 2; i < length; ++i) seg.push_back(i % 2 ? 0xD9 : 0xFF);
    Bytes withSeg = jpeg;
    withSeg.insert(withSeg.begin() + 2, seg.begin(), seg.end());
    IgcSmartPointer<IgcFileRaw> f = fileOf(withSeg);
    IgcFfJpegDecompressor d(f.get());
    EXPECT_EQ(samplesOf(d.readRows()), expected);
  }
}

// Cut at every byte, every file ends in an engine exception or reads, and
// never reads or writes out of bounds (this runs under the sanitizers).
TEST_F(IgcFfJpegDecompressorTest, TruncatedAtEveryByte) {
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive);
    const Bytes jpeg = rgbJpeg(24, 20, 75, progressive, 1);
    int failed = 0;
    for (std::size_t n = 0; n < jpeg.size(); ++n) {
      IgcSmartPointer<IgcFileRaw> f = fileOf(Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(n)));
      IgcExceptionPtr e = caught([&] {
        IgcFfJpegDecompressor d(f.get());
        IgcFfJpegDecompressor copy(d);
        (void)d.readRows();
        (void)copy.readRows();
      });
      if (e) ++failed;
    }
    // Every cut loses the end of the stream: none reads.
    EXPECT_EQ(failed, static_cast<int>(jpeg.size()));
  }
}

// Sizes from the header: a frame of several scans too large for the memory
// bound is refused before anything is allocated for it; a huge one-scan
// frame opens, and its strips (libjpeg fills in what its data lacks) are of
// the strip's size only.
TEST_F(IgcFfJpegDecompressorTest, HugeFramesFromTheHeader) {
  for (bool progressive : {true, false}) {
    SCOPED_TRACE(progressive);
    Bytes jpeg = rgbJpeg(16, 16, 75, progressive);
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i)
      if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
        jpeg[i + 5] = jpeg[i + 7] = 0xFF;  // 65500 x 65500, libjpeg's largest
        jpeg[i + 6] = jpeg[i + 8] = 0xDC;
        break;
      }
    IgcSmartPointer<IgcFileRaw> f = fileOf(jpeg);
    IgcExceptionPtr e = caught([&] {
      IgcFfJpegDecompressor d(f.get());
      EXPECT_EQ(d.dim(), IgcXY(65500, 65500));
      for (int k = 0; k < 2; ++k) EXPECT_EQ(d.readRows().rect(), IgcRect(0, 64 * k, 65500, 64 * k + 64));
    });
    if (progressive) {
      ASSERT_TRUE(e);
      EXPECT_STREQ(e->description(), "Jpeg Internal Error: Backing store not supported");
    } else {
      EXPECT_FALSE(e) << e->description();
    }
  }
}

TEST_F(IgcFfJpegDecompressorTest, PhotoshopResourcesAreNotLookedForPastTheFirstScanHeader) {
  // Bytes right after the first scan's header that read as an APP13 segment
  // with an IPTC record are entropy-coded data, not a resource block.
  Bytes jpeg = rgbJpeg(16, 16);
  const char com[] = {'\xFF', '\xFE', 0, 11, 'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p'};
  jpeg.insert(jpeg.begin() + 2, com, com + sizeof com);
  std::size_t sos = 2;
  while (sos + 4 <= jpeg.size() && !(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA))
    sos += 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]);
  ASSERT_LT(sos + 4, jpeg.size());
  const std::size_t data = sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]);
  const Bytes app13 = {0xFF, 0xED, 0, 18, '8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4};
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(data), app13.begin(), app13.end());
  IgcSmartPointer<IgcFileRaw> f = fileOf(jpeg);
  IgcFfJpegDecompressor d(f.get());
  EXPECT_TRUE(d.isPhotoshop());
  EXPECT_EQ(d.bag()->find(IgcKey_PhotoshopIptcRecord::id()), nullptr);
}
