// The BMP codec on hand-made files: header rules, the pixel layouts, RLE8
// and RLE4 codes and the row index, the writer's layout and colour maps, and
// a table of malformed files that each end in the documented error.

#include "IgcFf/IgcFfBmp.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/RasterCodecTest.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "IgcIo/IgcIoException.h"

namespace {

using IgcFfTest::caught;
using RasterTest::le16;
using RasterTest::le32;
using RasterTest::rgbOf;

// Builds a BMP file from plain fields that bytes() writes without checking them against each
// other, so a test gets a contradictory file by changing one field. The defaults give 2 x 1 pixels
// at 24 bits: 6 colour bytes a row, which the format pads to 8, and the test has to put those 8
// bytes into data itself.
struct Bmp {
  int width = 2, height = 1, planes = 1, bits = 24, compression = 0;
  std::uint32_t headerSize = 40;
  int xppm = 0, yppm = 0;
  std::string table;  // colour table or masks
  std::string data;
  // Set to 0 or more, this is written as it stands, even when it points into the headers or past
  // the end; see bytes().
  std::int64_t dataOffset = -1;  // -1: right after the table
  std::string bytes() const {
    std::string info;
    // The 12-byte core header has 16-bit sizes and no compression or resolution fields, so those
    // members have no effect here. A negative height loses its meaning, as just its low 16 bits
    // are kept.
    if (headerSize == 12) {
      info = le32(12) + le16(width & 0xFFFF) + le16(height & 0xFFFF) + le16(planes) + le16(bits);
    } else {
      // A negative height goes out as its two's complement, which is how a top-down file is
      // marked. The image size and the two colour counts are left 0, so a reader has to work them
      // out itself.
      info = le32(headerSize) + le32(width) + le32(static_cast<std::uint32_t>(height)) + le16(planes) + le16(bits) +
             le32(compression) + le32(0) + le32(xppm) + le32(yppm) + le32(0) + le32(0);
      // The size field holds headerSize as given, but the bytes written may differ: sizes under 40
      // still get 40 bytes, sizes up to 4095 are filled up with zeros, and larger ones stay at 40.
      // A declared 0xFFFFFFF0 therefore costs no 4 GB string.
      info.resize(headerSize < 40 ? 40 : headerSize < 4096 ? headerSize : 40, '\0');
    }
    // Without an explicit offset the data follows the table: 14 + 40 + 0 = 54 for a plain 24-bit
    // file, 14 + 40 + 1024 = 1078 with a full 8-bit table.
    const std::uint32_t off = dataOffset >= 0 ? static_cast<std::uint32_t>(dataOffset) : 14 + info.size() + table.size();
    std::string head = "BM" + le32(off + data.size()) + le32(0) + le32(off);
    std::string all = head + info + table;
    // A gap before the data is filled with zeros only for offsets under 1 MiB. A larger one, such
    // as 1 << 30, stays a mere claim in the header of a short file. An offset smaller than what is
    // already written cuts nothing off.
    if (all.size() < off && off < (1u << 20)) all.resize(off, '\0');
    return all + data;
  }
};

// One colour table entry in stored order, blue first. The braces build a four-character string, so
// the closing 0 is part of the entry and not a terminator.
std::string bgrx(unsigned b, unsigned g, unsigned r) {
  return {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r), 0};
}

class IgcFfBmpTest : public ::testing::Test {
 protected:
  // Every call writes a new file, numbered by n_, so that several codecs in one test can keep
  // different files open.
  IgcSmartPointer<IgcFileRaw> fileOf(const std::string& bytes) {
    const std::string path = dir_.file("t" + std::to_string(n_++) + ".bmp");
    PictavoTest::writeFile(path, bytes);
    return RasterTest::openRead(path);
  }
  // Gives a null pointer when open() succeeds, which is why callers write ASSERT_FALSE on it. The
  // local file pointer ends with this call while callers go on to read rows, so they depend on the
  // codec holding the file for itself.
  IgcExceptionPtr openError(const std::string& bytes, IgcFfBmp& codec) {
    IgcSmartPointer<IgcFileRaw> f = fileOf(bytes);
    return caught([&] { codec.open(f.get()); });
  }
  // The image's red, green, blue bytes, read in one band.
  std::string readAll(const Bmp& b) {
    IgcFfBmp codec;
    IgcExceptionPtr e = openError(b.bytes(), codec);
    // A failed open is recorded without leaving the test; the empty string then fails the caller's
    // comparison as well.
    if (e) {
      ADD_FAILURE() << e->description();
      return {};
    }
    // INT_MAX as the end row relies on readRows() clamping the band to the image height.
    return rgbOf(codec.readRows(0, INT_MAX));
  }
  PictavoTest::TempDir dir_;
  // Number of the next file. CorruptErrorCarriesThePath predicts a path from it, so fileOf() must
  // raise it exactly once a call.
  int n_ = 0;
};

// Turns numbers into a byte string, zeros included. Besides pixels it also spells out packed
// indices and RLE codes.
std::string rgb(std::initializer_list<unsigned> v) {
  std::string s;
  for (unsigned c : v) s.push_back(static_cast<char>(c));
  return s;
}

}  // namespace

// Two bytes are enough for a yes, so detection does not need a whole header, and a one-byte file
// has to give false instead of an end-of-file error.
TEST_F(IgcFfBmpTest, DetectLooksAtTheFirstTwoBytes) {
  EXPECT_TRUE(IgcFfBmp::detect(fileOf("BM").get()));
  EXPECT_FALSE(IgcFfBmp::detect(fileOf("BA").get()));
  EXPECT_FALSE(IgcFfBmp::detect(fileOf("B").get()));
}

TEST_F(IgcFfBmpTest, OpenDescribesTheFile) {
  Bmp b;
  b.width = 3;
  b.height = -2;
  b.xppm = 3780;
  b.yppm = 2835;
  // Three pixels take 9 bytes, padded to 12, and two rows make 24.
  b.data = std::string(24, '\0');
  IgcFfBmp codec;
  ASSERT_FALSE(openError(b.bytes(), codec));
  EXPECT_EQ(codec.dim(), IgcXY(3, 2));
  EXPECT_EQ(codec.fileDepth(), 24);
  // The header counts pixels per metre, and an inch is 0.0254 m: 3780 x 0.0254 = 96.012 and 2835 x
  // 0.0254 = 72.009.
  EXPECT_NEAR(codec.dpi().x, 96.012, 1e-9);
  EXPECT_NEAR(codec.dpi().y, 72.009, 1e-9);
  EXPECT_EQ(codec.pixelType(), IrsPixelType(Irs::BGR));
  EXPECT_EQ(IgcFfImageProps::fileFormat(codec.bag()), 1);
  // The fallback of -1 differs from the expected 0, so a key missing from the bag fails here.
  EXPECT_EQ(IgcBagValueOr<int>(codec.bag(), IgcKey_BmpCompression::id(), -1), 0);
  EXPECT_TRUE(codec.bag()->isLocked());
}

TEST_F(IgcFfBmpTest, RowOrderFollowsTheSignOfTheHeight) {
  Bmp b;
  b.width = 1;
  b.height = 2;
  b.data = rgb({1, 2, 3, 0, 4, 5, 6, 0});  // width 1: 3 bytes and one pad byte
  EXPECT_EQ(readAll(b), rgb({6, 5, 4, 3, 2, 1})) << "bottom-up: the first stored row is the last";
  b.height = -2;
  EXPECT_EQ(readAll(b), rgb({3, 2, 1, 6, 5, 4}));
  IgcFfBmp codec;
  ASSERT_FALSE(openError(b.bytes(), codec));
  EXPECT_EQ(rgbOf(codec.readRows(1, 9)), rgb({6, 5, 4})) << "a band clamped to the height";
  // The returned raster keeps its place in the image: it starts at y = 1 and ends at the height,
  // 2, not at the 9 asked for.
  EXPECT_EQ(codec.readRows(1, 9).rect(), IgcRect(0, 1, 1, 2));
  // Rows without padding (width 4) are read straight into the raster.
  b.width = 4;
  // Four pixels are 12 bytes, already a multiple of 4, so the data holds nothing but samples. The
  // loop below builds the expected picture by taking the stored rows from last to first and
  // swapping blue with red.
  b.height = 3;
  b.data = RasterTest::pattern(4, 3);
  std::string flipped;
  for (int y = 2; y >= 0; --y)
    for (int x = 0; x < 4; ++x) flipped += {b.data[12 * y + 3 * x + 2], b.data[12 * y + 3 * x + 1], b.data[12 * y + 3 * x]};
  EXPECT_EQ(readAll(b), flipped);
  IgcFfBmp mid;
  ASSERT_FALSE(openError(b.bytes(), mid));
  // A band that starts at row 1 must skip one 12-byte row of the expected picture, which is the
  // last stored row of this bottom-up file.
  EXPECT_EQ(rgbOf(mid.readRows(1, 3)), flipped.substr(12));
  b.height = -3;
  // Top-down, image row 0 is stored row 0, and that is the last 12 bytes of flipped; so its three
  // rows appear here in reverse.
  EXPECT_EQ(readAll(b), flipped.substr(24) + flipped.substr(12, 12) + flipped.substr(0, 12));
}

TEST_F(IgcFfBmpTest, IndexedDepthsGoThroughTheColourTable) {
  Bmp b;
  b.width = 9;
  b.height = 1;
  b.bits = 1;
  b.table = bgrx(0, 0, 0) + bgrx(10, 20, 30);
  // 0xA5 is 10100101, read from the high bit down. The ninth pixel is the high bit of 0x80, and
  // its other seven bits are unused. Two zero bytes pad the row to 4.
  b.data = rgb({0xA5, 0x80, 0, 0});
  std::string want;
  for (int bit : {1, 0, 1, 0, 0, 1, 0, 1, 1}) want += bit ? rgb({30, 20, 10}) : rgb({0, 0, 0});
  EXPECT_EQ(readAll(b), want);

  b.bits = 4;
  b.width = 3;
  b.table = std::string(16 * 4, '\0');
  b.table.replace(4 * 0xA, 4, bgrx(1, 2, 3));
  b.table.replace(4 * 0x5, 4, bgrx(4, 5, 6));
  // The high nibble comes first: A, 5, then A again from the second byte, whose low nibble lies
  // past the width of 3.
  b.data = rgb({0xA5, 0xA0, 0, 0});
  EXPECT_EQ(readAll(b), rgb({3, 2, 1, 6, 5, 4, 3, 2, 1}));

  // A short table leaves the other entries black; an OS/2 core header has
  // three-byte entries.
  b.bits = 8;
  // Only entries 0 and 1 are stored, so the data offset leaves room for two. Pixel 7 has no entry
  // of its own and must come out black.
  b.table = bgrx(1, 2, 3) + bgrx(4, 5, 6);
  b.data = rgb({1, 0, 7, 0});
  EXPECT_EQ(readAll(b), rgb({6, 5, 4, 3, 2, 1, 0, 0, 0}));
  b.headerSize = 12;
  // The same two colours without the fourth byte. Reading these entries as four bytes wide would
  // shift the second colour by one byte.
  b.table = rgb({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(readAll(b), rgb({6, 5, 4, 3, 2, 1, 0, 0, 0}));
}

TEST_F(IgcFfBmpTest, SixteenBitPixelsByTheirMasks) {
  Bmp b;
  b.width = 3;
  b.bits = 16;
  // 5-5-5 without bit fields: blue 0x1F, green 0x03E0, red 0x7C00.
  b.data = le16(0x001F) + le16(0x03E0) + le16(0x7C00) + le16(0);
  // A full five-bit channel becomes 0xF8 and not 0xFF: the bits move to the top of the byte and
  // the low three stay 0. The fourth 16-bit word pads the 6-byte row.
  EXPECT_EQ(readAll(b), rgb({0, 0, 0xF8, 0, 0xF8, 0, 0xF8, 0, 0}));
  b.compression = 3;
  b.table = le32(0xF800) + le32(0x07E0) + le32(0x001F);
  // By the 5-6-5 masks, 0x7C00 splits into red 01111, giving 15 x 8 = 0x78, and green 100000,
  // giving 32 x 4 = 0x80. The pixel 0x03E0 has green 31, giving 31 x 4 = 0x7C.
  EXPECT_EQ(readAll(b), rgb({0, 0, 0xF8, 0, 0x7C, 0, 0x78, 0x80, 0})) << "5-6-5: 0x03E0 is half the green";
  b.data = le16(0x07E0) + le16(0xF800) + le16(0) + le16(0);
  EXPECT_EQ(readAll(b), rgb({0, 0xFC, 0, 0xF8, 0, 0, 0, 0, 0}));
  b.table = le32(0x7C00) + le32(0x03E0) + le32(0x001F);
  // The same words read as 5-5-5: 0x07E0 has red 1, giving 8, and green 31, giving 0xF8; 0xF800
  // has red 30, giving 0xF0, as its top bit lies outside the masks.
  EXPECT_EQ(readAll(b), rgb({8, 0xF8, 0, 0xF0, 0, 0, 0, 0, 0}));
  // Red and blue change places. A 16-bit file in this order is refused on open, and the message
  // gives the mask in decimal: 0x1F is 31.
  b.table = le32(0x001F) + le32(0x03E0) + le32(0x7C00);
  IgcFfBmp codec;
  IgcExceptionPtr e = openError(b.bytes(), codec);
  ASSERT_TRUE(e && dynamic_cast<IgcFfBmpEx_Unsupported*>(e.get()));
  EXPECT_STREQ(e->description(), "Unsupported: Windows BMP red mask (31)");
  // A longer header holds the masks inside it, where a 40-byte one is
  // followed by them.
  b.headerSize = 56;
  b.table = "";
  Bmp v = b;
  std::string bytes = v.bytes();
  // Byte 54 is 14 + 40, the first byte after the 40 common header bytes. The masks overwrite 12 of
  // the 16 zeros that bytes() appended for a size of 56, so the file keeps its length and its data
  // offset of 70.
  bytes.replace(54, 12, le32(0xF800) + le32(0x07E0) + le32(0x001F));
  IgcFfBmp v5;
  ASSERT_FALSE(openError(bytes, v5));
  EXPECT_EQ(rgbOf(v5.readRows(0, 1)), rgb({0, 0xFC, 0, 0xF8, 0, 0, 0, 0, 0}));
}

TEST_F(IgcFfBmpTest, ThirtyTwoBitPixelsIgnoreTheMasksAndTheFourthByte) {
  Bmp b;
  b.bits = 32;
  b.data = rgb({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(readAll(b), rgb({3, 2, 1, 7, 6, 5}));
  b.compression = 3;
  // Obeyed, these masks would make the first byte red and give 1, 2, 3. The expected bytes stay as
  // they were without masks.
  b.table = le32(0xFF) + le32(0xFF00) + le32(0xFF0000);
  EXPECT_EQ(readAll(b), rgb({3, 2, 1, 7, 6, 5}));
}

namespace {

// An 8-bit RLE file whose entry i is (i, i, i) but entry 0 is (9, 9, 9).
Bmp rle(int bits, int width, int height, const std::string& codes) {
  Bmp b;
  b.bits = bits;
  b.compression = bits == 8 ? 1 : 2;
  b.width = width;
  // The negative height makes the file top-down, so the codes and the expected pixels run in the
  // same order.
  b.height = -height;
  const int n = 1 << bits;
  // Entry 0 is gray 9, so a pixel filled from the table can be told from a black byte that nothing
  // wrote.
  for (int i = 0; i < n; ++i) b.table += i == 0 ? bgrx(9, 9, 9) : bgrx(i, i, i);
  b.data = codes;
  return b;
}

// The indices of a picture whose entry i is gray i (0 as 9).
std::string grays(std::initializer_list<unsigned> v) {
  std::string s;
  // Indices 0 and 9 give the same gray, so these tests cannot show a mix-up of those two.
  for (unsigned c : v) s += std::string(3, static_cast<char>(c == 0 ? 9 : c));
  return s;
}

}  // namespace

TEST_F(IgcFfBmpTest, Rle8Codes) {
  // A pair 00 00 at a row's start is skipped; a delta 00 02 03 01 fills
  // 1 x width + 3 pixels with entry 0; 00 01 fills the rest of the image.
  EXPECT_EQ(readAll(rle(8, 4, 3, rgb({0, 0, 2, 5, 0, 2, 3, 1, 1, 7, 0, 1}))),
            grays({5, 5, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0}));
  // A literal of 3 is followed by a pad byte; end of line fills the row.
  EXPECT_EQ(readAll(rle(8, 4, 2, rgb({0, 3, 1, 2, 3, 0xEE, 0, 0, 1, 4, 0, 1}))), grays({1, 2, 3, 0, 4, 0, 0, 0}));
  // A run longer than the row goes on into the next row; when an end of
  // line follows there, what it carried over was the row's padding.
  EXPECT_EQ(readAll(rle(8, 3, 2, rgb({5, 6, 1, 7, 0, 1}))), grays({6, 6, 6, 6, 6, 7}));
  // The run of 5 fills row 0 and puts two pixels into row 1. The end of line drops those two
  // instead of ending row 1, so the 7 lands at the start of row 1.
  EXPECT_EQ(readAll(rle(8, 3, 2, rgb({5, 6, 0, 0, 1, 7, 0, 0}))), grays({6, 6, 6, 7, 0, 0}));
  // The same rule for a literal: 4 and 5 spill over and are dropped. The 0 after the 5 is the pad
  // byte of an odd literal; the end of line is the pair that follows it.
  EXPECT_EQ(readAll(rle(8, 3, 2, rgb({0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 7, 0, 1}))), grays({1, 2, 3, 7, 0, 0}));
}

TEST_F(IgcFfBmpTest, Rle4Codes) {
  // 05 AB gives A, B, A, B, A.
  EXPECT_EQ(readAll(rle(4, 5, 1, rgb({5, 0xAB, 0, 1}))), grays({10, 11, 10, 11, 10}));
  // Odd width: the last run spills one pixel into the next row, where the
  // pair 00 00 drops it.
  EXPECT_EQ(readAll(rle(4, 3, 2, rgb({4, 0x12, 0, 0, 3, 0x34, 0, 1}))), grays({1, 2, 1, 3, 4, 3}));
  // A literal of 5 nibbles in three bytes, then a pad byte.
  EXPECT_EQ(readAll(rle(4, 6, 1, rgb({0, 5, 0x12, 0x34, 0x50, 0xEE, 1, 0x60, 0, 1}))), grays({1, 2, 3, 4, 5, 6}));
}

TEST_F(IgcFfBmpTest, RleRowIndexDecodesEveryRowOnce) {
  std::string codes;
  // Every row is a run of two pixels and an end of line, with indices 1 to 250 repeating, so rows
  // near each other have different grays and a row read from the wrong place shows.
  for (int r = 0; r < 1000; ++r) codes += rgb({2, static_cast<unsigned>(r % 250 + 1), 0, 0});
  Bmp b = rle(8, 2, 1000, codes + rgb({0, 1}));
  IgcFfBmp codec;
  ASSERT_FALSE(openError(b.bytes(), codec));
  // Stored rows 500 to 509 (bottom-up rows of a top-down file are the same).
  IrsRas band = codec.readRows(500, 510);
  EXPECT_EQ(rgbOf(band).substr(0, 6), grays({1, 1})) << "row 500";
  // RLE rows have no fixed length, so row 500 is found by going through the 500 before it: 500 +
  // 10 = 510.
  EXPECT_EQ(codec.rleRowsDecoded(), 510);
  EXPECT_EQ(codec.readRows(200, 210).rect(), IgcRect(0, 200, 2, 210));
  // Rows 200 to 209 lie in the part already passed. Their start is known, so just the ten asked
  // for are decoded, and 510 becomes 520.
  EXPECT_EQ(codec.rleRowsDecoded(), 520) << "rows below known ones are not decoded again";
  EXPECT_EQ(rgbOf(codec.readRows(999, 1000)), grays({250, 250}));
  // Bands from several threads at once give the rows one band gives.
  IgcFfBmp shared;
  ASSERT_FALSE(openError(b.bytes(), shared));
  // Each thread reads every band of 100 rows, starting at its own.
  std::vector<std::vector<std::string>> got(8, std::vector<std::string>(10));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 10; ++k) {
        // Thread 0 begins with band 9, thread 1 with band 8, and so on down to band 2 for thread
        // 7. Requests deep in the file thus arrive while the index is still short, and every
        // thread still covers all ten bands.
        const int b = 9 - (t + k) % 10;
        // Each thread writes only to its own row of got, which has its full size before the
        // threads start, so the results need no lock; the codec is what the threads share.
        got[t][b] = rgbOf(shared.readRows(100 * b, 100 * b + 100));
      }
    });
  // All threads must have ended before got is read below.
  for (std::thread& t : threads) t.join();
  for (int b = 0; b < 10; ++b) {
    const std::string want = rgbOf(codec.readRows(100 * b, 100 * b + 100));
    for (int t = 0; t < 8; ++t) EXPECT_EQ(got[t][b], want) << "thread " << t << ", band " << b;
  }
}

TEST_F(IgcFfBmpTest, SavePixelTypes) {
  struct Map {
    Irs::PixelTypeId in, out;
    bool lossy;
  };
  for (Map m : {Map{Irs::RGB, Irs::BGR, false}, Map{Irs::BGR, Irs::BGR, false}, Map{Irs::RGBU, Irs::BGR, false},
                Map{Irs::xRGB, Irs::BGRx, false}, Map{Irs::xBGR, Irs::BGRx, false}, Map{Irs::BGRxU, Irs::BGRx, false},
                Map{Irs::CMYK, Irs::BGR, true}, Map{Irs::BW, Irs::BGR, true}, Map{Irs::RGB16, Irs::BGR, true}}) {
    // mapSavePixelType() rewrites its argument in place and returns whether the change loses
    // something, so each case works on its own variable.
    IrsPixelType t(m.in);
    SCOPED_TRACE(t.name());
    EXPECT_EQ(IgcFfBmp::mapSavePixelType(t), m.lossy);
    EXPECT_EQ(t, IrsPixelType(m.out));
  }
  IrsPixelType index(Irs::Index);
  EXPECT_TRUE(caught([&] { IgcFfBmp::mapSavePixelType(index); })) << "no premultiplied partner";
}

namespace {

// A one-row "RGB" colour map of the given red, green, blue triples.
IrsRas colourMap(const std::string& rgbBytes) { return RasterTest::rgbRaster(rgbBytes, static_cast<int>(rgbBytes.size() / 3), 1); }

}  // namespace

TEST_F(IgcFfBmpTest, WrittenLayout) {
  struct Case {
    Irs::PixelTypeId type;
    int width;
    int depth, dataOffset, rowBytes;
  };
  // Row sizes are rounded up to 4 bytes: 1 x 3 gives 4 and 5 x 3 gives 16, while 3 x 4 is 12
  // already. The 32-bit file has its data at 66, 12 bytes after the end of the 40-byte header.
  for (Case c : {Case{Irs::RGB, 1, 24, 54, 4}, Case{Irs::CMYK, 5, 24, 54, 16}, Case{Irs::xRGB, 3, 32, 66, 12}}) {
    SCOPED_TRACE(IrsPixelType(c.type).name());
    const std::string path = dir_.file("w" + std::to_string(n_++) + ".bmp");
    {
      // The block ends the writer and the file pointer before the bytes are read back.
      IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(path);
      IgcFfBmp w;
      w.create(f.get(), c.width, 2, 300, 72, c.type, IrsRasConst());
      EXPECT_EQ(w.fileDepth(), c.depth);
      // The rows are RGB whatever type the file was created with, so the writer converts them
      // itself.
      IrsRas src = RasterTest::rgbRaster(RasterTest::pattern(c.width, 2), c.width, 2);
      w.writeRows(src);
    }
    const std::string bytes = PictavoTest::readFile(path);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(c.dataOffset + 2 * c.rowBytes));
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(bytes.substr(2, 4), le32(bytes.size()));
    EXPECT_EQ(bytes.substr(10, 4), le32(c.dataOffset));
    EXPECT_EQ(bytes.substr(14, 16), le32(40) + le32(c.width) + le32(2) + le16(1) + le16(c.depth));
    // Resolution goes back to pixels per metre and is rounded: 300 / 0.0254 is 11811.02, and 72 /
    // 0.0254 is 2834.6, stored as 2835.
    EXPECT_EQ(bytes.substr(30, 24), le32(0) + le32(0) + le32(11811) + le32(2835) + le32(0) + le32(0));
    EXPECT_EQ(bytes.substr(54, c.dataOffset - 54), std::string(c.dataOffset - 54, '\0'));
    const std::string p = RasterTest::pattern(c.width, 2);
    // The last image row is stored first; pad bytes are 0.
    const int pixel = c.depth / 8;
    std::string row1;
    for (int x = 0; x < c.width; ++x) {
      // The pattern has three bytes a pixel and no padding, so image row 1 begins at 3 x width.
      const std::size_t at = std::size_t{3} * (c.width + x);
      row1 += {p[at + 2], p[at + 1], p[at]};
      if (pixel == 4) row1 += '\0';
    }
    row1.resize(c.rowBytes, '\0');
    EXPECT_EQ(bytes.substr(c.dataOffset, c.rowBytes), row1);
    IgcFfBmp back;
    IgcSmartPointer<IgcFileRaw> f = RasterTest::openRead(path);
    back.open(f.get());
    EXPECT_EQ(rgbOf(back.readRows(0, 2)), p);
  }
}

TEST_F(IgcFfBmpTest, ThreeEntryColourMapWritesAFourBitFile) {
  const std::string path = dir_.file("map.bmp");
  {
    IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(path);
    IgcFfBmp w;
    // Three colours need two bits, but the file gets the next depth the format offers, 4.
    w.create(f.get(), 4, 1, 0, 0, Irs::RGB, colourMap(rgb({255, 0, 0, 0, 255, 0, 0, 0, 255})));
    EXPECT_EQ(w.fileDepth(), 4);
    // Near red, near blue, near green, and a gray nearest to green (lowest
    // index of equal distance among red/green/blue is red: 128 gray is at
    // equal distance from all three, so entry 0 wins).
    w.writeRows(RasterTest::rgbRaster(rgb({250, 10, 10, 5, 5, 240, 0, 200, 30, 128, 128, 128}), 4, 1));
  }
  const std::string bytes = PictavoTest::readFile(path);
  // A full table of 16 entries is written: 54 + 16 x 4 = 118.
  EXPECT_EQ(bytes.substr(10, 4), le32(118));
  EXPECT_EQ(bytes.substr(28, 2), le16(4));
  EXPECT_EQ(bytes.substr(54, 12), bgrx(0, 0, 255) + bgrx(0, 255, 0) + bgrx(255, 0, 0));
  EXPECT_EQ(bytes.substr(66, 52), std::string(52, '\0')) << "entries 3 to 15 black";
  // The indices 0, 2, 1, 0 are packed high nibble first into 0x02 and 0x10; two zero bytes pad the
  // row.
  EXPECT_EQ(bytes.substr(118), rgb({0x02, 0x10, 0, 0}));
}

TEST_F(IgcFfBmpTest, ColourMapsOfOtherShapes) {
  IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(dir_.file("bad.bmp"));
  IgcFfBmp two, big, tall, gray;
  two.create(f.get(), 8, 1, 0, 0, Irs::RGB, colourMap(rgb({0, 0, 0})));
  EXPECT_EQ(two.fileDepth(), 1);
  // Of 300 entries, 256 are kept, as many as an 8-bit index can name.
  big.create(f.get(), 8, 1, 0, 0, Irs::RGB, colourMap(std::string(3 * 300, '\x11')));
  EXPECT_EQ(big.fileDepth(), 8);
  EXPECT_EQ(big.colorMap().rect(), IgcRect(0, 0, 256, 1));
  IgcExceptionPtr e = caught([&] { tall.create(f.get(), 8, 1, 0, 0, Irs::RGB, RasterTest::rgbRaster(std::string(6, 0), 1, 2)); });
  ASSERT_TRUE(e && dynamic_cast<IgcFfEx_BmpBadColormap*>(e.get()));
  EXPECT_STREQ(e->description(), "Bad colormap in Bmp creation: Invalid dimensions");
  IrsRas grayMap = IrsCreateRas(IrsRasSpec(Irs::BW, IgcRect(0, 0, 2, 1)));
  e = caught([&] { gray.create(f.get(), 8, 1, 0, 0, Irs::RGB, grayMap); });
  ASSERT_TRUE(e && dynamic_cast<IgcFfEx_BmpBadColormap*>(e.get()));
  EXPECT_STREQ(e->description(), "Bad colormap in Bmp creation: Invalid pixel type");
}

TEST_F(IgcFfBmpTest, SaveCheck) {
  struct Case {
    int bits, compression;
    const char* text;  // null: saving is allowed
  };
  for (Case c : {Case{8, 1, "Unsupported: Save RLE compressed"}, Case{4, 2, "Unsupported: Save RLE compressed"},
                 Case{16, 0, "Unsupported: Save BMP pixel depth 16"}, Case{24, 0, nullptr}, Case{8, 0, nullptr}}) {
    Bmp b;
    b.bits = c.bits;
    b.compression = c.compression;
    b.table = c.bits == 8 ? std::string(1024, '\0') : c.bits == 4 ? std::string(64, '\0') : "";
    b.data = std::string(c.compression ? 2 : 8, '\0');
    // A lone end-of-bitmap code is enough, as neither open() nor checkSave() is expected to report
    // anything about the pixels.
    if (c.compression) b.data = rgb({0, 1});
    IgcFfBmp codec;
    ASSERT_FALSE(openError(b.bytes(), codec));
    IgcExceptionPtr e = caught([&] { codec.checkSave(); });
    if (!c.text) {
      // GoogleTest evaluates the streamed message only when the check fails, so the null pointer
      // of a passing case is not followed.
      EXPECT_FALSE(e) << e->description();
    } else {
      ASSERT_TRUE(e && dynamic_cast<IgcFfBmpEx_Unsupported*>(e.get()));
      EXPECT_STREQ(e->description(), c.text);
    }
  }
}

TEST_F(IgcFfBmpTest, CreateRefusesSizesItCouldNotReadBack) {
  IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(dir_.file("big.bmp"));
  // 40000 x 40000 pixels at 3 bytes are 4.8 billion bytes, past 2^31. INT_MAX x 1 has a single row
  // that is itself too long, so testing the height or the pixel count alone would not be enough.
  for (IgcXY size : {IgcXY(0, 5), IgcXY(5, 0), IgcXY(40000, 40000), IgcXY(INT_MAX, 1)}) {
    IgcFfBmp w;
    IgcExceptionPtr e = caught([&] { w.create(f.get(), size.x, size.y, 0, 0, Irs::RGB, IrsRasConst()); });
    EXPECT_TRUE(e && dynamic_cast<IgcFfBmpEx_Unsupported*>(e.get())) << size.x << " x " << size.y;
  }
}

namespace {

enum class Error { None, Corrupt, Unsupported, EndOfFile };
// One malformed file and how it must end. With atRead set, open() has to succeed and the outcome
// is taken from readRows(); otherwise it is taken from open(). A null text leaves the message
// unchecked.
struct Bad {
  const char* name;
  std::string bytes;
  Error error;
  const char* text = nullptr;  // the Unsupported detail
  bool atRead = false;
};

std::vector<Bad> badFiles() {
  std::vector<Bad> out;
  Bmp ok;
  ok.data = std::string(8, '\0');
  const std::string good = ok.bytes();
  // Cut inside every header field.
  for (std::size_t n : {1u, 2u, 6u, 13u, 14u, 17u, 20u, 30u, 53u})
    out.push_back({"truncated header", good.substr(0, n), Error::EndOfFile});
  // One missing data byte is already found on open and counts as corrupt, while a cut inside the
  // headers is an end-of-file error.
  out.push_back({"truncated rows", good.substr(0, good.size() - 1), Error::Corrupt});
  auto with = [&](auto change) {
    Bmp b = ok;
    change(b);
    return b.bytes();
  };
  out.push_back({"two planes", with([](Bmp& b) { b.planes = 2; }), Error::Unsupported, "Windows BMP bitplanes (2)"});
  // The message speaks of depth 0 although the bits field still says 24.
  out.push_back({"no planes", with([](Bmp& b) { b.planes = 0; }), Error::Unsupported, "Windows BMP depth (0)"});
  out.push_back({"depth 2", with([](Bmp& b) { b.bits = 2; }), Error::Unsupported, "Windows BMP depth (2)"});
  out.push_back({"depth 64", with([](Bmp& b) { b.bits = 64; }), Error::Unsupported, "Windows BMP depth (64)"});
  out.push_back({"compression 4", with([](Bmp& b) { b.compression = 4; }), Error::Unsupported,
                 "Windows BMP compression: Unknown"});
  out.push_back({"compression -1", with([](Bmp& b) { b.compression = -1; }), Error::Unsupported,
                 "Windows BMP compression: Unknown"});
  out.push_back({"width 0", with([](Bmp& b) { b.width = 0; }), Error::Corrupt});
  out.push_back({"negative width", with([](Bmp& b) { b.width = -3; }), Error::Corrupt});
  out.push_back({"height 0", with([](Bmp& b) { b.height = 0; }), Error::Corrupt});
  // INT_MIN has no positive counterpart in an int, so it cannot be negated like other top-down
  // heights.
  out.push_back({"height INT_MIN", with([](Bmp& b) { b.height = INT_MIN; }), Error::Corrupt});
  out.push_back({"huge width", with([](Bmp& b) { b.width = INT_MAX; }), Error::Corrupt});
  // Each factor is harmless alone: 30000 x 3 = 90000 bytes a row, times 30000 rows is 2.7 billion,
  // more than 2^31.
  out.push_back({"rows past 2^31 bytes", with([](Bmp& b) { b.width = 30000, b.height = 30000; }), Error::Corrupt});
  // Compressed data may be far shorter than the picture, so the file's size cannot rule out 70000
  // x 70000; the limit on the decoded size has to.
  out.push_back({"RLE rows past 2^31 bytes", rle(8, 70000, 70000, rgb({0, 1})).bytes(), Error::Corrupt});
  out.push_back({"rows past the file", with([](Bmp& b) { b.height = 3; }), Error::Corrupt});
  out.push_back({"data offset past the file", with([](Bmp& b) { b.dataOffset = 1 << 30; }), Error::Corrupt});
  out.push_back({"header past the data", with([](Bmp& b) { b.headerSize = 0xFFFFFFF0u; }), Error::Corrupt});
  out.push_back({"table past the data", with([](Bmp& b) { b.bits = 8, b.dataOffset = 20; }), Error::EndOfFile});
  // With the data right after the header there are no entries at all, which is no error: the
  // pixels are still readable.
  out.push_back({"no room for the table", with([](Bmp& b) { b.bits = 8, b.dataOffset = 54; }), Error::None, nullptr, true});
  out.push_back({"masks past the data", with([](Bmp& b) { b.bits = 16, b.compression = 3, b.dataOffset = 54, b.data = std::string(16, '\0'); }),
                 Error::Unsupported, "Windows BMP red mask (0)"});
  out.push_back({"RLE at 24 bits", with([](Bmp& b) { b.compression = 1; }), Error::Unsupported,
                 "Read Compressed BMP pixel depth 24", true});
  // RLE streams that end early, or whose runs and deltas run far past the
  // image: the decoder stops at the file's end or at the last pixel.
  Bmp r = rle(8, 4, 2, rgb({0, 3, 1, 2}));
  out.push_back({"RLE literal past the end", r.bytes(), Error::EndOfFile, nullptr, true});
  // A pair at a row's start is skipped, so two pairs use up four bytes without finishing a row,
  // and the fifth byte is half a code.
  r.data = rgb({0, 0, 0, 0, 0});
  out.push_back({"RLE end-of-line pairs only", r.bytes(), Error::EndOfFile, nullptr, true});
  // One delta asks for 255 x 4 + 255 = 1275 pixels in an image of 8. Filling has to stop at the
  // last pixel, and the codes left over are no error.
  r.data = rgb({0, 2, 255, 255, 0, 2, 255, 255, 0xFF, 7});
  out.push_back({"RLE deltas past the image", r.bytes(), Error::None, nullptr, true});
  r = rle(4, 2, 2, rgb({1, 0x10, 0, 0, 1, 0x20, 0, 0, 0, 1}));
  out.push_back({"RLE4 withdrawn pixels", r.bytes(), Error::None, nullptr, true});
  return out;
}

}  // namespace

TEST_F(IgcFfBmpTest, MalformedFilesEndInTheirErrors) {
  for (const Bad& b : badFiles()) {
    SCOPED_TRACE(std::string(b.name) + " (" + std::to_string(b.bytes.size()) + " bytes)");
    IgcFfBmp codec;
    IgcExceptionPtr e = openError(b.bytes, codec);
    if (b.atRead) {
      if (e) {
        // A failure on open would otherwise pass for the expected read error, so it is reported
        // and the case ends.
        ADD_FAILURE() << "open failed: " << e->description();
        continue;
      }
      e = caught([&] { codec.readRows(0, INT_MAX); });
    }
    switch (b.error) {
      case Error::None:
        EXPECT_FALSE(e) << e->description();
        break;
      case Error::Corrupt:
        EXPECT_TRUE(e && dynamic_cast<IgcFfBmpEx_FileCorrupt*>(e.get())) << (e ? e->description() : "none");
        break;
      case Error::Unsupported:
        ASSERT_TRUE(e && dynamic_cast<IgcFfBmpEx_Unsupported*>(e.get())) << (e ? e->description() : "none");
        if (b.text) {
          EXPECT_STREQ(e->description(), (std::string("Unsupported: ") + b.text).c_str());
        }
        break;
      case Error::EndOfFile:
        // This class comes from the file layer, not from the codec, so a short file is told apart
        // from one whose fields contradict each other.
        EXPECT_TRUE(e && dynamic_cast<IgcIoEx_Unexpected_EndOfFile*>(e.get())) << (e ? e->description() : "none");
        break;
    }
  }
}

TEST_F(IgcFfBmpTest, CorruptErrorCarriesThePath) {
  Bmp b;
  b.width = 0;
  IgcFfBmp codec;
  // The name has to be built before openError(), which raises n_ when it writes the file.
  const std::string path = dir_.file("t" + std::to_string(n_) + ".bmp");
  IgcExceptionPtr e = openError(b.bytes(), codec);
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->description(), ("File is corrupt: " + path).c_str());
}
