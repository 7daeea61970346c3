// The JPEG writer codec on its own: the save pixel-type mapper, the settings
// it turns the options into (density, progressive order, JFIF, sampling),
// the pixels it takes (CMYK inverted into the file only, transparency
// painted, rows that must follow on), the memory destination and the
// marker segments it writes beside the image.

#include <gtest/gtest.h>

#include <cstring>

#include "IgcFf/JpegCodec.h"
#include "IgcFf/Support/IgcFfTestSupport.h"

using namespace JpegCodecTest;
using IgcFfTest::caught;

namespace {

// The header of a stream, read by the plain decompressor.
struct Header {
  // The unit starts at -1 because 0 is a real answer: a density without a unit.
  int unit = -1, xDensity = 0, yDensity = 0, components = 0, hSamp = 0, vSamp = 0;
  bool progressive = false, jfif = false, adobe = false;
  std::vector<int> appMarkers;  // codes of the APPn segments, in order
  std::vector<Bytes> iccChunks;
};

Header headerOf(const Bytes& jpeg) {
  Header h;
  IgcJpegDecompressor d(new IgcJpegSrcMem(jpeg.data(), jpeg.size()));
  // libjpeg keeps only the markers asked for before the header is parsed, so this loop has to
  // precede readHeader(). APP2 is left out of it; the ICC data is fetched through iccChunks()
  // instead.
  for (int m = 0; m < 16; ++m)
    if (m != 2) d.saveMarkers(JPEG_APP0 + m);
  d.readHeader();
  j_decompress_ptr ci = d.cinfo();
  h.unit = ci->density_unit;
  h.xDensity = ci->X_density;
  h.yDensity = ci->Y_density;
  h.components = ci->num_components;
  // The first component is the luminance in a YCbCr file. Its factors show the subsampling: 2 and
  // 2 halve the chroma both ways, 2 and 1 only across.
  h.hSamp = ci->comp_info[0].h_samp_factor;
  h.vSamp = ci->comp_info[0].v_samp_factor;
  h.progressive = ci->progressive_mode != 0;
  h.jfif = ci->saw_JFIF_marker != 0;
  h.adobe = ci->saw_Adobe_marker != 0;
  // The saved markers are linked in file order, and subtracting JPEG_APP0 turns code 0xED into 13.
  for (jpeg_saved_marker_ptr p = d.markers(); p; p = p->next) h.appMarkers.push_back(p->marker - JPEG_APP0);
  h.iccChunks = d.iccChunks();
  return h;
}

// Gives the samples as the file stores them, so CMYK stays inverted here.
Bytes decodeRaw(const Bytes& jpeg) { return IgcJpegTest::decodeAll(jpeg); }

}  // namespace

TEST(IgcFfJpegCompressor, MapSavePixelTypeTable) {
  struct Case {
    Irs::PixelTypeId in, out;
    bool loses;
  } cases[] = {
      {Irs::RGB16, Irs::RGB, true}, {Irs::BGR, Irs::RGB, false},        {Irs::WB, Irs::BW, false},
      {Irs::BW1, Irs::BW, false},   {Irs::GenericThree, Irs::RGB, true}, {Irs::CMYKU, Irs::CMYK, false},
      {Irs::RGBU, Irs::RGB, false}, {Irs::CMYK16, Irs::CMYK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(IrsPixelType(c.in).name());
    // The mapper rewrites its argument, so each case works on a fresh copy and checks both the
    // return value and the changed type.
    IrsPixelType t(c.in);
    // The result tells whether the change loses something: RGB16 to RGB drops bits and gives true,
    // BGR to RGB only reorders and gives false.
    EXPECT_EQ(IgcFfJpegCompressor::mapSavePixelType(t), c.loses);
    EXPECT_EQ(t, IrsPixelType(c.out));
  }
  // An indexed type has no direct counterpart to save as, so the mapper throws instead of
  // returning a value.
  IrsPixelType indexed(Irs::Index);
  IgcExceptionPtr e = caught([&] { IgcFfJpegCompressor::mapSavePixelType(indexed); });
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->description(), "Unsupported: There is no (un)premultiplied type for Index.");
}

TEST(IgcFfJpegCompressor, DensityInInchesOrCentimetres) {
  // The first pair is the resolution asked for, the next three values are what the JFIF header
  // must hold, and the last pair is what the codec reports back. 96.52 dpi is exactly 38 x 2.54,
  // so centimetres store it without error, while 97 per inch would be 0.48 off.
  struct Case {
    double x, y;
    int unit, dx, dy;
    double propX, propY;
  } cases[] = {
      {300, 300, 1, 300, 300, 300, 300},
      {72.5, 72.5, 1, 72, 72, 72, 72},  // halves go down; 29 dpcm would be 1.16 off
      {96.52, 96.52, 2, 38, 38, 96.52, 96.52},
      {150, 75, 1, 150, 75, 150, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    IgcSmartPointer<IgcBag> o = saveOptions(16, 16, Irs::RGB);
    o->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(c.x, c.y)));
    IgcFfJpegCompressor w(IgcSmartPointer<IgcAllocator>(), o.get());
    // The resolution is read before any row is written, so the rounding must already be done in
    // the constructor: 72.5 comes back as 72.
    EXPECT_NEAR(w.dpi().x, c.propX, 1e-9);
    EXPECT_NEAR(w.dpi().y, c.propY, 1e-9);
    // This raster covers all 16 rows, so the one call completes the stream and the buffer can be
    // fetched right after it.
    w.writeRaster(rasterOf(Irs::RGB, IgcRect(0, 0, 16, 16), IgcJpegTest::pattern(16, 16, 3)));
    IgcSmartPointer<IgcBufBase> b = w.destinationBuffer();
    ASSERT_TRUE(b);
    const Header h = headerOf(Bytes(b->data(), b->data() + b->byteLength()));
    EXPECT_EQ(h.unit, c.unit);
    EXPECT_EQ(h.xDensity, c.dx);
    EXPECT_EQ(h.yDensity, c.dy);
  }
  // No resolution: libjpeg's default 1:1 without unit.
  IgcSmartPointer<IgcBag> o = saveOptions(16, 16, Irs::RGB);
  const Header h = headerOf(encodeToMemory(o.get(), Irs::RGB, IgcJpegTest::pattern(16, 16, 3), 16, 16));
  EXPECT_EQ(h.unit, 0);
  EXPECT_EQ(h.xDensity, 1);
}

TEST(IgcFfJpegCompressor, SettingsFromTheOptions) {
  const Bytes rgb = IgcJpegTest::pattern(40, 30, 3);
  {
    // With none of the JPEG switches set, the stream is sequential, has a JFIF header and halves
    // the chroma both ways.
    IgcSmartPointer<IgcBag> o = saveOptions(40, 30, Irs::RGB);
    const Header h = headerOf(encodeToMemory(o.get(), Irs::RGB, rgb, 40, 30));
    EXPECT_FALSE(h.progressive);
    EXPECT_TRUE(h.jfif);
    EXPECT_EQ(h.hSamp, 2);
    EXPECT_EQ(h.vSamp, 2);
  }
  {
    IgcSmartPointer<IgcBag> o = saveOptions(40, 30, Irs::RGB);
    o->put(new IgcBagItem_int(IgcKey_JpegDataOrder::id(), 2));
    o->put(new IgcBagItem_bool(IgcKey_JpegSample2H1V::id(), true));
    o->put(new IgcBagItem_bool(IgcKey_JpegWriteJfifHeader::id(), false));
    IgcFfJpegCompressor w(IgcSmartPointer<IgcAllocator>(), o.get());
    // The caller put in 2, yet the order read from the codec's own bag is 1, while the stream
    // below is still progressive. Code that reads the order back must not expect the number it
    // stored.
    EXPECT_EQ(IgcFfJpeg::dataOrder(w.bag()), 1);
    EXPECT_EQ(IgcFfJpeg::quality(w.bag()), 75);
    // Three components of 8 bits each make 24.
    EXPECT_EQ(w.fileDepth(), 24);
    w.writeRaster(rasterOf(Irs::RGB, IgcRect(0, 0, 40, 30), rgb));
    IgcSmartPointer<IgcBufBase> b = w.destinationBuffer();
    const Header h = headerOf(Bytes(b->data(), b->data() + b->byteLength()));
    EXPECT_TRUE(h.progressive);
    EXPECT_FALSE(h.jfif);
    EXPECT_EQ(h.hSamp, 2);
    EXPECT_EQ(h.vSamp, 1);
  }
  {
    // 2 x 1 sampling is for the RGB group only.
    IgcSmartPointer<IgcBag> o = saveOptions(40, 30, Irs::BW);
    // The option is set but must have no effect on a gray image, whose single component keeps a
    // factor of 1.
    o->put(new IgcBagItem_bool(IgcKey_JpegSample2H1V::id(), true));
    const Header h = headerOf(encodeToMemory(o.get(), Irs::BW, IgcJpegTest::pattern(40, 30, 1), 40, 30));
    EXPECT_EQ(h.components, 1);
    EXPECT_EQ(h.hSamp, 1);
  }
}

// The file holds CMYK inverted (Adobe's form); the caller's raster keeps
// its samples.
TEST(IgcFfJpegCompressor, CmykIsWrittenInvertedAndTheCallersRasterKept) {
  const int w = 24, h = 16;
  const Bytes cmyk = IgcJpegTest::pattern(w, h, 4);
  // Quality 100 keeps the quantization error small, which lets the limit of 8 further down be
  // tight.
  IgcSmartPointer<IgcBag> o = saveOptions(w, h, Irs::CMYK, 100);
  IgcFfJpegCompressor c(IgcSmartPointer<IgcAllocator>(), o.get());
  IrsRas ras = rasterOf(Irs::CMYK, IgcRect(0, 0, w, h), cmyk);
  c.writeRaster(ras);
  // Compared after the write: inverting in place would show up here as 255 minus each sample.
  EXPECT_EQ(samplesOf(ras), cmyk);
  IgcSmartPointer<IgcBufBase> b = c.destinationBuffer();
  const Bytes jpeg(b->data(), b->data() + b->byteLength());
  EXPECT_TRUE(headerOf(jpeg).adobe);
  const Bytes stored = decodeRaw(jpeg);
  ASSERT_EQ(stored.size(), cmyk.size());
  int worst = 0;
  // A source sample of 40 should be stored near 255 - 40 = 215; the largest distance over the
  // whole image is kept.
  for (std::size_t i = 0; i < cmyk.size(); ++i) worst = std::max(worst, std::abs(int(stored[i]) - (255 - cmyk[i])));
  EXPECT_LE(worst, 8);
}

TEST(IgcFfJpegCompressor, MemoryStreamIsCutToItsLength) {
  const int w = 200, h = 150;
  IgcSmartPointer<IgcBag> o = saveOptions(w, h, Irs::RGB, 90);
  IgcFfJpegCompressor c(IgcSmartPointer<IgcAllocator>(), o.get());
  EXPECT_FALSE(c.destinationBuffer());  // not before the last row
  c.writeRaster(rasterOf(Irs::RGB, IgcRect(0, 0, w, h), IgcJpegTest::pattern(w, h, 3)));
  IgcSmartPointer<IgcBufBase> b = c.destinationBuffer();
  ASSERT_TRUE(b);
  const int n = b->byteLength();
  EXPECT_GT(n, 16384);  // it grew past 4096, 8192 and 16384
  // The stream must close with the end-of-image marker FF D9 in the very last two bytes. Spare
  // room left over from the growing buffer would push it away from the end.
  EXPECT_EQ(b->data()[n - 2], 0xFF);
  EXPECT_EQ(b->data()[n - 1], 0xD9);
  // 200 x 150 x 3 = 90000 samples: the cut has not removed any image data.
  EXPECT_EQ(decodeRaw(Bytes(b->data(), b->data() + n)).size(), std::size_t(w * h * 3));
}

// (2 x 255 + 4 x 255 + 255) / 7 = 255 into every fully transparent pixel.
TEST(IgcFfJpegCompressor, TransparentPixelsTakeTheTransparencyColour) {
  const int w = 16, h = 16;
  IgcSmartPointer<IgcBag> o = saveOptions(w, h, Irs::BW, 100);
  // White has 255 in every component, so the result does not depend on the order in which the
  // three bytes are read.
  o->put(new IgcBagItem_int(IgcKey_ImageTransparencyToColor::id(), 0xFFFFFF));
  IrsRas ras = rasterOf(Irs::BW, IgcRect(0, 0, w, h), Bytes(w * h, 0), true);
  {
    // The block closes the alpha access before the compressor is given the raster.
    IrsBufAlphaWriteAccess<unsigned char> a;
    a.openWhole(ras);
    // Rows 0 to 7 are transparent and rows 8 to 15 opaque. The border lies on an 8-row block edge,
    // so no DCT block mixes white with black and the limits of 250 and 5 can be strict.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a.ptr()[y * a.rowInc() + x * a.pixelInc()] = y < 8 ? 0 : 255;
  }
  IgcFfJpegCompressor c(IgcSmartPointer<IgcAllocator>(), o.get());
  c.writeRaster(ras);
  IgcSmartPointer<IgcBufBase> b = c.destinationBuffer();
  const Bytes gray = decodeRaw(Bytes(b->data(), b->data() + b->byteLength()));
  ASSERT_EQ(gray.size(), std::size_t(w * h));
  EXPECT_GE(gray[0], 250);
  // Row 7 is the last transparent one, where an error of one row would show.
  EXPECT_GE(gray[7 * w + 5], 250);
  EXPECT_LE(gray[15 * w + 5], 5);
  EXPECT_EQ(samplesOf(ras), Bytes(w * h, 0));  // the caller's raster is not painted
}

// Rows that do not follow on, or do not span the width, are refused before
// libjpeg reads them; rows past the image write nothing.
TEST(IgcFfJpegCompressor, RowsMustFollowOnAndSpanTheWidth) {
  const int w = 32, h = 32;
  IgcSmartPointer<IgcBag> o = saveOptions(w, h, Irs::RGB);
  IgcFfJpegCompressor c(IgcSmartPointer<IgcAllocator>(), o.get());
  const Bytes rows = IgcJpegTest::pattern(w, 16, 3);
  // One column short of the image width: 31 pixels instead of 32.
  IgcExceptionPtr narrow = caught([&] { c.writeRaster(rasterOf(Irs::RGB, IgcRect(0, 0, w - 1, 16), rows)); });
  ASSERT_TRUE(narrow);
  EXPECT_NE(dynamic_cast<IgcEx_LogicError*>(narrow.get()), nullptr);
  // Row 16 is offered while the codec still waits for row 0.
  IgcExceptionPtr skipped = caught([&] { c.writeRaster(rasterOf(Irs::RGB, IgcRect(0, 16, w, 32), rows)); });
  ASSERT_TRUE(skipped);
  // The same compressor goes on after both refusals, so a refused raster must leave the position
  // at row 0 and the stream usable.
  c.writeRaster(rasterOf(Irs::RGB, IgcRect(0, 0, w, 16), rows));
  c.writeRaster(rasterOf(Irs::RGB, IgcRect(0, 16, w, 32), rows));
  ASSERT_TRUE(c.streamFinished());
  const int n = c.destinationBuffer()->byteLength();
  // Row 32 lies just below the image. The call neither throws nor adds a byte to the finished
  // stream.
  c.writeRaster(rasterOf(Irs::RGB, IgcRect(0, 32, w, 48), rows));
  EXPECT_EQ(c.destinationBuffer()->byteLength(), n);
}

TEST(IgcFfJpegCompressor, StripsGiveTheSameStreamAsOneRaster) {
  const int w = 70, h = 45;
  const Bytes rgb = IgcJpegTest::pattern(w, h, 3);
  IgcSmartPointer<IgcBag> o = saveOptions(w, h, Irs::RGB);
  // In strips of 16 the 45 rows go in as 16, 16 and 13; a strip of 64 takes them all at once.
  EXPECT_EQ(encodeToMemory(o.get(), Irs::RGB, rgb, w, h, 16), encodeToMemory(o.get(), Irs::RGB, rgb, w, h, 64));
  // A wider raster (x from -3) gives its part inside the image.
  IgcFfJpegCompressor c(IgcSmartPointer<IgcAllocator>(), o.get());
  Bytes wide;
  // Each row gets 3 pixels of value 7 in front and 2 pixels of value 9 behind, (3 + 70 + 2) x 3 =
  // 225 bytes, matching the rectangle from x = -3 to 72.
  for (int y = 0; y < h; ++y) {
    wide.insert(wide.end(), 9, 7);
    wide.insert(wide.end(), rgb.begin() + y * w * 3, rgb.begin() + (y + 1) * w * 3);
    wide.insert(wide.end(), 6, 9);
  }
  c.writeRaster(rasterOf(Irs::RGB, IgcRect(-3, 0, w + 2, h), wide));
  IgcSmartPointer<IgcBufBase> b = c.destinationBuffer();
  // Any padding pixel that reached the encoder would make this stream differ from the one of the
  // plain image.
  EXPECT_EQ(Bytes(b->data(), b->data() + b->byteLength()), encodeToMemory(o.get(), Irs::RGB, rgb, w, h));
}

// A profile of 100000 bytes: chunks of 65519 and 34481 bytes numbered 1 and
// 2 of 2, written only when the stored pixel type is of the saved group.
TEST(IgcFfJpegCompressor, IccProfileInApp2Chunks) {
  Bytes profile(100000);
  // The shifted term changes every 512 bytes, so the pattern does not simply repeat every 256 and
  // a lost or misplaced piece is noticed.
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  IgcSmartPointer<IgcBufBase> icc = IgcBufBase::create(IgcBufSpec(100000, 8));
  std::memcpy(icc->rwData(), profile.data(), profile.size());
  // The same profile is saved twice into an RGB file: with RGB as the original type it must
  // appear, with CMYK it must be left out.
  for (int original : {int(Irs::RGB), int(Irs::CMYK)}) {
    IgcSmartPointer<IgcBag> o = saveOptions(16, 16, Irs::RGB);
    o->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), icc));
    o->put(new IgcBagItem_int(IgcKey_ImageOriginalPixelType::id(), original));
    const Header h = headerOf(encodeToMemory(o.get(), Irs::RGB, IgcJpegTest::pattern(16, 16, 3), 16, 16));
    if (original != int(Irs::RGB)) {
      EXPECT_TRUE(h.iccChunks.empty());
      continue;
    }
    ASSERT_EQ(h.iccChunks.size(), 2u);
    // A segment length is at most 65535 and counts its own 2 bytes. Less the 14-byte chunk header
    // that leaves 65535 - 2 - 14 = 65519 bytes of profile, and 100000 - 65519 = 34481 go into the
    // second chunk.
    EXPECT_EQ(h.iccChunks[0].size(), 65519u + 14);
    EXPECT_EQ(h.iccChunks[1].size(), 34481u + 14);
    // The header is the name with its zero byte (12 bytes), then the chunk number, counted from 1,
    // and the number of chunks.
    EXPECT_EQ(std::memcmp(h.iccChunks[0].data(), "ICC_PROFILE\0\1\2", 14), 0);
    EXPECT_EQ(std::memcmp(h.iccChunks[1].data(), "ICC_PROFILE\0\2\2", 14), 0);
    // The 14 header bytes are skipped in each chunk, so only profile bytes are joined.
    Bytes joined(h.iccChunks[0].begin() + 14, h.iccChunks[0].end());
    joined.insert(joined.end(), h.iccChunks[1].begin() + 14, h.iccChunks[1].end());
    EXPECT_EQ(joined, profile);
  }
}

// A file with a resolution and no paths still carries APP13, with the
// resolution only; memory streams never do.
TEST(IgcFfJpegCompressor, PhotoshopSegmentOnlyInFiles) {
  PictavoTest::TempDir dir;
  IgcSmartPointer<IgcBag> o = saveOptions(16, 16, Irs::RGB);
  o->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(300, 300)));
  const Bytes rgb = IgcJpegTest::pattern(16, 16, 3);
  // The resolution is set here too, yet the memory stream has APP0 alone.
  EXPECT_EQ(headerOf(encodeToMemory(o.get(), Irs::RGB, rgb, 16, 16)).appMarkers, std::vector<int>{0});
  const std::string path = dir.file("a.jpg");
  encodeToFile(path, o.get(), Irs::RGB, rgb, 16, 16);
  const Bytes file = IgcJpegTest::readFile(path);
  EXPECT_EQ(headerOf(file).appMarkers, (std::vector<int>{0, 13}));
  // The segment: "Photoshop 3.0", then one 8BIM block, id 1005.
  const auto at = std::search(file.begin(), file.end(), std::begin("Photoshop 3.0"), std::end("Photoshop 3.0"));
  ASSERT_NE(at, file.end());
  const std::size_t p = static_cast<std::size_t>(at - file.begin());
  // The two bytes before the signature are the segment length, high byte first. It counts itself
  // and the 14-byte signature (16), then a block of 28: 4 for the tag, 2 for the id, 2 for the
  // empty name, 4 for the size and 16 of resolution data.
  EXPECT_EQ((file[p - 2] << 8 | file[p - 1]), 16 + 28);
  // The search included the literal's closing zero, which belongs to the signature, so the block
  // starts 14 bytes on. 0x03ED is 1005.
  EXPECT_EQ(std::memcmp(&file[p + 14], "8BIM\x03\xED", 6), 0);
  // No resolution and no path: no APP13.
  IgcSmartPointer<IgcBag> plain = saveOptions(16, 16, Irs::RGB);
  encodeToFile(path, plain.get(), Irs::RGB, rgb, 16, 16);
  EXPECT_EQ(headerOf(IgcJpegTest::readFile(path)).appMarkers, std::vector<int>{0});
}

// Paths whose resources do not fit one APP13 segment (its length is 16
// bits) are refused, never written with a wrapped length.
TEST(IgcFfJpegCompressor, PhotoshopResourcesTooLargeForOneSegment) {
  PictavoTest::TempDir dir;
  IgcPath big;
  big.moveTo(IgcFXY(0, 0));
  // With the starting point this makes 3000 points. A Photoshop path record takes 26 bytes, so
  // they need about 78000, more than a 16-bit length can hold. The coordinates stay inside the 100
  // x 100 image.
  for (int i = 1; i < 3000; ++i) big.lineTo(IgcFXY(i % 100, i / 30));
  big.closeContour();
  IgcSmartPointer<IgcBag> o = saveOptions(100, 100, Irs::RGB);
  o->put(new IgcBagItem_IgcPath(IgcKey_ImageClipPath::id(), big));
  const std::string path = dir.file("big.jpg");
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeCreate);
  // The refusal comes from the constructor, before any row is passed in.
  IgcExceptionPtr e = caught([&] { IgcFfJpegCompressor c(f.get(), o.get()); });
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->description(), "Unsupported (Jpeg): Photoshop resources larger than one APP13 segment");
}
