// The PCX codec on hand-made files: detection, palettes, the plane layouts,
// RLE codes, the writer's codes and palette, and a table of malformed files.

#include "IgcFf/IgcFfPcx.h"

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
using RasterTest::le16;
using RasterTest::rgbOf;

// Builds PCX files byte by byte, reads them through IgcFfPcx and checks samples, palettes and
// exception types; for the writer it checks the stored bytes. A test changes a few fields of a
// Pcx, whose bytes() lays out the header and appends the data. The fixture stores that under a
// numbered name, and openError opens it into the caller's codec, which the test then reads rows
// from. Writer tests start from saveBag and let the file go out of scope before looking at its
// bytes. The table from badFiles runs through one loop that pairs each entry with its expected
// error.
std::string bytes(std::initializer_list<unsigned> v) {
  std::string s;
  for (unsigned c : v) s.push_back(static_cast<char>(c));
  return s;
}

// The defaults describe a valid file of 2 x 1 pixels, one 8-bit plane, still without row data. The
// corners are inclusive, so the width is xMax - xMin + 1.
struct Pcx {
  unsigned manufacturer = 10, version = 5, bits = 8, planes = 1;
  int xMin = 0, yMin = 0, xMax = 1, yMax = 0;
  int hRes = 72, vRes = 72;
  unsigned planeBytes = 2, paletteType = 1;
  std::string palette16;  // 48 bytes at 16
  std::string data;
  std::string bytes() const {
    // Each field replaces as many bytes as it brings, so the header stays 128 bytes long and the
    // row data starts at offset 128. Bytes that no field covers stay zero.
    std::string h(128, '\0');
    h[0] = static_cast<char>(manufacturer), h[1] = static_cast<char>(version), h[2] = 1, h[3] = static_cast<char>(bits);
    h.replace(4, 12, le16(xMin) + le16(yMin) + le16(xMax) + le16(yMax) + le16(hRes) + le16(vRes));
    if (!palette16.empty()) h.replace(16, palette16.size(), palette16);
    h[65] = static_cast<char>(planes);
    h.replace(66, 4, le16(planeBytes) + le16(paletteType));
    return h + data;
  }
};

class IgcFfPcxTest : public ::testing::Test {
 protected:
  // Counts n_ up after use, so the next file's name can be worked out beforehand, as Detection
  // does.
  std::string pathOf(const std::string& bytes) {
    const std::string path = dir_.file("t" + std::to_string(n_++) + ".pcx");
    PictavoTest::writeFile(path, bytes);
    return path;
  }
  IgcSmartPointer<IgcFileRaw> fileOf(const std::string& bytes) { return RasterTest::openRead(pathOf(bytes)); }
  // Returns an empty pointer when open succeeds. The local file pointer ends with this call while
  // callers go on to read rows, so the codec has to hold the file itself.
  IgcExceptionPtr openError(const std::string& bytes, IgcFfPcx& codec) {
    IgcSmartPointer<IgcFileRaw> f = fileOf(bytes);
    return caught([&] { codec.open(f.get()); });
  }
  PictavoTest::TempDir dir_;
  int n_ = 0;
};

}  // namespace

TEST_F(IgcFfPcxTest, Detection) {
  Pcx p;
  const std::string good = p.bytes();
  EXPECT_TRUE(IgcFfPcx::detect(fileOf(good).get()));
  // One byte less than the header.
  EXPECT_FALSE(IgcFfPcx::detect(fileOf(good.substr(0, 127)).get())) << "127 bytes";
  for (unsigned v : {0u, 2u, 3u, 4u, 5u}) {
    p.version = v;
    EXPECT_TRUE(IgcFfPcx::detect(fileOf(p.bytes()).get())) << v;
  }
  for (unsigned v : {1u, 6u}) {
    p.version = v;
    EXPECT_FALSE(IgcFfPcx::detect(fileOf(p.bytes()).get())) << v;
  }
  p.version = 1;
  IgcFfPcx codec;
  // Must come before openError, which advances n_; the path is part of the expected message.
  const std::string path = dir_.file("t" + std::to_string(n_) + ".pcx");
  IgcExceptionPtr e = openError(p.bytes(), codec);
  ASSERT_TRUE(e && dynamic_cast<IgcFfEx_PcxUnknownVersion*>(e.get()));
  EXPECT_STREQ(e->description(), ("Unknown Pcx version: " + path).c_str());
}

TEST_F(IgcFfPcxTest, EightBitsOnePlaneIsGrayWithoutATrailingPalette) {
  Pcx p;
  p.xMax = 2;
  p.planeBytes = 3;
  // A byte from 0xC0 up is a run code with the count in its low six bits, so 0xC2 repeats the next
  // byte twice. 200 is 0xC8 and could not stand alone.
  p.data = bytes({5, 0xC2, 200});  // 5, then a run of two 200s
  IgcFfPcx codec;
  ASSERT_FALSE(openError(p.bytes(), codec));
  EXPECT_EQ(codec.pixelType(), IrsPixelType(Irs::BW));
  EXPECT_EQ(codec.dim(), IgcXY(3, 1));
  EXPECT_EQ(codec.fileDepth(), 8);
  EXPECT_EQ(codec.dpi(), IgcFXY(72, 72));
  EXPECT_EQ(IgcFfImageProps::fileFormat(codec.bag()), 8);
  EXPECT_TRUE(codec.colorMap().isEmpty());
  EXPECT_EQ(RasterTest::samplesOf(codec.readRows(0, 1)), bytes({5, 200, 200}));
  // Longer than 897 bytes, but the byte at length - 769 is not 12.
  p.data += std::string(1000, '\0');
  IgcFfPcx longer;
  ASSERT_FALSE(openError(p.bytes(), longer));
  EXPECT_EQ(longer.pixelType(), IrsPixelType(Irs::BW));
  EXPECT_EQ(RasterTest::samplesOf(longer.readRows(0, 1)), bytes({5, 200, 200}));
}

TEST_F(IgcFfPcxTest, TrailingPalette) {
  Pcx p;
  p.xMax = 2;
  p.planeBytes = 3;
  // Index 255 needs the run code 0xC1. The row ends after three samples; the eight zeros only
  // separate it from the palette.
  p.data = bytes({0, 1, 0xC1, 255}) + std::string(8, '\0');
  std::string pal(768, '\0');
  for (int i = 0; i < 256; ++i) pal.replace(3 * i, 3, bytes({static_cast<unsigned>(i), 7, static_cast<unsigned>(255 - i)}));
  IgcFfPcx colour;
  // The marker 12 and 768 palette bytes end the file, which puts the marker at length - 769.
  ASSERT_FALSE(openError(p.bytes() + '\x0C' + pal, colour));
  EXPECT_EQ(colour.pixelType(), IrsPixelType(Irs::RGB));
  EXPECT_EQ(rgbOf(colour.readRows(0, 1)), bytes({0, 7, 255, 1, 7, 254, 255, 7, 0}));
  // The bag lists the entries in reverse order.
  EXPECT_EQ(rgbOf(colour.colorMap()).substr(0, 6), bytes({255, 7, 0, 254, 7, 1}));
  // Every entry now has three equal parts, which makes the image gray. Samples are still looked
  // up: index 0 gives 255 and index 1 gives 254.
  for (int i = 0; i < 256; ++i) pal.replace(3 * i, 3, std::string(3, static_cast<char>(255 - i)));
  IgcFfPcx gray;
  ASSERT_FALSE(openError(p.bytes() + '\x0C' + pal, gray));
  EXPECT_EQ(gray.pixelType(), IrsPixelType(Irs::BW));
  EXPECT_EQ(RasterTest::samplesOf(gray.readRows(0, 1)), bytes({255, 254, 0}));
}

TEST_F(IgcFfPcxTest, OneBitPlanes) {
  Pcx p;
  p.bits = 1;
  p.xMax = 9;
  p.planeBytes = 2;
  // 0xA5 is 10100101 and 0x80 adds 1 and 0 for the last two pixels. The highest bit is the
  // leftmost pixel, and a set bit gives 255.
  p.data = bytes({0xA5, 0x80});
  IgcFfPcx mono;
  ASSERT_FALSE(openError(p.bytes(), mono));
  EXPECT_EQ(RasterTest::samplesOf(mono.readRows(0, 1)), bytes({255, 0, 255, 0, 0, 255, 0, 255, 255, 0}));
  // Four planes through the header's 16 entries: plane k gives bit k.
  p.planes = 4;
  p.xMax = 1;
  p.planeBytes = 1;
  p.palette16.clear();
  // Entry i is (16i, i, 255 - i), so the colour read shows which index was formed: 13 gives 208,
  // 13, 242.
  for (unsigned i = 0; i < 16; ++i) p.palette16 += bytes({i * 16, i, 255 - i});
  p.data = bytes({0x80, 0x40, 0xC1, 0xC0, 0xC1, 0xC0});  // 0xC0 as data needs a run code
  IgcFfPcx sixteen;
  ASSERT_FALSE(openError(p.bytes(), sixteen));
  EXPECT_EQ(sixteen.pixelType(), IrsPixelType(Irs::RGB));
  // Pixel 0: planes 0, 2, 3 set (index 13); pixel 1: planes 1, 2, 3 (index 14).
  EXPECT_EQ(rgbOf(sixteen.readRows(0, 1)), bytes({13 * 16, 13, 242, 14 * 16, 14, 241}));
  EXPECT_EQ(rgbOf(sixteen.colorMap()).substr(0, 3), bytes({15 * 16, 15, 240})) << "the file's entry 15 first";
}

TEST_F(IgcFfPcxTest, ThreePlanesAreBytesPerPlaneLineApart) {
  Pcx p;
  p.planes = 3;
  p.xMax = 4;
  p.planeBytes = 6;
  // Five pixels in six bytes per plane: the sixth is padding. A reader stepping by the width would
  // take that 0 as the first green sample.
  p.data = bytes({1, 2, 3, 4, 5, 0, 11, 12, 13, 14, 15, 0, 21, 22, 23, 24, 25, 0});
  IgcFfPcx codec;
  ASSERT_FALSE(openError(p.bytes(), codec));
  EXPECT_EQ(codec.pixelType(), IrsPixelType(Irs::RGB));
  EXPECT_EQ(rgbOf(codec.readRows(0, 1)), bytes({1, 11, 21, 2, 12, 22, 3, 13, 23, 4, 14, 24, 5, 15, 25}));
}

TEST_F(IgcFfPcxTest, RunCodes) {
  Pcx p;
  p.xMax = 2;
  p.yMax = 1;
  p.planeBytes = 3;
  // 0xC0 gives nothing; a run of 5 is cut at the line's end (3 bytes).
  p.data = bytes({0xC0, 99, 0xC5, 7, 0xC2, 8, 9});
  IgcFfPcx codec;
  ASSERT_FALSE(openError(p.bytes(), codec));
  // The two 7s left over from the run of 5 are dropped. Carried over, they would start row 1 with
  // 7, 7.
  EXPECT_EQ(RasterTest::samplesOf(codec.readRows(0, 2)), bytes({7, 7, 7, 8, 8, 9}));
  // The second argument is the row after the last, so this reads row 1 alone.
  EXPECT_EQ(RasterTest::samplesOf(codec.readRows(1, 2)), bytes({8, 8, 9})) << "from the recorded start of row 1";
}

TEST_F(IgcFfPcxTest, VersionThreeGrayRamps) {
  Pcx p;
  p.version = 3;
  p.bits = 2;
  p.xMax = 3;
  p.planeBytes = 1;
  // 0x1B is 00 01 10 11, highest bits first. A 2-bit value v becomes v * 255 / 3, so 1 gives 85
  // and 2 gives 170.
  p.data = bytes({0x1B});  // 0, 1, 2, 3
  IgcFfPcx codec;
  ASSERT_FALSE(openError(p.bytes(), codec));
  EXPECT_EQ(codec.pixelType(), IrsPixelType(Irs::BW));
  EXPECT_EQ(RasterTest::samplesOf(codec.readRows(0, 1)), bytes({0, 85, 170, 255}));
}

TEST_F(IgcFfPcxTest, SavePixelTypes) {
  // The first element names std::pair so that the list's type can be deduced; the bare braces
  // after it convert to that type.
  for (auto [in, lossy] : {std::pair{Irs::BW16, true}, {Irs::WB16, true}, {Irs::RGB16, true}, {Irs::BGR16, true},
                           {Irs::CMYK16, true}, {Irs::CMYK, false}, {Irs::BGR, false}, {Irs::Index, false}}) {
    IrsPixelType t(in);
    // The type is changed in place and ends as RGB in every case. The result is true for the
    // 16-bit types and false for CMYK, although that changes too.
    EXPECT_EQ(IgcFfPcx::mapSavePixelType(t), lossy) << IrsPixelType(in).name();
    EXPECT_EQ(t, IrsPixelType(Irs::RGB));
  }
}

namespace {

// The resolution has fractions so that a test can see them cut off in the header, and the pixel
// type is BGR so that create has to map it. An empty map or a palette type of 0 leaves that key
// out of the bag.
IgcSmartPointer<IgcBag> saveBag(int w, int h, IrsRas map = IrsRas(), int paletteType = 0) {
  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(w, h)));
  bag->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(150.5, 299.5)));
  bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::BGR)));
  if (!map.isEmpty()) bag->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), map));
  if (paletteType) bag->put(new IgcBagItem_int(IgcKey_PCXPaletteType::id(), paletteType));
  return bag;
}

}  // namespace

TEST_F(IgcFfPcxTest, WrittenCodesAndHeader) {
  const std::string path = dir_.file("w.pcx");
  std::string row(3 * 102, '\0');
  for (int x = 0; x < 100; ++x) row.replace(3 * x, 3, bytes({7, 0xC5, 7}));
  // The last two pixels put 0xC5 and 0xC0 in red as single values, which need a run code of length
  // 1, and small values in green and blue, which do not.
  row.replace(300, 6, bytes({0xC5, 1, 2, 0xC0, 3, 3}));
  {
    IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(path);
    IgcFfPcx w;
    w.create(f.get(), saveBag(102, 1).get());
    EXPECT_EQ(w.pixelType(), IrsPixelType(Irs::RGB));
    EXPECT_EQ(w.fileDepth(), 24);
    w.writeRows(RasterTest::rgbRaster(row, 102, 1));
  }
  const std::string b = PictavoTest::readFile(path);
  EXPECT_EQ(b.substr(0, 4), bytes({10, 5, 1, 8}));
  // The right edge is width - 1 = 101, and 150.5 and 299.5 are stored as 150 and 299.
  EXPECT_EQ(b.substr(4, 12), le16(0) + le16(0) + le16(101) + le16(0) + le16(150) + le16(299));
  EXPECT_EQ(b.substr(64, 6), bytes({0, 3}) + le16(102) + le16(1));
  // Red: 100 x 7 then C5 C0; green: 100 x C5 then 1, 3; blue: 100 x 7 then 2, 3.
  EXPECT_EQ(b.substr(128),
            bytes({0xFF, 7, 0xE5, 7, 0xC1, 0xC5, 0xC1, 0xC0, 0xFF, 0xC5, 0xE5, 0xC5, 1, 3, 0xFF, 7, 0xE5, 7, 2, 3}));
}

TEST_F(IgcFfPcxTest, SixteenEntryColourMapIsSavedReversedAtTheTop) {
  const std::string path = dir_.file("m.pcx");
  std::string entries;
  for (unsigned i = 0; i < 16; ++i) entries += bytes({i * 16, 255 - i, i});
  IrsRas map = RasterTest::rgbRaster(entries, 16, 1);
  {
    IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(path);
    IgcFfPcx w;
    w.create(f.get(), saveBag(3, 2, map, 2).get());
    w.writeRows(RasterTest::rgbRaster(entries.substr(0, 9), 3, 1, 0));
    // Row 1 uses entries 15, 0 and 1, so its first index is 255 - 15 = 240. It follows row 0
    // directly, with no padding after the odd width of 3.
    w.writeRows(RasterTest::rgbRaster(entries.substr(15 * 3) + entries.substr(0, 6), 3, 1, 1));
  }
  const std::string b = PictavoTest::readFile(path);
  EXPECT_EQ(b[65], 1) << "one plane";
  EXPECT_EQ(b.substr(68, 2), le16(2)) << "palette type";
  // Stops the test on a short file, where the unsigned subtractions below would wrap around.
  ASSERT_GE(b.size(), 769u);
  const std::string pal = b.substr(b.size() - 768);
  EXPECT_EQ(b[b.size() - 769], 12);
  // Sixteen entries fill slots 240 to 255; the 240 slots below them stay zero.
  EXPECT_EQ(pal.substr(0, 240 * 3), std::string(240 * 3, '\0'));
  for (int k = 0; k < 16; ++k) EXPECT_EQ(pal.substr(3 * (255 - k), 3), entries.substr(3 * k, 3)) << k;
  // Indices 255 - k for the map's entries k.
  EXPECT_EQ(b.substr(128, 8), bytes({0xC1, 255, 0xC1, 254, 0xC1, 253, 0xC1, 240}).substr(0, 8));
  IgcFfPcx back;
  IgcSmartPointer<IgcFileRaw> f = RasterTest::openRead(path);
  back.open(f.get());
  // The pixels are exact map entries, so they come back unchanged.
  EXPECT_EQ(rgbOf(back.readRows(0, 2)), entries.substr(0, 9) + entries.substr(15 * 3) + entries.substr(0, 6));
}

TEST_F(IgcFfPcxTest, RowsAreWrittenInOrder) {
  IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(dir_.file("o.pcx"));
  IgcFfPcx w;
  w.create(f.get(), saveBag(2, 4).get());
  // No row has been written yet, so a band that starts at row 2 is refused.
  EXPECT_TRUE(caught([&] { w.writeRows(RasterTest::rgbRaster(std::string(6, 'a'), 2, 1, 2)); }));
  EXPECT_TRUE(caught([&] { w.create(f.get(), saveBag(70000, 1).get()); })) << "width past the header's 16 bits";
}

namespace {

enum class Error { None, Corrupt, UnknownVersion, BadRectangle, EndOfFile };
// With atRead false the expected result is that of open alone, and no rows are read. With atRead
// true open has to succeed and the result comes from readRows.
struct Bad {
  const char* name;
  std::string bytes;
  Error error;
  bool atRead = false;
};

std::vector<Bad> badFiles() {
  std::vector<Bad> out;
  Pcx ok;
  ok.data = bytes({1, 2});
  const std::string good = ok.bytes();
  for (std::size_t n : {0u, 1u, 64u, 127u}) out.push_back({"truncated header", good.substr(0, n), Error::EndOfFile});
  // The header and one of the row's two bytes, so open succeeds and reading runs out.
  out.push_back({"truncated rows", good.substr(0, 129), Error::EndOfFile, true});
  // Works on a copy of the good file, so a change does not reach the next entry.
  auto with = [&](auto change) {
    Pcx p = ok;
    change(p);
    return p.bytes();
  };
  out.push_back({"manufacturer 11", with([](Pcx& p) { p.manufacturer = 11; }), Error::Corrupt});
  out.push_back({"version 6", with([](Pcx& p) { p.version = 6; }), Error::UnknownVersion});
  out.push_back({"x max below x min", with([](Pcx& p) { p.xMin = 5, p.xMax = 4; }), Error::BadRectangle});
  out.push_back({"y max below y min", with([](Pcx& p) { p.yMin = -3, p.yMax = -4; }), Error::BadRectangle});
  out.push_back({"no planes", with([](Pcx& p) { p.planes = 0; }), Error::Corrupt});
  out.push_back({"5 planes", with([](Pcx& p) { p.planes = 5; }), Error::Corrupt});
  out.push_back({"255 planes", with([](Pcx& p) { p.planes = 255; }), Error::Corrupt});
  out.push_back({"3 bits", with([](Pcx& p) { p.bits = 3; }), Error::Corrupt});
  // Four planes of 8 bits would make a 32-bit index.
  out.push_back({"version 3 ramp of 2^32", with([](Pcx& p) { p.version = 3, p.planes = 4; }), Error::Corrupt});
  // Lines shorter than the pixels (the conversion reads zeros past them),
  // indices past a ramp, and sizes up to the header's limits.
  out.push_back({"no bytes per line", with([](Pcx& p) { p.planeBytes = 0, p.xMax = 999, p.data = ""; }), Error::None, true});
  out.push_back({"1 byte per line, 3 planes",
                 with([](Pcx& p) { p.planes = 3, p.planeBytes = 1, p.xMax = 99, p.data = bytes({1, 2, 3}); }), Error::None, true});
  // One byte per plane covers 8 of the 100 pixels.
  out.push_back({"1 byte per line, 4 one-bit planes",
                 with([](Pcx& p) { p.planes = 4, p.bits = 1, p.planeBytes = 1, p.xMax = 99, p.data = bytes({1, 2, 3, 4}); }),
                 Error::None, true});
  // 0x12 holds two pixels of the 31, with values 1 and 2.
  out.push_back({"packed 4-bit ramp, short line",
                 with([](Pcx& p) { p.version = 3, p.bits = 4, p.planeBytes = 1, p.xMax = 30, p.data = bytes({0x12}); }),
                 Error::None, true});
  // Two rows of four planes with two bytes each take exactly the 16 bytes given; 0x55 is below
  // 0xC0 and stands for itself.
  out.push_back({"version 3 ramp over four one-bit planes",
                 with([](Pcx& p) { p.version = 3, p.planes = 4, p.bits = 1, p.planeBytes = 2, p.xMax = 15, p.yMax = 1,
                                   p.data = std::string(16, '\x55'); }),
                 Error::None, true});
  // 65536 pixels each way. The corners must be read as signed: taken as unsigned, -32768 would be
  // 32768 and lie above the maximum of 32767.
  out.push_back({"widest and tallest", with([](Pcx& p) { p.xMin = -32768, p.xMax = 32767, p.yMin = -32768, p.yMax = 32767, p.planeBytes = 0; }),
                 Error::None});
  // The run code is the last byte, so the value it should repeat is absent.
  out.push_back({"run past the file", with([](Pcx& p) { p.data = bytes({0xC1}); }), Error::EndOfFile, true});
  return out;
}

}  // namespace

TEST_F(IgcFfPcxTest, MalformedFilesEndInTheirErrors) {
  for (const Bad& b : badFiles()) {
    SCOPED_TRACE(std::string(b.name) + " (" + std::to_string(b.bytes.size()) + " bytes)");
    IgcFfPcx codec;
    IgcExceptionPtr e = openError(b.bytes, codec);
    if (b.atRead) {
      if (e) {
        ADD_FAILURE() << "open failed: " << e->description();
        // Rows cannot be read from a codec that did not open, so go on with the next file.
        continue;
      }
      // The end lies far past every image here, so readRows has to cut it to the height for the
      // entries that expect no error.
      e = caught([&] { codec.readRows(0, INT_MAX); });
    }
    const char* got = e ? e->description() : "none";
    // The cast tests the exception's class, which tells a corrupt file from one that merely ends
    // early; the text is only shown on failure.
    switch (b.error) {
      case Error::None:
        EXPECT_FALSE(e) << got;
        break;
      case Error::Corrupt:
        EXPECT_TRUE(e && dynamic_cast<IgcFfEx_PcxCorrupt*>(e.get())) << got;
        break;
      case Error::UnknownVersion:
        EXPECT_TRUE(e && dynamic_cast<IgcFfEx_PcxUnknownVersion*>(e.get())) << got;
        break;
      case Error::BadRectangle:
        EXPECT_TRUE(e && dynamic_cast<IgcFfEx_PcxBadRectangle*>(e.get())) << got;
        break;
      case Error::EndOfFile:
        EXPECT_TRUE(e && dynamic_cast<IgcIoEx_Unexpected_EndOfFile*>(e.get())) << got;
        break;
    }
  }
}

TEST_F(IgcFfPcxTest, BandsReadFromSeveralThreadsAtOnce) {
  const std::string path = dir_.file("threads.pcx");
  const int w = 40, h = 200;
  {
    // The inner block releases the writer and its file before the threads open the path.
    IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(path);
    IgcFfPcx codec;
    codec.create(f.get(), saveBag(w, h).get());
    codec.writeRows(RasterTest::rgbRaster(RasterTest::pattern(w, h), w, h));
  }
  EXPECT_TRUE(RasterTest::concurrentBandsMatch<IgcFfPcx>(path, h));
}
