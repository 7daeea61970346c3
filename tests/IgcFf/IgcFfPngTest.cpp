// The PNG codec: detection and the save mapping, what reading publishes and
// delivers for each colour type (palette transparency, colour keys, packed
// and 16-bit gray, interlacing, reading past the end), what writing stores,
// and malformed files, which end in engine errors.

#include "IgcFf/IgcFfPng.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "Irs/IrsBufAccess.h"
#include "TestFiles.h"

namespace {

// A PNG file made with libpng itself, so that the codec meets chunks our
// writer never makes (colour keys, short tRNS, Adam7).
struct Spec {
  // The defaults describe a 4 x 3 gray image of 8 bits. A test that changes the size, depth or
  // colour type has to supply rows that fit.
  int width = 4, height = 3;
  int colorType = PNG_COLOR_TYPE_GRAY;
  int depth = 8;
  bool interlace = false;
  std::vector<png_color> palette;
  // May be shorter than the palette; entries without a value here are opaque.
  std::vector<unsigned char> trans;  // palette tRNS
  // A flag of its own, because a key colour of zero is a valid key and could not stand for "no
  // key".
  bool key = false;                  // a colour-key tRNS
  png_color_16 keyColor{};
  // Needs height rows, each holding at least the width's worth of packed samples: libpng gets bare
  // pointers and cannot check the lengths.
  std::vector<std::vector<unsigned char>> rows;  // packed rows as PNG stores them (16-bit: big-endian)
  // Zero leaves out the pHYs chunk.
  std::uint32_t ppm = 0;
};

std::string makePng(const Spec& s) {
  std::string out;
  // No error callbacks are given and no jump target is set, so a spec that libpng rejects ends the
  // test program instead of failing one test.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n);
      },
      nullptr);
  // The header comes first because libpng checks the palette and transparency against the colour
  // type and depth already set.
  png_set_IHDR(png, info, s.width, s.height, s.depth, s.colorType,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.trans.empty()) png_set_tRNS(png, info, s.trans.data(), static_cast<int>(s.trans.size()), nullptr);
  if (s.key) png_set_tRNS(png, info, nullptr, 0, &s.keyColor);
  if (s.ppm) png_set_pHYs(png, info, s.ppm, s.ppm, PNG_RESOLUTION_METER);
  // The pointers borrow the spec's rows until the file is written. The cast drops const because
  // libpng takes writable row pointers, though writing without transforms leaves the rows as they
  // are.
  std::vector<png_bytep> rows;
  for (auto& r : s.rows) rows.push_back(const_cast<png_bytep>(r.data()));
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

IgcSmartPointer<IgcFileRaw> openFile(const std::string& path) {
  return IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
}

IgcSmartPointer<IgcBag> alphaOption(bool on) {
  IgcSmartPointer<IgcBag> b = IgcBag::create();
  b->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), on));
  return b;
}

// The samples of a raster, colour then alpha per pixel, as ints.
// Alpha comes when asked (-1: when the raster has a plane).
template <class T>
std::vector<int> samples(const IrsRas& ras, int withAlpha = -1) {
  // With alpha included an RGB pixel takes four places in the list, so the alpha of pixel i is at
  // 4 x i + 3; the tests index the list that way.
  std::vector<int> out;
  const int c = ras.pixelType().numColorComponents();
  IrsBufReadAccess<T> acc;
  acc.openWhole(ras);
  IrsBufAlphaReadAccess<T> alp;
  const bool alpha = withAlpha < 0 ? ras.hasAlpha() : withAlpha != 0;
  if (alpha) alp.openWhole(ras);
  const IgcRect r = ras.rect();
  for (int y = 0; y < r.y1 - r.y0; ++y)
    for (int x = 0; x < r.x1 - r.x0; ++x) {
      for (int k = 0; k < c; ++k) out.push_back(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k]);
      if (alpha) out.push_back(alp.ptr()[y * alp.rowInc() + x * alp.pixelInc()]);
    }
  return out;
}

class IgcFfPngTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string p = dir_.file(name);
    PictavoTest::writeFile(p, bytes);
    return p;
  }
  PictavoTest::TempDir dir_;
};

// A palette of 8 entries (entry i = (10 i, 20 i, 30 i)) and a 8 x 1 image of
// the indices 0 to 7.
Spec paletteSpec(std::vector<unsigned char> trans) {
  Spec s;
  s.width = 8;
  s.height = 1;
  s.colorType = PNG_COLOR_TYPE_PALETTE;
  for (int i = 0; i < 8; ++i)
    s.palette.push_back(png_color{static_cast<png_byte>(10 * i), static_cast<png_byte>(20 * i), static_cast<png_byte>(30 * i)});
  s.trans = std::move(trans);
  s.rows = {{0, 1, 2, 3, 4, 5, 6, 7}};
  return s;
}

}  // namespace

TEST_F(IgcFfPngTest, DetectsBySignatureOfEightBytes) {
  // Seven of these bytes are not enough and all eight are, whatever comes after them: detection
  // does not look at the chunks.
  const std::string sig("\x89PNG\r\n\x1a\n", 8);
  struct {
    std::string bytes;
    bool png;
  } cases[] = {{sig.substr(0, 7), false}, {sig, true}, {sig + "whatever", true}, {"GIF89a\0\0\0", false}, {"", false}};
  int i = 0;
  for (const auto& c : cases) {
    IgcSmartPointer<IgcFileRaw> f = openFile(write("d" + std::to_string(i++), c.bytes));
    EXPECT_EQ(IgcFfPng::detect(f.get()), c.png) << c.bytes.size();
  }
}

TEST_F(IgcFfPngTest, SaveMappingByColourGroup) {
  struct {
    Irs::PixelTypeId in, out;
    bool lost;
  } cases[] = {{Irs::CMYK, Irs::RGB, true},  {Irs::CMYK16, Irs::RGB16, true}, {Irs::BGR, Irs::RGB, false},
               {Irs::RGBU, Irs::RGB, false}, {Irs::RGB16, Irs::RGB16, false}, {Irs::BW1, Irs::BW1, false},
               {Irs::BW4, Irs::BW4, false},  {Irs::BW16, Irs::BW16, false},   {Irs::BWF, Irs::BWF, false}};
  for (const auto& c : cases) {
    // The type is passed by reference and replaced by the one to save as. The result is true where
    // the colour group changes, as from CMYK to RGB, and false where only the order or layout
    // does, as from BGR.
    IrsPixelType t(c.in);
    EXPECT_EQ(IgcFfPng::mapSavePixelType(t), c.lost) << IrsPixelType(c.in).name();
    EXPECT_EQ(t, IrsPixelType(c.out)) << IrsPixelType(c.in).name();
  }
  // Indexed pixels have no mapping and end in an exception.
  IrsPixelType index(Irs::Index);
  EXPECT_TRUE(IgcFfTest::caught([&] { IgcFfPng::mapSavePixelType(index); }));
}

TEST_F(IgcFfPngTest, PaletteTransparencyKeepsOnlyTheFirstClearEntry) {
  // Entries 3 and 5 clear, 4 half: only 3 reads transparent.
  const std::string p = write("t.png", makePng(paletteSpec({255, 255, 255, 0, 128, 0, 255, 255})));
  IgcSmartPointer<IgcFileRaw> f = openFile(p);
  IgcFfPng png;
  png.openRead(f.get(), nullptr);
  EXPECT_EQ(png.pixelType(), IrsPixelType(Irs::RGB));
  EXPECT_TRUE(png.hasAlpha());
  EXPECT_EQ(png.transIndex(), 3);
  // The colour is packed with red highest: entry 3 is (30, 60, 90).
  EXPECT_EQ(IgcFfImageProps::transIndexColor(png.bag()), (30 << 16) | (60 << 8) | 90);
  EXPECT_EQ(IgcFfImageProps::colorMap(png.bag()).rect(), IgcRect(0, 0, 8, 1));
  IrsRas table = IgcBagValueOr<IrsRas>(png.bag(), IgcKey_PNGPaletteTrans::id(), IrsRas());
  ASSERT_FALSE(table.isEmpty());
  // The published table is already reduced to one clear entry: the half-clear 4 and the second
  // clear entry 5 have become 255.
  EXPECT_EQ(samples<unsigned char>(table), (std::vector<int>{255, 255, 255, 0, 255, 255, 255, 255}));
  IrsRas r = png.readRows();
  ASSERT_TRUE(r.hasAlpha());
  std::vector<int> want;
  for (int i = 0; i < 8; ++i) want.insert(want.end(), {10 * i, 20 * i, 30 * i, i == 3 ? 0 : 255});
  EXPECT_EQ(samples<unsigned char>(r), want);
}

TEST_F(IgcFfPngTest, EntriesBeyondAShortTransparencyTableAreOpaque) {
  const std::string p = write("s.png", makePng(paletteSpec({255, 0})));
  IgcSmartPointer<IgcFileRaw> f = openFile(p);
  IgcFfPng png;
  png.openRead(f.get(), nullptr);
  EXPECT_EQ(png.transIndex(), 1);
  const std::vector<int> s = samples<unsigned char>(png.readRows());
  // Two values for eight palette entries: entry 1 is clear, and entries 2 to 7 must read 255 and
  // not what happens to lie behind the table.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s[4 * i + 3], i == 1 ? 0 : 255) << i;
}

TEST_F(IgcFfPngTest, GrayDepthsReadAsBwAndBw16) {
  // Packed samples are stretched to the full 8 bits. 0x1B is 00 01 10 11, and 0 to 3 times 85
  // gives 0, 85, 170, 255. 0x0F 0x73 is 0, 15, 7, 3, times 17. 16-bit samples keep their value and
  // are read high byte first, so 0x12 0x34 is 0x1234.
  struct {
    int depth;
    std::vector<unsigned char> row;
    Irs::PixelTypeId type;
    std::vector<int> want;
    int fileDepth;
  } cases[] = {
      {1, {0xA0}, Irs::BW, {255, 0, 255, 0}, 1},
      {2, {0x1B}, Irs::BW, {0, 85, 170, 255}, 2},
      {4, {0x0F, 0x73}, Irs::BW, {0, 255, 119, 51}, 4},
      {16, {0x12, 0x34, 0xAB, 0xCD, 0, 1, 0xFF, 0xFF}, Irs::BW16, {0x1234, 0xABCD, 1, 0xFFFF}, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    Spec s;
    s.height = 1;
    s.depth = c.depth;
    s.rows = {c.row};
    IgcSmartPointer<IgcFileRaw> f = openFile(write("g" + std::to_string(c.depth), makePng(s)));
    IgcFfPng png;
    png.openRead(f.get(), nullptr);
    EXPECT_EQ(png.pixelType(), IrsPixelType(c.type));
    EXPECT_FALSE(png.hasAlpha());
    EXPECT_EQ(png.fileDepth(), c.fileDepth);
    IrsRas r = png.readRows();
    // The 0 leaves out the alpha samples, so the list holds gray values alone even when the strip
    // carries an alpha plane.
    EXPECT_EQ(c.depth == 16 ? samples<unsigned short>(r, 0) : samples<unsigned char>(r, 0), c.want);
  }
}

TEST_F(IgcFfPngTest, GrayAlphaWithoutDoAlphaHasNoAlphaPlane) {
  Spec s;
  s.width = 2;
  s.height = 1;
  s.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
  s.rows = {{10, 20, 30, 40}};
  IgcSmartPointer<IgcFileRaw> f = openFile(write("ga.png", makePng(s)));
  // Both rounds use the same open file with a new codec, so openRead cannot depend on where the
  // previous reader left the file. hasAlpha and the channel count describe the file and stay the
  // same; the option decides only whether the strip gets a plane.
  for (bool doAlpha : {true, false}) {
    IgcFfPng png;
    png.openRead(f.get(), alphaOption(doAlpha).get());
    EXPECT_TRUE(png.hasAlpha());
    EXPECT_EQ(IgcFfImageProps::numAlphaChannels(png.bag()), 1);
    IrsRas r = png.readRows();
    EXPECT_EQ(r.hasAlpha(), doAlpha);
    const std::vector<int> want = doAlpha ? std::vector<int>{10, 20, 30, 40} : std::vector<int>{10, 30};
    EXPECT_EQ(samples<unsigned char>(r), want);
  }
}

// A colour key in a gray or RGB file becomes an alpha sample when expanded:
// those rows are wider than a strip without alpha. They come with the key
// as alpha, or without it when alpha is not wanted, never past the strip.
TEST_F(IgcFfPngTest, ColourKeyFilesReadWithTheKeyAsAlpha) {
  for (bool rgb : {false, true})
    for (int depth : {8, 16})
      for (bool doAlpha : {true, false}) {
        SCOPED_TRACE(std::to_string(rgb) + " " + std::to_string(depth) + " " + std::to_string(doAlpha));
        Spec s;
        // In 8-bit gray a row is 300 bytes without alpha and 600 once the key is expanded, so a
        // row written unchecked into a plain strip would run well past its end.
        s.width = 300;
        s.height = 2;
        s.depth = depth;
        s.colorType = rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
        s.key = true;
        // Gray files use the gray field and RGB files the other three, so setting all four lets
        // one key serve both.
        s.keyColor.gray = s.keyColor.red = s.keyColor.green = s.keyColor.blue = 7;
        const int bytes = (rgb ? 3 : 1) * depth / 8;
        // Columns alternate between 9 and 7, and 7 is the key. At 16 bits the high byte of each
        // sample is zero, so the sample values are the same at both depths.
        for (int y = 0; y < 2; ++y) {
          std::vector<unsigned char> row(static_cast<std::size_t>(300 * bytes));
          for (int x = 0; x < 300; ++x)
            for (int b = 0; b < bytes; ++b)
              row[static_cast<std::size_t>(x * bytes + b)] =
                  (depth == 16 && b % 2 == 0) ? 0 : static_cast<unsigned char>(x % 2 ? 7 : 9);
          s.rows.push_back(row);
        }
        IgcSmartPointer<IgcFileRaw> f = openFile(write("k.png", makePng(s)));
        IgcFfPng png;
        png.openRead(f.get(), alphaOption(doAlpha).get());
        EXPECT_TRUE(png.hasAlpha());
        IrsRas r = png.readRows();
        ASSERT_EQ(r.rect(), IgcRect(0, 0, 300, 2));
        ASSERT_EQ(r.hasAlpha(), doAlpha);
        const std::vector<int> v = depth == 16 ? samples<unsigned short>(r) : samples<unsigned char>(r);
        // Samples per pixel in the list: 3 or 1 for the colour, and one more when the strip has
        // alpha.
        const int c = rgb ? 3 : 1, per = c + (doAlpha ? 1 : 0);
        const int full = depth == 16 ? 65535 : 255;
        for (int x = 0; x < 4; ++x) {
          EXPECT_EQ(v[static_cast<std::size_t>(x * per)], x % 2 ? 7 : 9);
          // Odd columns match the key and are fully clear; even ones carry full scale for the
          // depth, 255 or 65535.
          if (doAlpha) {
            EXPECT_EQ(v[static_cast<std::size_t>(x * per + c)], x % 2 ? 0 : full);
          }
        }
      }
}

TEST_F(IgcFfPngTest, InterlacedFileComesAsOneStripOfTheWholeImage) {
  Spec s;
  s.width = 9;
  s.height = 100;
  s.interlace = true;
  for (int y = 0; y < 100; ++y) {
    std::vector<unsigned char> row(9);
    // The largest value is 99 x 2 + 8 = 206, so no sample wraps and the rows stay distinct.
    for (int x = 0; x < 9; ++x) row[static_cast<std::size_t>(x)] = static_cast<unsigned char>(y * 2 + x);
    s.rows.push_back(row);
  }
  IgcSmartPointer<IgcFileRaw> f = openFile(write("i.png", makePng(s)));
  IgcFfPng png;
  png.openRead(f.get(), nullptr);
  EXPECT_TRUE(png.doInterlace());
  // The call size is 64 and the image has 100 rows, so the strip below shows that the limit is set
  // aside. Adam7 passes run over the whole image, and no row is complete before the last pass.
  ASSERT_EQ(png.rowsPerCall(), 64);
  IrsRas r = png.readRows();
  ASSERT_EQ(r.rect(), IgcRect(0, 0, 9, 100));
  const std::vector<int> v = samples<unsigned char>(r, 0);
  // Column 4 of row y is at y x 9 + 4 in the list, since alpha is left out.
  for (int y = 0; y < 100; ++y) EXPECT_EQ(v[static_cast<std::size_t>(y * 9 + 4)], y * 2 + 4);
  // Past the end, the same rows again.
  EXPECT_EQ(samples<unsigned char>(png.readRows(), 0), v);
}

TEST_F(IgcFfPngTest, ReadingPastTheLastRowStartsAgainAtTheTop) {
  Spec s;
  s.width = 3;
  s.height = 5;
  for (int y = 0; y < 5; ++y) s.rows.push_back({static_cast<unsigned char>(y), 1, 2});
  IgcSmartPointer<IgcFileRaw> f = openFile(write("w.png", makePng(s)));
  IgcFfPng png;
  png.openRead(f.get(), nullptr);
  // Five rows at two a call give strips of 2, 2 and 1 rows; the fourth call is the first one past
  // the end.
  png.setRowsPerCall(2);
  std::vector<IgcRect> rects;
  std::vector<int> firsts;
  for (int i = 0; i < 5; ++i) {
    IrsRas r = png.readRows();
    rects.push_back(r.rect());
    firsts.push_back(samples<unsigned char>(r, 0)[0]);
  }
  // The first sample of a row is its row number, so the list of firsts shows that the pixels start
  // again together with the rectangles.
  EXPECT_EQ(rects, (std::vector<IgcRect>{IgcRect(0, 0, 3, 2), IgcRect(0, 2, 3, 4), IgcRect(0, 4, 3, 5),
                                         IgcRect(0, 0, 3, 2), IgcRect(0, 2, 3, 4)}));
  EXPECT_EQ(firsts, (std::vector<int>{0, 2, 4, 0, 2}));
}

TEST_F(IgcFfPngTest, ResolutionInPixelsPerMetre) {
  Spec s;
  s.width = 1;
  s.height = 1;
  s.rows = {{0}};
  s.ppm = 2835;
  IgcSmartPointer<IgcFileRaw> f = openFile(write("r.png", makePng(s)));
  IgcFfPng png;
  png.openRead(f.get(), nullptr);
  // 2835 pixels a metre x 0.0254 = 72.009 dpi: the value is not rounded to a whole number.
  EXPECT_NEAR(png.dpi().x, 72.009, 1e-9);
  EXPECT_NEAR(png.dpi().y, 72.009, 1e-9);

  const std::string out = dir_.file("72.png");
  {
    IgcSmartPointer<IgcFileRaw> w = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeCreate);
    IgcSmartPointer<IgcBag> o = IgcBag::create();
    o->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::BW)));
    o->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(1, 1)));
    o->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(72, 72)));
    o->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), false));
    IgcFfPng wr;
    wr.openWrite(w.get(), o.get());
    wr.writeRows(IrsCreateRas(IrsRasSpec(Irs::BW, IgcRect(0, 0, 1, 1))));
    wr.writeEnd();
  }
  const std::string bytes = PictavoTest::readFile(out);
  // Finds the chunk by its type; its data starts four bytes on.
  const std::size_t at = bytes.find("pHYs");
  ASSERT_NE(at, std::string::npos);
  // 72 / 0.0254 = 2834.6 is rounded to 2835, which is 0x0B13, stored high byte first for x and y.
  // The final 1 is the unit, metres.
  EXPECT_EQ(bytes.substr(at + 4, 9), std::string("\0\0\x0b\x13\0\0\x0b\x13\x01", 9));
}

namespace {

IgcSmartPointer<IgcBag> writeOptions(Irs::PixelTypeId type, IgcXY size, bool alpha) {
  IgcSmartPointer<IgcBag> o = IgcBag::create();
  o->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(type)));
  o->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), size));
  o->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), alpha));
  return o;
}

IrsRas rampMap(int entries, IgcRect rect) {
  IrsRas map = IrsCreateRas(IrsRasSpec(Irs::RGB, rect));
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(map);
  const int w = rect.x1 - rect.x0;
  for (int i = 0; i < entries; ++i) {
    // Entries run along the rows of the map and then down, so a map may have more than one row; i
    // counts across both.
    unsigned char* p = acc.ptr() + (i / w) * acc.rowInc() + (i % w) * acc.pixelInc();
    // Steps of 40 stay below 256 up to entry 6, so a longer ramp would repeat grays in disorder.
    p[0] = static_cast<unsigned char>(i * 40);
    p[1] = static_cast<unsigned char>(i * 40);
    p[2] = static_cast<unsigned char>(i * 40);
  }
  // The write access is ended before the map is handed on to be read.
  acc.end();
  return map;
}

}  // namespace

TEST_F(IgcFfPngTest, ColourMapsOutsideTheirLimitsAreRefused) {
  struct {
    IgcRect rect;
    const char* text;
  } cases[] = {{IgcRect(0, 0, 257, 1), "Bad colormap in Png creation: Too many entries"},
               {IgcRect(1, 0, 5, 1), "Bad colormap in Png creation: Invalid dimensions"},
               {IgcRect(0, 0, 0, 1), "Bad colormap in Png creation: Too many entries"}};
  // 257 entries are one more than a PNG palette can hold. A map must also start at the origin, so
  // one with its left edge at 1 is refused. An empty map gets the same text as one that is too
  // long.
  for (const auto& c : cases) {
    IgcSmartPointer<IgcFileRaw> w = IgcFileRaw::open(IgcPathName(dir_.file("m.png").c_str()), IgcFileRaw::ModeCreate);
    IgcSmartPointer<IgcBag> o = writeOptions(Irs::RGB, IgcXY(2, 2), false);
    o->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), IrsCreateRas(IrsRasSpec(Irs::RGB, c.rect))));
    IgcFfPng wr;
    // The check belongs to openWrite: the error comes before any strip has been passed in.
    IgcExceptionPtr e = IgcFfTest::caught([&] { wr.openWrite(w.get(), o.get()); });
    ASSERT_TRUE(e);
    EXPECT_NE(dynamic_cast<IgcFfEx_PngBadColormap*>(e.get()), nullptr);
    EXPECT_STREQ(e->description(), c.text);
  }
}

TEST_F(IgcFfPngTest, PaletteWriteGivesClearPixelsTheTransparentIndex) {
  // 5 gray entries 0, 40, ... 160; index 4 transparent. Pixels of gray 40
  // with alpha 127 and 128, of gray 80 opaque.
  for (bool created : {false, true}) {
    const std::string out = dir_.file("p.png");
    {
      IgcSmartPointer<IgcFileRaw> w = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeCreate);
      IgcSmartPointer<IgcBag> o = writeOptions(Irs::RGB, IgcXY(3, 1), true);
      o->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), rampMap(5, IgcRect(0, 0, 5, 1))));
      o->put(new IgcBagItem_int(IgcKey_ImageTransIndex::id(), 4));
      // This flag decides what alpha does to the indices: when it is false, clear pixels are moved
      // to the transparent entry; when it is true, pixels keep the index of their colour.
      o->put(new IgcBagItem_bool(IgcKey_PaletteIsCreated::id(), created));
      IgcFfPng wr;
      wr.openWrite(w.get(), o.get());
      IrsRas strip = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 3, 1)), true);
      IrsBufWriteAccess<unsigned char> acc;
      acc.openWhole(strip);
      const int grays[] = {40, 40, 80};
      for (int x = 0; x < 3; ++x)
        for (int k = 0; k < 3; ++k) acc.ptr()[x * acc.pixelInc() + k] = static_cast<unsigned char>(grays[x]);
      acc.end();
      IrsBufAlphaWriteAccess<unsigned char> alp;
      alp.openWhole(strip);
      // 127 and 128 lie on either side of the limit at which a pixel counts as clear.
      const int alphas[] = {127, 128, 255};
      for (int x = 0; x < 3; ++x) alp.ptr()[x * alp.pixelInc()] = static_cast<unsigned char>(alphas[x]);
      alp.end();
      wr.writeRows(strip);
      wr.writeEnd();
    }
    IgcSmartPointer<IgcFileRaw> f = openFile(out);
    IgcFfPng png;
    png.openRead(f.get(), nullptr);
    EXPECT_EQ(png.transIndex(), 4);
    const std::vector<int> v = samples<unsigned char>(png.readRows());
    // Three pixels of three colour samples and one alpha sample.
    ASSERT_EQ(v.size(), 12u);
    if (created) {
      EXPECT_EQ(v, (std::vector<int>{40, 40, 40, 255, 40, 40, 40, 255, 80, 80, 80, 255}));
    } else {
      // The pixel of alpha 127 now has index 4, so it reads back as that entry's gray, 4 x 40 =
      // 160, with alpha 0; its own gray of 40 is lost. The pixel of alpha 128 keeps 40 and becomes
      // fully opaque.
      EXPECT_EQ(v, (std::vector<int>{160, 160, 160, 0, 40, 40, 40, 255, 80, 80, 80, 255}));
    }
  }
}

TEST_F(IgcFfPngTest, WrittenFilesReadBackToTheSamplesWritten) {
  struct {
    Irs::PixelTypeId type;
    bool alpha;
  } cases[] = {{Irs::RGB, false}, {Irs::RGB, true}, {Irs::RGB16, true}, {Irs::RGB16, false}, {Irs::BW, true},
               {Irs::BW16, false}, {Irs::BW1, false}, {Irs::BW2, false}, {Irs::BW4, false}};
  for (const auto& c : cases) {
    const IrsPixelType type(c.type);
    SCOPED_TRACE(std::string(type.name()) + (c.alpha ? " alpha" : ""));
    // Thirteen columns do not fill whole bytes at 1, 2 or 4 bits, so the padding at the row ends
    // is covered too.
    const int w = 13, h = 7;
    IrsRas src = IrsCreateRas(IrsRasSpec(type, IgcRect(0, 0, w, h)), c.alpha);
    const int comps = type.numColorComponents();
    // Bits of one sample: RGB has 24 / 3 = 8, RGB16 has 48 / 3 = 16.
    const int bits = type.bitsPerPixel() / type.numComponents();
    std::vector<int> want;
    // The argument only carries the sample type, so one loop fills packed, 8-bit and 16-bit
    // rasters.
    auto fill = [&](auto kind) {
      using K = decltype(kind);
      IrsBufWriteAccess<K> acc;
      acc.openWhole(src);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int k = 0; k < comps; ++k) {
            // The mask keeps the sample within its depth. Column 1 of row 0 gives 37 x 0x0103 =
            // 0x256F, which is stored whole at 16 bits, as 0x6F at 8 and as 0xF at 4. The two
            // bytes differ here, so swapped bytes would show.
            const unsigned v = static_cast<unsigned>((x * 37 + y * 101 + k * 53) * 0x0103u) & ((1u << bits) - 1);
            *(acc.ptr() + std::ptrdiff_t{y} * acc.rowInc() + std::ptrdiff_t{x} * acc.pixelInc() + k) = v;
          }
      acc.end();
    };
    if (bits == 1) fill(IrsBit1{});
    else if (bits == 2) fill(IrsBit2{});
    else if (bits == 4) fill(IrsBit4{});
    else if (bits == 8) fill(static_cast<unsigned char>(0));
    else fill(static_cast<unsigned short>(0));
    if (c.alpha) {
      // The alpha plane is a raster of its own and is filled through ordinary write access. Its
      // ramps do not wrap: 12 x 5000 + 6 = 60006 at 16 bits and 12 x 19 + 6 = 234 at 8.
      IrsRas a = src.alpha();
      if (bits == 16) {
        IrsBufWriteAccess<unsigned short> acc;
        acc.openWhole(a);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) acc.ptr()[y * acc.rowInc() + x * acc.pixelInc()] = static_cast<unsigned short>(x * 5000 + y);
      } else {
        IrsBufWriteAccess<unsigned char> acc;
        acc.openWhole(a);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) acc.ptr()[y * acc.rowInc() + x * acc.pixelInc()] = static_cast<unsigned char>(x * 19 + y);
      }
    }
    const std::string out = dir_.file("rt.png");
    {
      IgcSmartPointer<IgcFileRaw> wf = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeCreate);
      IgcFfPng wr;
      wr.openWrite(wf.get(), writeOptions(c.type, IgcXY(w, h), c.alpha).get());
      EXPECT_EQ(wr.pixelType(), type);
      // The depth counts colour samples only: 48 for RGB16, with or without alpha.
      EXPECT_EQ(wr.fileDepth(), comps * bits);
      // Two strips, rows 0 to 3 and 4 to 6, so the writer has to carry its position from one call
      // to the next.
      wr.writeRows(IrsRas(src, IgcRect(0, 0, w, 4)));
      wr.writeRows(IrsRas(src, IgcRect(0, 4, w, h)));
      wr.writeEnd();
    }
    IgcSmartPointer<IgcFileRaw> f = openFile(out);
    IgcFfPng png;
    png.openRead(f.get(), nullptr);
    // The whole image in one call, so that it can be compared with the source in one piece.
    png.setRowsPerCall(h);
    IrsRas back = png.readRows();
    ASSERT_EQ(back.rect(), IgcRect(0, 0, w, h));
    // Without alpha in the file, the strip's alpha plane is opaque.
    ASSERT_TRUE(back.hasAlpha());
    // Packed gray comes back expanded to 8 bits: v x 255 / (2^bits - 1).
    IrsRas expect = bits < 8 ? src.converted(IrsPixelType(Irs::BW)) : src;
    // Alpha is compared only where it was written: without it the source has no plane to set
    // against the opaque one read back.
    if (bits == 16)
      EXPECT_EQ(samples<unsigned short>(back, c.alpha), samples<unsigned short>(expect, c.alpha));
    else
      EXPECT_EQ(samples<unsigned char>(back, c.alpha), samples<unsigned char>(expect, c.alpha));
  }
}

TEST_F(IgcFfPngTest, WriteRefusesStripsOutOfOrder) {
  IgcSmartPointer<IgcFileRaw> wf = IgcFileRaw::open(IgcPathName(dir_.file("o.png").c_str()), IgcFileRaw::ModeCreate);
  IgcFfPng wr;
  wr.openWrite(wf.get(), writeOptions(Irs::RGB, IgcXY(4, 4), false).get());
  IrsRas s = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 4, 4)));
  // Three refusals: a strip at row 1 while row 0 is due, one of three columns for an image of
  // four, and one of five rows where the image has four.
  EXPECT_TRUE(IgcFfTest::caught([&] { wr.writeRows(IrsRas(s, IgcRect(0, 1, 4, 2))); }));
  EXPECT_TRUE(IgcFfTest::caught([&] { wr.writeRows(IrsRas(s, IgcRect(0, 0, 3, 2))); }));
  EXPECT_TRUE(IgcFfTest::caught([&] { wr.writeRows(IrsRasConst(s, IgcRect(0, 0, 4, 5))); }));
}

// Malformed files: each ends in an engine error (the libpng message with the
// path, or the file's end-of-file error) and nothing is read or written
// outside its buffers (run under the sanitizers).
TEST_F(IgcFfPngTest, MalformedFilesEndInEngineErrors) {
  Spec base;
  base.width = 40;
  base.height = 30;
  base.colorType = PNG_COLOR_TYPE_RGB;
  for (int y = 0; y < 30; ++y) {
    std::vector<unsigned char> row(120);
    for (int x = 0; x < 120; ++x) row[static_cast<std::size_t>(x)] = static_cast<unsigned char>(x * y);
    base.rows.push_back(row);
  }
  const std::string good = makePng(base);
  // Position of the chunk's type; its length field is the four bytes before it and its data starts
  // four bytes after.
  const std::size_t idat = good.find("IDAT");
  // Overwrites bytes in place, so the later offsets stay valid. The checksum is not brought up to
  // date, so a patched header or data chunk also carries a wrong one.
  auto patched = [&](std::size_t at, const std::string& bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  // 200000 x 200000 Adam7 with almost no data: its one strip would be 120 GB.
  std::string interlacedHuge = good;
  // Width and height are at offsets 16 and 20, each set to 0x00030D40 = 200000; the byte at 28 is
  // the interlace method.
  interlacedHuge.replace(16, 8, std::string("\0\x03\x0d\x40\0\x03\x0d\x40", 8));
  interlacedHuge[28] = 1;
  {
    // The checksum covers the chunk type and its 13 data bytes, 17 from offset 12, and is stored
    // high byte first at 29. It has to be right here, or the header would be refused before the
    // strip's size is ever computed.
    const unsigned long crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const unsigned char*>(interlacedHuge.data()) + 12, 17);
    for (int i = 0; i < 4; ++i) interlacedHuge[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  }
  struct {
    const char* name;
    std::string bytes;
    bool openFails;
  } cases[] = {
      {"signature only", good.substr(0, 8), true},
      {"header cut", good.substr(0, 20), true},
      {"header crc", patched(29, std::string("\0\0\0\0", 4)), true},
      {"zero width", patched(16, std::string("\0\0\0\0", 4)), true},
      {"colour type 5", patched(25, "\x05"), true},
      {"depth 3", patched(24, "\x03"), true},
      {"huge height", patched(20, "\x7f\xff\xff\xff"), true},
      {"data cut", good.substr(0, idat + 30), false},
      {"data crc", patched(idat + 10, "\xff\xff\xff"), false},
      {"no data", good.substr(0, idat - 4), true},
      {"huge interlaced", interlacedHuge, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = write("bad.png", c.bytes);
    IgcSmartPointer<IgcFileRaw> f = openFile(p);
    IgcFfPng png;
    IgcExceptionPtr e = IgcFfTest::caught([&] { png.openRead(f.get(), nullptr); });
    // Damage in the header, or a file without image data, must already fail the open; damage
    // within the image data shows only when rows are read.
    EXPECT_EQ(bool(e), c.openFails);
    if (!e) {
      // All 30 rows in one call, so that a single read has to pass the damaged place.
      png.setRowsPerCall(30);
      e = IgcFfTest::caught([&] { png.readRows(); });
      ASSERT_TRUE(e);
    }
    // libpng's own errors must name the file after " reading "; errors of another type must be the
    // end-of-file one, except for the huge image.
    const std::string text = e->description();
    if (std::string(c.name) == "huge interlaced")
      EXPECT_EQ(text, "Computation overflowed") << "the strip's size, before any allocation";
    else if (dynamic_cast<IgcFfEx_PngInternal*>(e.get()))
      EXPECT_NE(text.find(" reading " + p), std::string::npos) << text;
    else
      EXPECT_NE(text.find("end of file"), std::string::npos) << text;
  }
}
