// The Scitex CT codec on hand-made files: detection, the header's text
// numbers, the row layout, the writer's header, and malformed headers.

#include "IgcFf/IgcFfSct.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/RasterCodecTest.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "IgcIo/IgcIoException.h"

namespace {

using IgcFfTest::caught;

// Builds Scitex CT files byte by byte and checks what IgcFfSct makes of them, then checks the
// bytes that IgcFfSct writes itself. Sct assembles a 2048-byte header from text fields followed by
// row data; its defaults describe a valid RGB image of 3 by 2 pixels, one inch each way, so a test
// changes just the fields it is about. The fixture puts such bytes into a temporary file and hands
// back the exception that opening it raised, or null. The writer tests go through saveBag and
// compare file contents at fixed offsets.
struct Sct {
  unsigned units = 1, components = 3;
  std::string height = "+.10000000E+01", width = "+.10000000E+01";
  std::string lines = "+00000000002", pixels = "+00000000003";
  std::string data;
  std::string bytes() const {
    // The unset bytes stay zero, and the four text fields lie end to end: 14 + 14 + 12 + 12
    // characters from 1028 to 1080. Replacing exactly as many characters as the text has keeps the
    // header at 2048 bytes, and a shorter text such as "+abc" is followed by zeros.
    std::string h(2048, '\0');
    h.replace(80, 2, "CT");
    h[1024] = static_cast<char>(units);
    h[1025] = static_cast<char>(components);
    h.replace(1028, height.size(), height);
    h.replace(1042, width.size(), width);
    h.replace(1056, lines.size(), lines);
    h.replace(1068, pixels.size(), pixels);
    return h + data;
  }
};

class IgcFfSctTest : public ::testing::Test {
 protected:
  IgcSmartPointer<IgcFileRaw> fileOf(const std::string& bytes) {
    // The counter gives each call its own file, so a test can make several without overwriting one
    // that is still open.
    const std::string path = dir_.file("t" + std::to_string(n_++) + ".sct");
    PictavoTest::writeFile(path, bytes);
    return RasterTest::openRead(path);
  }
  // Returns null when open succeeds. The local file pointer ends with this call while tests go on
  // to read rows through the codec, so they rely on the codec keeping the file alive.
  IgcExceptionPtr openError(const std::string& bytes, IgcFfSct& codec) {
    IgcSmartPointer<IgcFileRaw> f = fileOf(bytes);
    return caught([&] { codec.open(f.get()); });
  }
  PictavoTest::TempDir dir_;
  int n_ = 0;
};

std::string bytes(std::initializer_list<unsigned> v) {
  std::string s;
  for (unsigned c : v) s.push_back(static_cast<char>(c));
  return s;
}

IgcSmartPointer<IgcBag> saveBag(Irs::PixelTypeId type, int w, int h, double dpi) {
  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(w, h)));
  bag->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(dpi, dpi)));
  bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(type)));
  return bag;
}

}  // namespace

TEST_F(IgcFfSctTest, Detection) {
  Sct s;
  const std::string header = s.bytes();
  EXPECT_TRUE(IgcFfSct::detect(fileOf(header).get()));
  EXPECT_FALSE(IgcFfSct::detect(fileOf(header.substr(0, 2047)).get())) << "2047 bytes";
  std::string other = header;
  // Offset 81 is the second letter of the "CT" mark. A full-length header with a wrong mark must
  // end in the not-SCT error, whereas a header cut short ends in end of file, as the malformed
  // cases below expect.
  other[81] = 'X';
  EXPECT_FALSE(IgcFfSct::detect(fileOf(other).get()));
  IgcFfSct codec;
  IgcExceptionPtr e = openError(other, codec);
  EXPECT_TRUE(e && dynamic_cast<IgcFfEx_SctNotSct*>(e.get()));
}

TEST_F(IgcFfSctTest, RgbRowsAreThreeEvenLines) {
  Sct s;
  // Width 3: lines of 4 bytes; row r at 2048 + 12 r.
  s.data = bytes({1, 2, 3, 0, 11, 12, 13, 0, 21, 22, 23, 0,  //
                  4, 5, 6, 0, 14, 15, 16, 0, 24, 25, 26, 0});
  IgcFfSct codec;
  ASSERT_FALSE(openError(s.bytes(), codec));
  EXPECT_EQ(codec.dim(), IgcXY(3, 2));
  EXPECT_EQ(codec.pixelType(), IrsPixelType(Irs::RGB));
  EXPECT_EQ(codec.fileDepth(), 24);
  EXPECT_EQ(IgcFfImageProps::fileFormat(codec.bag()), 14);
  // Three pixels over one inch and two lines over one inch give 3 by 2 dpi.
  EXPECT_EQ(codec.dpi(), IgcFXY(3, 2)) << "inches";
  EXPECT_EQ(RasterTest::rgbOf(codec.readRows(1, 5)), bytes({4, 14, 24, 5, 15, 25, 6, 16, 26}));
  EXPECT_EQ(RasterTest::rgbOf(codec.readRows(0, 1)), bytes({1, 11, 21, 2, 12, 22, 3, 13, 23}));
}

TEST_F(IgcFfSctTest, Resolution) {
  struct Case {
    unsigned units;
    const char* width;
    double dpi;  // 0: none
  };
  // Dpi is pixels divided by length in inches. Unit 0 is millimetres: 100 pixels over 25.4 give
  // 100 dpi. Unit 1 is inches: 100 over 0.5 give 200. Unit 2, a zero length and unreadable text
  // all give 0.
  for (Case c : {Case{0, "+.25400000E+02", 100}, Case{1, "+.50000000E+00", 200}, Case{2, "+.25400000E+02", 0},
                 Case{0, "+.00000000E+00", 0}, Case{0, "+garbage", 0}}) {
    SCOPED_TRACE(c.width);
    Sct s;
    s.units = c.units;
    s.components = 1;
    s.pixels = "+00000000100";
    s.height = c.width;
    s.width = c.width;
    IgcFfSct codec;
    // An unusable length costs just the resolution; the file must still open.
    ASSERT_FALSE(openError(s.bytes(), codec));
    EXPECT_DOUBLE_EQ(codec.dpi().x, c.dpi);
  }
}

TEST_F(IgcFfSctTest, CmykIsStoredComplemented) {
  Sct s;
  s.components = 4;
  s.pixels = "+00000000001";
  s.lines = "+00000000001";
  // One pixel is four lines of two bytes, the second being padding. Each ink is 255 minus the
  // stored byte, so 10 becomes 245 and 255 becomes 0.
  s.data = bytes({0, 0, 10, 0, 20, 0, 255, 0});
  IgcFfSct codec;
  ASSERT_FALSE(openError(s.bytes(), codec));
  EXPECT_EQ(codec.pixelType(), IrsPixelType(Irs::CMYK));
  EXPECT_EQ(RasterTest::samplesOf(codec.readRows(0, 1)), bytes({255, 245, 235, 0}));
}

TEST_F(IgcFfSctTest, SavePixelTypes) {
  struct Map {
    Irs::PixelTypeId in, out;
    bool lossy;
  };
  for (Map m : {Map{Irs::BGR, Irs::RGB, false}, Map{Irs::RGB16, Irs::RGB, true}, Map{Irs::CMYK16, Irs::CMYK, true},
                Map{Irs::CMYKU, Irs::CMYK, false}, Map{Irs::WB, Irs::BW, false}, Map{Irs::BW16, Irs::BW, true},
                Map{Irs::Index, Irs::RGB, true}}) {
    IrsPixelType t(m.in);
    // The call rewrites t in place and returns whether the change loses data, so the result type
    // is checked after it. Going from 16 to 8 bits and expanding a palette count as losses;
    // reordering or inverting 8-bit samples does not.
    EXPECT_EQ(IgcFfSct::mapSavePixelType(t), m.lossy) << IrsPixelType(m.in).name();
    EXPECT_EQ(t, IrsPixelType(m.out));
  }
}

TEST_F(IgcFfSctTest, RealNumberText) {
  EXPECT_EQ(IgcFfSct::realText(1), ".10000000E+01");
  EXPECT_EQ(IgcFfSct::realText(25.4), ".25400000E+02");
  EXPECT_EQ(IgcFfSct::realText(0.0123), ".12300000E-01");
  // The fraction lies from 0.1 up to 1, so ten to the power e is .1 with exponent e + 1: e = -1
  // gives E+00 and e = -12 gives E-11. A digit count taken from a logarithm that comes out just
  // under a whole number would be one too small.
  for (int e = -12; e <= 12; ++e) {
    char want[16];
    std::snprintf(want, sizeof want, ".10000000E%c%02d", e + 1 < 0 ? '-' : '+', std::abs(e + 1));
    EXPECT_EQ(IgcFfSct::realText(std::pow(10.0, e)), want) << "powers of ten whose logarithm rounds down: " << e;
  }
  // Values the format cannot hold become the zero text, which the reader takes as no resolution.
  EXPECT_EQ(IgcFfSct::realText(0), ".00000000E+00");
  EXPECT_EQ(IgcFfSct::realText(-3), ".00000000E+00");
  EXPECT_EQ(IgcFfSct::realText(1.0 / 0.0), ".00000000E+00");
  EXPECT_EQ(IgcFfSct::realText(1e300), ".00000000E+00") << "beyond two exponent digits";
}

TEST_F(IgcFfSctTest, WrittenHeaderAndRows) {
  const std::string path = dir_.file("w.sct");
  {
    IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(path);
    IgcFfSct w;
    w.create(f.get(), saveBag(Irs::CMYKU, 300, 2, 300).get());
    EXPECT_EQ(w.pixelType(), IrsPixelType(Irs::CMYK));
    EXPECT_EQ(w.fileDepth(), 24);
    IrsRas rows = IrsCreateRas(IrsRasSpec(Irs::CMYK, IgcRect(0, 0, 300, 2)));
    rows.fillColor(0, 10, 200, 255, 0);
    w.writeRows(rows);
  }
  const std::string b = PictavoTest::readFile(path);
  ASSERT_EQ(b.size(), 2048u + 2 * 4 * 300);
  // The first 80 bytes hold the path; resize pads a short one with spaces and cuts a long one.
  std::string name = path;
  name.resize(80, ' ');
  EXPECT_EQ(b.substr(0, 80), name);
  EXPECT_EQ(b.substr(80, 2), "CT");
  EXPECT_EQ(b.substr(82, 942), std::string(942, '\0'));
  // Inches, four components, then a two-byte mask, high byte first, with four bits set for the
  // four inks.
  EXPECT_EQ(b.substr(1024, 4), bytes({1, 4, 0, 0x0F}));
  // Height comes before width. 2 / 300 is 0.00666..., and its digits are cut off, not rounded up
  // to 7; 300 / 300 is 1.
  EXPECT_EQ(b.substr(1028, 52), "+.66666666E-02+.10000000E+01+00000000002+00000000300");
  EXPECT_EQ(b.substr(1080, 968), std::string(968, '\0'));
  EXPECT_EQ(b.substr(2048, 300), std::string(300, '\xFF')) << "cyan 0 stored as 255";
  // A row is four lines of 300 bytes, so the third ink starts at 600: 255 - 200 = 55, which is
  // 0x37. The fourth, at full ink, is stored as 0.
  EXPECT_EQ(b.substr(2048 + 600, 300), std::string(300, '\x37'));
  EXPECT_EQ(b.substr(2048 + 900, 300), std::string(300, '\0'));
  // Without a resolution the lengths are zero; one component gives mask 8.
  IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(path);
  IgcFfSct gray;
  gray.create(f.get(), saveBag(Irs::BW, 5, 1, 0).get());
  // No row has been written and the file is still open, so create itself must have put the header
  // on disk.
  const std::string g = PictavoTest::readFile(path);
  EXPECT_EQ(g.substr(1025, 3), bytes({1, 0, 8}));
  EXPECT_EQ(g.substr(1028, 28), "+.00000000E+00+.00000000E+00");
}

TEST_F(IgcFfSctTest, RowsOfAnOddWidthArePaddedAndPlacedByNumber) {
  const std::string path = dir_.file("o.sct");
  const std::string pattern = RasterTest::pattern(3, 4);
  {
    IgcSmartPointer<IgcFileRaw> f = RasterTest::openCreate(path);
    IgcFfSct w;
    w.create(f.get(), saveBag(Irs::BGR, 3, 4, 72).get());
    // The pattern has 9 bytes a row, so offset 18 starts row 2. The lower half is written first;
    // each raster's own position must decide where its rows land, not the order of the calls.
    w.writeRows(RasterTest::rgbRaster(pattern.substr(18), 3, 2, 2));
    w.writeRows(RasterTest::rgbRaster(pattern.substr(0, 18), 3, 2, 0));
  }
  const std::string b = PictavoTest::readFile(path);
  ASSERT_EQ(b.size(), 2048u + 4 * 12);
  const std::string redLine = {pattern[0], pattern[3], pattern[6], 0};
  EXPECT_EQ(b.substr(2048, 4), redLine) << "red line of row 0";
  IgcFfSct back;
  IgcSmartPointer<IgcFileRaw> f = RasterTest::openRead(path);
  back.open(f.get());
  EXPECT_EQ(RasterTest::rgbOf(back.readRows(0, 4)), pattern);
}

TEST_F(IgcFfSctTest, MalformedHeadersEndInTheirErrors) {
  enum class Error { None, BadRectangle, BadNumComps, EndOfFile };
  struct Bad {
    const char* name;
    std::string bytes;
    Error error;
    // Set when open is expected to succeed and the error to come from reading rows.
    bool atRead = false;
  };
  auto with = [](auto change) {
    Sct s;
    change(s);
    return s.bytes();
  };
  const std::string ok = with([](Sct&) {});
  // Line and pixel counts must be usable, so zero, text and values too large for 32 bits are
  // refused. A billion pixels fits an int, but three components make 3,000,000,000 bytes a row,
  // above 2^31. The unended height and width run into the next field, yet they affect just the
  // resolution, so that file opens.
  std::vector<Bad> cases = {
      {"truncated header", ok.substr(0, 2047), Error::EndOfFile},
      {"no rows", ok, Error::EndOfFile, true},
      {"lines 0", with([](Sct& s) { s.lines = "+00000000000"; }), Error::BadRectangle},
      {"pixels negative", with([](Sct& s) { s.pixels = "-00000000005"; }), Error::None},
      {"pixels text", with([](Sct& s) { s.pixels = "+abc"; }), Error::BadRectangle},
      {"11 digits", with([](Sct& s) { s.lines = "+99999999999"; }), Error::BadRectangle},
      {"11-digit width", with([](Sct& s) { s.pixels = "+99999999999"; }), Error::BadRectangle},
      {"rows past 2^31 bytes", with([](Sct& s) { s.pixels = "+01000000000"; }), Error::BadRectangle},
      {"fields without an end", with([](Sct& s) { s.height = std::string(14, '9'), s.width = std::string(14, '9'); }),
       Error::None},
      {"2 components", with([](Sct& s) { s.components = 2; }), Error::BadNumComps},
      {"0 components", with([](Sct& s) { s.components = 0; }), Error::BadNumComps},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.name);
    IgcFfSct codec;
    IgcExceptionPtr e = openError(b.bytes, codec);
    // Rows are read just when open raised nothing, so an early error is kept and reported.
    if (b.atRead && !e) e = caught([&] { codec.readRows(0, INT_MAX); });
    const char* got = e ? e->description() : "none";
    switch (b.error) {
      case Error::None:
        EXPECT_FALSE(e) << got;
        break;
      case Error::BadRectangle:
        EXPECT_TRUE(e && dynamic_cast<IgcFfEx_SctBadRectangle*>(e.get())) << got;
        break;
      case Error::BadNumComps:
        EXPECT_TRUE(e && dynamic_cast<IgcFfEx_SctBadNumComps*>(e.get())) << got;
        break;
      case Error::EndOfFile:
        EXPECT_TRUE(e && dynamic_cast<IgcIoEx_Unexpected_EndOfFile*>(e.get())) << got;
        break;
    }
  }
}
