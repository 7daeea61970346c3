// The PICT codec on hand-made pictures: detection, the opcode walk, the
// bitmap records and colour tables, row counts and PackBits, the writer's
// layout, and a table of malformed pictures.

#include "IgcFf/IgcFfPict.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/RasterCodecTest.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "IgcIo/IgcIoException.h"

namespace {

using IgcFfTest::caught;
using RasterTest::be16;
using RasterTest::be32;
using RasterTest::rgbOf;

// Each value is cut to its low byte, so a PackBits run header can be written as 257 - n: a run of
// 63 gives 194. n must be 2 to 128, since n = 1 would give 256, cut to 0, which is the header of a
// one-byte literal.
std::string bytes(std::initializer_list<unsigned> v) {
  std::string s;
  for (unsigned c : v) s.push_back(static_cast<char>(c));
  return s;
}
// The sides go in file order, top, left, bottom, right, so callers pass the height before the
// width.
std::string rect(int t, int l, int b, int r) { return be16(t) + be16(l) + be16(b) + be16(r); }

// A picture: the 512-byte header, size 0, the frame, then the opcodes.
std::string picture(int w, int h, const std::string& ops, unsigned size = 0) {
  // 512 + 2 + 8 puts the first opcode at offset 522, which the detection and layout tests count
  // on.
  return std::string(512, '\0') + be16(size) + rect(0, 0, h, w) + ops;
}
// Version 2 opcodes are two bytes, so the tests add them with be16; version 1 opcodes are one byte
// and are added with bytes.
const std::string kV2 = bytes({0x00, 0x11, 0x02, 0xFF});
const std::string kV1 = bytes({0x11, 0x01});

// PixMap fields after the bounds: pixel size, component count, pack type.
std::string pixmap(int pixelSize, int components, int packType = 0) {
  // The fields take 36 bytes. The two resolutions are 16.16 fixed point, with 72 in the high half,
  // and lie at offset 8, where WrittenLayout replaces them. Above 8 bits the pixel type is 16
  // (direct colour); otherwise the pixels are indices.
  return be16(0) + be16(packType) + be32(0) + be32(72 << 16) + be32(72 << 16) + be16(pixelSize > 8 ? 16 : 0) +
         be16(pixelSize) + be16(components) + be16(pixelSize > 8 ? 8 : pixelSize) + be32(0) + be32(0) + be32(0);
}
// A device colour table of the red, green, blue bytes given (n entries).
std::string colourTable(const std::vector<unsigned>& rgb) {
  // The count is stored less one, so six bytes make two entries and store 1. Multiplying by 257
  // repeats a byte in both halves of a 16-bit value (200 gives 0xC8C8), so the high byte is the
  // original. Under flag 0x8000 entries count by position, so their value fields can stay zero.
  std::string t = be32(0) + be16(0x8000) + be16(rgb.size() / 3 - 1);
  for (std::size_t i = 0; i < rgb.size(); i += 3)
    t += be16(0) + be16(rgb[i] * 257) + be16(rgb[i + 1] * 257) + be16(rgb[i + 2] * 257);
  return t;
}
std::string srcDstMode(int w, int h) { return rect(0, 0, h, w) + rect(0, 0, h, w) + be16(0); }

// An 8-bit PackBitsRect (v2) of width w, the colour table and the rows.
std::string indexed(int w, int h, unsigned rowBytes, const std::vector<unsigned>& table, const std::string& rows) {
  // The high bit of rowBytes marks a PixMap; without it the record would be a one-bit BitMap with
  // no colour table. Callers put the packed byte count before each row in rows.
  return picture(w, h, kV2 + be16(0x98) + be16(0x8000 | rowBytes) + rect(0, 0, h, w) + pixmap(8, 1) + colourTable(table) +
                           srcDstMode(w, h) + rows);
}

class IgcFfPictTest : public ::testing::Test {
 protected:
  IgcSmartPointer<IgcFileRaw> fileOf(const std::string& bytes) {
    const std::string path = dir_.file("t" + std::to_string(n_++) + ".pict");
    PictavoTest::writeFile(path, bytes);
    return RasterTest::openRead(path);
  }
  // The file pointer is released on return while callers go on to readRows, so the codec has to
  // keep what it needs of the file from open.
  IgcExceptionPtr openError(const std::string& bytes, IgcFfPict& codec) {
    IgcSmartPointer<IgcFileRaw> f = fileOf(bytes);
    return caught([&] { codec.open(f.get()); });
  }
  // A failed open or read is recorded as a test failure and gives an empty string, so the caller's
  // comparison fails too, but the test runs on.
  std::string readAll(const std::string& bytes, IrsPixelType* type = nullptr) {
    IgcFfPict codec;
    IgcExceptionPtr e = openError(bytes, codec);
    if (e) {
      ADD_FAILURE() << e->description();
      return {};
    }
    if (type) *type = codec.pixelType();
    try {
      // INT_MAX asks for more rows than there are; the exact comparisons in the tests need the
      // codec to cut it to the image height.
      return rgbOf(codec.readRows(0, INT_MAX));
    } catch (IgcException* x) {
      IgcExceptionPtr held(x);
      ADD_FAILURE() << x->description();
      return {};
    }
  }
  PictavoTest::TempDir dir_;
  int n_ = 0;
};

}  // namespace

TEST_F(IgcFfPictTest, Detection) {
  // Files are filled up to 600 bytes, so the size field matches at 600 - 512 = 88. Zero is
  // accepted as well, 89 is not.
  auto file = [](unsigned size, const std::string& at522) {
    std::string b = std::string(512, '\0') + be16(size) + rect(0, 0, 1, 1) + at522;
    b.resize(600, '\0');
    return b;
  };
  EXPECT_TRUE(IgcFfPict::detect(fileOf(file(88, kV2)).get()));
  EXPECT_TRUE(IgcFfPict::detect(fileOf(file(0, kV2)).get()));
  EXPECT_FALSE(IgcFfPict::detect(fileOf(file(89, kV2)).get()));
  EXPECT_TRUE(IgcFfPict::detect(fileOf(file(0, kV1)).get()));
  EXPECT_TRUE(IgcFfPict::detect(fileOf(file(0, std::string(9, '\0') + '\x11')).get())) << "the tenth byte";
  EXPECT_FALSE(IgcFfPict::detect(fileOf(file(0, bytes({0x12}))).get()));
  EXPECT_FALSE(IgcFfPict::detect(fileOf(file(0, kV2).substr(0, 521)).get())) << "521 bytes";
}

TEST_F(IgcFfPictTest, VersionOneBitMapIsWhiteForZeroAndBlackForOne) {
  // Clip region of a rectangle, then PackBitsRect of a plain BitMap of
  // width 10 (rowBytes 2: rows not packed).
  const std::string ops = kV1 + bytes({0x01}) + be16(10) + rect(0, 0, 2, 10) + bytes({0x98}) + be16(2) +
                          rect(0, 0, 2, 10) + srcDstMode(10, 2) + bytes({0xA5, 0x40, 0xFF, 0xC0});
  IrsPixelType type;
  // The frame says 99 x 99 but 20 pixels are expected: the bitmap's bounds set the size, not the
  // frame.
  const std::string got = readAll(picture(99, 99, ops), &type);
  EXPECT_EQ(type, IrsPixelType(Irs::BW));
  std::string want;
  // 0xA5 0x40 is 10100101 01000000: the first ten bits are the row, the last six are padding. 0xFF
  // 0xC0 gives ten ones.
  for (int bit : {1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}) want += std::string(3, bit ? '\0' : '\xFF');
  EXPECT_EQ(got, want);
}

TEST_F(IgcFfPictTest, ColourTables) {
  // A gray table gives "BW" output of each entry's red high byte; indices
  // past the table read black.
  IrsPixelType type;
  // After the count 5, header 0x01 brings the two literal indices 0 and 1, and 0xFB brings 257 -
  // 251 = 6 copies of index 5, which a table of two entries does not have.
  EXPECT_EQ(readAll(indexed(8, 1, 8, {10, 10, 10, 200, 200, 200}, bytes({5, 0x01, 0, 1, 0xFB, 5})), &type),
            bytes({10, 10, 10, 200, 200, 200}) + std::string(3 * 6, '\0'));
  EXPECT_EQ(type, IrsPixelType(Irs::BW));
  // A coloured one "RGB"; unpacked bytes past the row are dropped.
  const std::string a = bytes({10, 20, 30}), b = bytes({40, 50, 60});
  // 0x03 brings the four literals 1, 0, 7, 1 and 0xFC brings 257 - 252 = 5 zeros. That makes nine
  // bytes for a row of eight, so the last one goes.
  EXPECT_EQ(readAll(indexed(8, 1, 8, {10, 20, 30, 40, 50, 60}, bytes({7, 0x03, 1, 0, 7, 1, 0xFC, 0})), &type),
            b + a + std::string(3, '\0') + b + a + a + a + a);
  EXPECT_EQ(type, IrsPixelType(Irs::RGB));
}

TEST_F(IgcFfPictTest, RowCountsAreSixteenBitsAboveRowBytes250) {
  // 200 and 250 take a one-byte count, 251 and 300 a two-byte one. A count read at the wrong width
  // would also make the second row start at the wrong byte.
  for (unsigned rowBytes : {200u, 250u, 251u, 300u}) {
    SCOPED_TRACE(rowBytes);
    // Two rows: runs of index 1 over rowBytes - 1 bytes, then a literal 0.
    std::string row;
    // Runs are at most 100 long: 249 bytes become 100, 100 and 49. None of the four widths leaves
    // a rest of 1, which 257 - n could not express as a run.
    for (unsigned left = rowBytes - 1; left > 0;) {
      const unsigned n = std::min(left, 100u);
      row += bytes({257 - n, 1});
      left -= n;
    }
    row += bytes({0, 0});
    const std::string count = rowBytes > 250 ? be16(row.size()) : bytes({static_cast<unsigned>(row.size())});
    const std::string got = readAll(indexed(rowBytes, 2, rowBytes, {0, 0, 0, 255, 255, 255}, count + row + count + row));
    std::string want = std::string(3 * (rowBytes - 1), '\xFF') + std::string(3, '\0');
    EXPECT_TRUE(got == want + want) << RasterTest::firstDiff(got, want + want);
  }
}

TEST_F(IgcFfPictTest, DirectPixels) {
  // 16 bits: 0x7FFF is F8 F8 F8; width 63 (rowBytes 252: 16-bit counts)
  // with packed two-byte items.
  {
    // rowBytes is 2 x 63 = 126 here, so the row count is one byte. With pack type 3 the run header
    // counts two-byte pixels, so 194 repeats 0x7FFF 63 times. Each five-bit 31 is shifted up to
    // 0xF8, not stretched to 0xFF.
    const int w = 63;
    std::string row = bytes({257 - 63}) + be16(0x7FFF);
    const std::string ops = kV2 + be16(0x9A) + be32(0xFF) + be16(0x8000 | 2 * w) + rect(0, 0, 1, w) + pixmap(16, 3, 3) +
                            srcDstMode(w, 1) + bytes({static_cast<unsigned>(row.size())}) + row;
    const std::string got = readAll(picture(w, 1, ops));
    EXPECT_TRUE(got == std::string(3 * w, '\xF8')) << RasterTest::firstDiff(got, std::string(3 * w, '\xF8'));
  }
  // 32 bits of four components: the alpha plane is ignored. Width 63:
  // rowBytes 252 gives 16-bit counts.
  {
    // The planes of a row follow one another, each a run of 63, so 8 packed bytes open to 4 x 63.
    // The first plane, 0xAA, must not show in the output.
    const int w = 63;
    std::string row;
    for (unsigned plane : {0xAAu, 1u, 2u, 3u}) row += bytes({257 - 63, plane});
    const std::string ops = kV2 + be16(0x9A) + be32(0xFF) + be16(0x8000 | 4 * w) + rect(0, 0, 1, w) + pixmap(32, 4, 4) +
                            srcDstMode(w, 1) + be16(row.size()) + row;
    std::string want;
    for (int x = 0; x < w; ++x) want += bytes({1, 2, 3});
    EXPECT_EQ(readAll(picture(w, 1, ops)), want);
  }
}

TEST_F(IgcFfPictTest, PicturesOfLinesAndTextHaveNoBitmap) {
  IgcFfPict codec;
  // The walk must step over each opcode by its data length: 24 bytes for 0x0C00, 8 for 0x20, 2 for
  // 0xA0. Reaching the end opcode 0x00FF without a bitmap counts as unsupported, not as corrupt.
  const std::string ops = kV2 + be16(0x0C00) + std::string(24, '\0') + be16(0x20) + rect(0, 0, 5, 5) + be16(0xA0) +
                          be16(7) + be16(0x00FF);
  IgcExceptionPtr e = openError(picture(5, 5, ops), codec);
  ASSERT_TRUE(e && dynamic_cast<IgcFfEx_PictUnsupported*>(e.get())) << (e ? e->description() : "none");
  IgcFfPict text;
  e = openError(picture(5, 5, kV2 + be16(0x28) + std::string(10, 'x')), text);
  EXPECT_TRUE(e && dynamic_cast<IgcFfEx_PictUnsupported*>(e.get())) << "a text opcode is of variable length";
}

TEST_F(IgcFfPictTest, PackBitsChunks) {
  std::string out;
  IgcFfPict::packBits(reinterpret_cast<const unsigned char*>("\x05\x05\x05\x05\x05\x01\x02"), 7, out);
  EXPECT_EQ(out, bytes({0xFC, 5, 0x01, 1, 2}));
  // Runs and literals longer than 128: the first chunk holds what is left.
  std::string row(130, 'a');
  for (int i = 0; i < 130; ++i) row += static_cast<char>(i);
  out.clear();
  // 130 splits into 2 and 128: the run becomes 0xFF (257 - 2) and 0x81 (257 - 128), the literal
  // 0x01 with two bytes and 0x7F with 128.
  IgcFfPict::packBits(reinterpret_cast<const unsigned char*>(row.data()), static_cast<int>(row.size()), out);
  EXPECT_EQ(out.substr(0, 4), bytes({0xFF, 'a', 0x81, 'a'}));
  EXPECT_EQ(out.substr(4, 3), bytes({0x01, 0, 1}));
  EXPECT_EQ(out.substr(7, 1), bytes({0x7F}));
  EXPECT_EQ(out.size(), 4u + 3 + 129);
}

namespace {

IgcSmartPointer<IgcBag> saveBag(int w, int h, double dpi) {
  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(w, h)));
  bag->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(dpi, dpi)));
  bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::CMYK)));
  return bag;
}

}  // namespace

TEST_F(IgcFfPictTest, WrittenLayout) {
  // 4 x 62 = 248 and 4 x 63 = 252 lie on either side of the limit for one-byte row counts.
  for (int w : {62, 63}) {
    SCOPED_TRACE(w);
    const std::string path = dir_.file("w" + std::to_string(w) + ".pict");
    {
      IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(path);
      IgcFfPict codec;
      codec.create(f.get(), saveBag(w, 2, 144).get());
      EXPECT_EQ(codec.pixelType(), IrsPixelType(Irs::RGB));
      codec.writeRows(RasterTest::rgbRaster(std::string(6 * w, '\x07'), w, 2));
    }
    const std::string b = PictavoTest::readFile(path);
    EXPECT_EQ(b.substr(0, 514), std::string(514, '\0'));
    // Two rows at 144 dpi are one point; 63 columns are 31.5 points, cut to 31.
    EXPECT_EQ(b.substr(514, 8), rect(0, 0, 1, w / 2)) << "the frame in points at 144 dpi";
    EXPECT_EQ(b.substr(522, 6), bytes({0, 0x11, 2, 0xFF, 0x0C, 0}));
    EXPECT_EQ(b.substr(528, 24), bytes({0xFF, 0xFE, 0, 0}) + be32(144 << 16) + be32(144 << 16) + rect(0, 0, 2, w) + be32(0));
    EXPECT_EQ(b.substr(552, 12), be16(1) + be16(10) + rect(0, 0, 2, w));
    EXPECT_EQ(b.substr(564, 16), be16(0x9A) + be32(0xFF) + be16(0x8000 | 4 * w) + rect(0, 0, 2, w));
    // The helper writes 72 dpi, so the eight bytes at its offset 8 are exchanged for 144. Three
    // components are stored although rowBytes counts four bytes a pixel.
    EXPECT_EQ(b.substr(580, 36), pixmap(32, 3, 4).replace(8, 8, be32(144 << 16) + be32(144 << 16)));
    EXPECT_EQ(b.substr(616, 18), srcDstMode(w, 2).replace(16, 2, be16(64)));
    // Each row one run of its 3 x w bytes, in chunks of 128 from the end;
    // a one-byte count below rowBytes 249, else 16 bits.
    const std::string codes = w == 62 ? bytes({257 - 58, 7, 257 - 128, 7}) : bytes({257 - 61, 7, 257 - 128, 7});
    const std::string count = w == 62 ? bytes({4}) : be16(4);
    // 3 x 62 = 186 is 58 + 128 and 3 x 63 = 189 is 61 + 128, so a row packs into four bytes at
    // both widths.
    EXPECT_EQ(b.substr(634), count + codes + count + codes + bytes({0, 0xFF}));
    IgcFfPict back;
    IgcSmartPointer<IgcFileRaw> f = RasterTest::openRead(path);
    back.open(f.get());
    EXPECT_EQ(back.dim(), IgcXY(w, 2));
    EXPECT_EQ(back.dpi(), IgcFXY(144, 144));
    EXPECT_EQ(rgbOf(back.readRows(0, 2)), std::string(6 * w, '\x07'));
  }
  // An odd end of the rows is padded before the end of the picture.
  const std::string path = dir_.file("odd.pict");
  {
    IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(path);
    IgcFfPict codec;
    codec.create(f.get(), saveBag(62, 1, 72).get());
    codec.writeRows(RasterTest::rgbRaster(std::string(3 * 62, '\x07'), 62, 1));
  }
  // Count and codes take five bytes from the even offset 634, so one zero comes before the end
  // opcode 0x00FF.
  EXPECT_EQ(PictavoTest::readFile(path).substr(634), bytes({4, 257 - 58, 7, 257 - 128, 7, 0, 0, 0xFF}));
}

TEST_F(IgcFfPictTest, WriterLimits) {
  IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(dir_.file("l.pict"));
  IgcFfPict ok;
  // The file is read below while it is still open and before any rows are written, so create
  // itself must have put the header there.
  ok.create(f.get(), saveBag(8191, 2, 0).get());
  const std::string b = PictavoTest::readFile(dir_.file("l.pict"));
  EXPECT_EQ(b.substr(514, 8), rect(0, 0, 2, 8191)) << "without a resolution the frame is in pixels";
  EXPECT_TRUE(caught([&] { ok.writeRows(RasterTest::rgbRaster(std::string(3 * 8191, 'a'), 8191, 1, 1)); }))
      << "rows out of order";
  IgcFfPict wide;
  // 4 x 8191 = 32764 still fits; 4 x 8192 = 32768 would be the very bit that marks a PixMap.
  IgcExceptionPtr e = caught([&] { wide.create(f.get(), saveBag(8192, 2, 72).get()); });
  EXPECT_TRUE(e && dynamic_cast<IgcEx_Unsupported*>(e.get())) << "4 x width past 15 bits";
}

namespace {

enum class Error { None, Corrupt, BadRectangle, Unsupported, UnknownVersion, BadScanline, EndOfFile };
// With atRead false the error must come from open. With it true open must succeed and readRows is
// judged, so None then means that the rows are read in spite of the damage.
struct Bad {
  const char* name;
  std::string bytes;
  Error error;
  bool atRead = false;
};

std::vector<Bad> badPictures() {
  const std::vector<unsigned> bw = {0, 0, 0, 255, 255, 255};
  const std::string direct = be16(0x9A) + be32(0xFF) + be16(0x8000 | 12) + rect(0, 0, 1, 3);
  // Colour tables store their count less one, so 299 means 300 entries, more than 8-bit indices
  // can reach. The reserved opcode 0x7F00 claims 2 x 0x7F = 254 bytes of data where ten are left.
  std::vector<Bad> out = {
      {"truncated frame", picture(5, 5, "").substr(0, 518), Error::EndOfFile},
      {"empty frame", picture(0, 5, kV2), Error::BadRectangle},
      {"no version opcode", picture(5, 5, bytes({0, 0, 0x12})), Error::Corrupt},
      {"version 2 without FF", picture(5, 5, bytes({0, 0x11, 2, 0xFE})), Error::Corrupt},
      {"version 3", picture(5, 5, bytes({0, 0x11, 3})), Error::UnknownVersion},
      {"only no-ops", picture(5, 5, kV2 + std::string(100, '\0')), Error::EndOfFile},
      {"clip region of size 1", picture(5, 5, kV2 + be16(1) + be16(1)), Error::Corrupt},
      {"empty clip", picture(5, 5, kV2 + be16(1) + be16(10) + rect(0, 0, 0, 0)), Error::BadRectangle},
      {"polygon of size 0", picture(5, 5, kV2 + be16(0x70) + be16(0)), Error::Corrupt},
      {"negative comment", picture(5, 5, kV2 + be16(0xA1) + be16(1) + be16(0xFFF0)), Error::Corrupt},
      {"long data past the file", picture(5, 5, kV2 + be16(0x8201) + be32(0x7FFFFFFF)), Error::Corrupt},
      {"reserved opcode past the file", picture(5, 5, kV2 + be16(0x7F00) + std::string(10, '\0')), Error::Corrupt},
      {"colour pattern", picture(5, 5, kV2 + be16(0x12) + be16(1)), Error::Unsupported},
      {"variable opcode", picture(5, 5, kV2 + be16(0x17)), Error::Unsupported},
      {"empty bounds", picture(5, 5, kV2 + be16(0x98) + be16(8) + rect(3, 3, 3, 9)), Error::BadRectangle},
      {"pixel size 3", picture(3, 1, kV2 + be16(0x98) + be16(0x8008) + rect(0, 0, 1, 3) + pixmap(3, 1)), Error::Unsupported},
      {"pixel size 64", picture(3, 1, kV2 + direct + pixmap(64, 3)), Error::Unsupported},
      {"5 components", picture(3, 1, kV2 + direct + pixmap(32, 5)), Error::Unsupported},
      {"row shorter than its pixels", indexed(9, 1, 8, bw, ""), Error::Corrupt},
      {"colour table of 300",
       picture(8, 1, kV2 + be16(0x98) + be16(0x8008) + rect(0, 0, 1, 8) + pixmap(8, 1) + be32(0) + be16(0) + be16(299)),
       Error::Corrupt},
      {"colour table of -1",
       picture(8, 1, kV2 + be16(0x98) + be16(0x8008) + rect(0, 0, 1, 8) + pixmap(8, 1) + be32(0) + be16(0) + be16(0xFFFF)),
       Error::Corrupt},
      {"colour values past the table",
       picture(8, 1, kV2 + be16(0x98) + be16(0x8008) + rect(0, 0, 1, 8) + pixmap(8, 1) + be32(0) + be16(0) + be16(1) +
                         be16(5) + be16(1) + be16(2) + be16(3) + be16(9000) + be16(1) + be16(2) + be16(3) + srcDstMode(8, 1) +
                         bytes({2, 0x07, 200}) + bytes({0})),
       Error::None, true},
      {"mask region of size 0", picture(3, 1, kV2 + be16(0x9B) + be32(0xFF) + be16(0x8000 | 12) + rect(0, 0, 1, 3) +
                                                  pixmap(32, 3) + srcDstMode(3, 1) + be16(0)),
       Error::Corrupt},
      {"row count too large", indexed(8, 1, 8, bw, bytes({117}) + std::string(117, '\0')), Error::BadScanline, true},
      {"row past the file", indexed(8, 2, 8, bw, bytes({2, 0x87, 1})), Error::EndOfFile, true},
      {"runs past the row", indexed(8, 1, 8, bw, bytes({6, 0x81, 1, 0x81, 1, 0x81, 1})), Error::None, true},
      {"literal past the count", indexed(8, 1, 8, bw, bytes({2, 0x7F, 1})), Error::None, true},
  };
  // The damaged rows expected to read without error include three runs of 128 for a row of 8, and
  // a literal header for 128 bytes with one byte behind it.
  return out;
}

}  // namespace

TEST_F(IgcFfPictTest, MalformedPicturesEndInTheirErrors) {
  for (const Bad& b : badPictures()) {
    SCOPED_TRACE(std::string(b.name) + " (" + std::to_string(b.bytes.size()) + " bytes)");
    IgcFfPict codec;
    IgcExceptionPtr e = openError(b.bytes, codec);
    if (b.atRead) {
      if (e) {
        ADD_FAILURE() << "open failed: " << e->description();
        continue;
      }
      e = caught([&] { codec.readRows(0, INT_MAX); });
    }
    const char* got = e ? e->description() : "none";
    // The cast to the expected exception type tells the errors apart, so an engine error of
    // another kind fails the case and prints its description.
    switch (b.error) {
      case Error::None:
        EXPECT_FALSE(e) << got;
        break;
      case Error::Corrupt:
        EXPECT_TRUE(e && dynamic_cast<IgcFfEx_PictCorrupt*>(e.get())) << got;
        break;
      case Error::BadRectangle:
        EXPECT_TRUE(e && dynamic_cast<IgcFfEx_PictBadRectangle*>(e.get())) << got;
        break;
      case Error::Unsupported:
        EXPECT_TRUE(e && dynamic_cast<IgcFfEx_PictUnsupported*>(e.get())) << got;
        break;
      case Error::UnknownVersion:
        EXPECT_TRUE(e && dynamic_cast<IgcFfEx_PictUnknownVersion*>(e.get())) << got;
        break;
      case Error::BadScanline:
        EXPECT_TRUE(e && dynamic_cast<IgcFfEx_PictBadScanlineLength*>(e.get())) << got;
        break;
      case Error::EndOfFile:
        EXPECT_TRUE(e && dynamic_cast<IgcIoEx_Unexpected_EndOfFile*>(e.get())) << got;
        break;
    }
  }
}

TEST_F(IgcFfPictTest, BandsReadFromSeveralThreadsAtOnce) {
  const std::string path = dir_.file("threads.pict");
  const int w = 40, h = 200;
  {
    IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(path);
    IgcFfPict codec;
    codec.create(f.get(), saveBag(w, h, 72).get());
    codec.writeRows(RasterTest::rgbRaster(RasterTest::pattern(w, h), w, h));
  }
  // Packed rows have no fixed length, so where a band starts in the file cannot be worked out from
  // its row number alone.
  EXPECT_TRUE(RasterTest::concurrentBandsMatch<IgcFfPict>(path, h));
}
