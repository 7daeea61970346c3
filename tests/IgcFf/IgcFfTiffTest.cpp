// The TIFF codec on hand-built files: which tags give which image, the
// levels and read units, every read path, and files that lie about their
// samples, colour maps and sizes.

#include "IgcFf/IgcFfTiff.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/Support/IgcTiffTestFiles.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "IgcIo/IgcIoReceiver.h"
#include "IgcIo/IgcIoRequest.h"
#include "Irs/IrsBufAccess.h"

using namespace IgcTiffTest;
using E = Builder::Entry;

namespace {

// Builds small TIFF files byte by byte, writes them to a temporary directory, opens them through
// the codec and compares pixel types, levels, read units, samples and error texts with values
// worked out by hand. The helpers form a chain: image() and palette() fill a Tiff, Tiff::bytes()
// lays it out through the Builder, open() puts it on disk and opens the codec, and samples()
// flattens a raster that was read into plain integers. The library is grabbed before each test and
// released after it, and the codecs are locals of the test bodies, so they are gone before the
// release.
class IgcFfTiffTest : public ::testing::Test {
 protected:
  void SetUp() override { IgcTiff_Grab(); }
  void TearDown() override { IgcTiff_Release(); }
  // The counter gives t0.tif, t1.tif and so on, so a test that opens several files does not
  // overwrite one that an earlier codec may still be reading.
  std::string put(const std::string& bytes) {
    std::string p = dir_.file("t" + std::to_string(n_++) + ".tif");
    writeFile(p, bytes);
    return p;
  }
  // The codec opened on bytes; the open's error text in *error when asked.
  void open(IgcFfTiff& codec, const std::string& bytes, std::string* error = nullptr, const IgcBag* options = nullptr) {
    // This handle ends with the function while the tests go on reading afterwards, so they count
    // on the codec keeping its own hold on the file.
    FilePtr f = openFile(put(bytes));
    std::string e = errorText([&] { codec.open(f.get(), options); });
    // With error given, the text goes to the caller and a failed open is no test failure. Without
    // it an ASSERT checks for success, but that leaves this helper alone: the calling test goes
    // on.
    if (error)
      *error = e;
    else
      ASSERT_EQ(e, "");
  }
  TempDir dir_;
  int n_ = 0;
};

// The samples of a raster (colour, then alpha when asked), pixel by pixel.
std::vector<int> samples(const IrsRasConst& ras, bool alpha = false) {
  std::vector<int> out;
  // The loops run from 0 to the size, not over the rectangle's coordinates, so a raster that
  // starts at row 512 is still walked from its own first pixel.
  const IgcRect r = ras.rect();
  const int comps = ras.pixelType().numColorComponents();
  IrsBufReadAccess<unsigned char> a;
  a.openWhole(ras);
  IrsBufAlphaReadAccess<unsigned char> m;
  // The alpha access is opened on request alone; without alpha it stays closed and is not touched
  // in the loop.
  if (alpha) m.openWhole(ras);
  for (int y = 0; y < r.size().y; ++y)
    for (int x = 0; x < r.size().x; ++x) {
      // Rows and pixels are stepped by the access's own increments, since rows may be padded and
      // pixels may be wider than their colour samples.
      for (int c = 0; c < comps; ++c) out.push_back(a.ptr()[y * a.rowInc() + x * a.pixelInc() + c]);
      if (alpha) out.push_back(m.ptr()[y * m.rowInc() + x * m.pixelInc()]);
    }
  return out;
}

// A one-directory file: entries (sorted here), pixels as one strip or tile
// (offset and count entries added), arrays of SHORT values stored aside.
struct Tiff {
  // Entries are tag, type, count and value. Callers may add them in any order, because bytes()
  // sorts them.
  std::vector<E> entries;
  std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>> shorts;  // tag, values (count > 2)
  std::string pixels;
  // Chooses the tile offset and count tags 324 and 325 in place of the strip tags 273 and 279.
  bool tiled = false;
  std::string bytes(bool bigEndian = false) const {
    Builder b(bigEndian);
    // Works on a copy, so one Tiff can be laid out again without collecting the added entries
    // twice.
    std::vector<E> e = entries;
    // An image of width or height 0 has no pixels. One zero byte stands in, so that the offset and
    // count still point at real data and the size alone is what a reader can object to.
    std::uint32_t at = b.data(pixels.empty() ? std::string(1, '\0') : pixels);
    std::uint32_t n = static_cast<std::uint32_t>(std::max<std::size_t>(pixels.size(), 1));
    e.push_back({std::uint16_t(tiled ? 324 : 273), 4, 1, at});
    e.push_back({std::uint16_t(tiled ? 325 : 279), 4, 1, n});
    for (const auto& [tag, values] : shorts) {
      std::string d;
      // The values pass through the builder so that they follow the file's byte order.
      for (std::uint16_t v : values) b.put16(d, v);
      e.push_back({tag, 3, std::uint32_t(values.size()), b.data(d)});
    }
    // TIFF wants the entries of a directory in ascending tag order, and the pixel and array
    // entries were appended at the end.
    std::sort(e.begin(), e.end(), [](const E& x, const E& y) { return x.tag < y.tag; });
    b.setFirst(b.dir(e));
    return b.bytes();
  }
};

// Width w, height h, bits, samples, photometric; extra entries after.
Tiff image(int w, int h, int bits, int spp, int photometric, std::vector<E> extra = {}) {
  Tiff t;
  // Width and height must stay the first two entries: the read unit test overwrites them by index.
  t.entries = {{256, 4, 1, std::uint32_t(w)}, {257, 4, 1, std::uint32_t(h)}, {262, 3, 1, std::uint32_t(photometric)},
               {277, 3, 1, std::uint32_t(spp)}};
  // Up to two SHORTs fit in the four-byte value field itself. Two samples of 8 bits pack to 8 | 8
  // << 16; from three samples on, the list has to be stored aside.
  if (spp <= 2)
    t.entries.push_back({258, 3, std::uint32_t(spp), spp == 1 ? std::uint32_t(bits) : std::uint32_t(bits | bits << 16)});
  else
    t.shorts.push_back({258, std::vector<std::uint16_t>(static_cast<std::size_t>(spp), std::uint16_t(bits))});
  t.entries.insert(t.entries.end(), extra.begin(), extra.end());
  // Rows are rounded up to whole bytes: width 5 at 4 bits is 20 bits, so (20 + 7) / 8 = 3 bytes a
  // row. For separate planes the total is only right if no plane's row needs padding.
  t.pixels.assign(static_cast<std::size_t>((std::int64_t{w} * bits * spp + 7) / 8 * h), '\0');
  for (std::size_t i = 0; i < t.pixels.size(); ++i) t.pixels[i] = static_cast<char>(i * 7 + 3);
  return t;
}

// A palette image of 2^bits entries: red i*256+1, green (255-i)*256, blue (i*3 & 255)*256.
Tiff palette(int w, int h, int bits) {
  Tiff t = image(w, h, bits, 1, 3);
  const int n = 1 << bits;
  // A TIFF colour map holds all reds, then all greens, then all blues. The reads expect the high
  // byte of each 16-bit value: entry 5 is 1281, 64000 and 3840, which gives 5, 250 and 15. Scaling
  // by 257 instead would turn the last red, 65281, into 254. At 16 bits the casts wrap, which does
  // no harm as that file is expected to be refused.
  std::vector<std::uint16_t> map;
  for (int i = 0; i < n; ++i) map.push_back(static_cast<std::uint16_t>(i * 256 + 1));
  for (int i = 0; i < n; ++i) map.push_back(static_cast<std::uint16_t>((255 - i) * 256));
  for (int i = 0; i < n; ++i) map.push_back(static_cast<std::uint16_t>((i * 3 & 255) * 256));
  t.shorts.push_back({320, map});
  return t;
}

// Which tags give which pixel type and properties.
struct PropsCase {
  // Goes into the trace, so a failure inside the loop names its row.
  const char* name;
  Tiff tiff;
  const char* type;      // the codec's pixel type
  bool hasAlpha;
  int extraSample;       // -1: no TiffExtraSample key
  int alphaChannels;
};

// Opens one file per row and checks what the codec reports and what it put in its bag. The last
// part takes the first row's tags again to separate two answers: the tags themselves give RGB,
// while the codec reports BGR for the same file.
TEST_F(IgcFfTiffTest, TagsGiveThePixelTypeAndAlpha) {
  // The arguments of image() are width, height, bits, samples and photometric. The first two rows
  // differ in tag 338 alone: a fourth sample without it gives no alpha, and with the value 2 it
  // gives one alpha channel.
  const PropsCase cases[] = {
      {"rgb4 without ExtraSamples", image(2, 2, 8, 4, 2), "BGR", false, -1, 0},
      {"rgb4 with unassociated alpha", image(2, 2, 8, 4, 2, {{338, 3, 1, 2}}), "BGR", true, 2, 1},
      {"rgb16", image(2, 2, 16, 3, 2), "RGB16", false, -1, 0},
      {"rgb lzw is BGR", image(2, 2, 8, 3, 2, {{259, 3, 1, 5}}), "BGR", false, -1, 0},
      {"rgb jpeg stays RGB", image(2, 2, 8, 3, 6, {{259, 3, 1, 7}}), "RGB", false, -1, 0},
      {"mask", image(2, 2, 8, 1, 1, {{254, 4, 1, 4}}), "Matte", false, -1, 0},
      {"bilevel white is zero", image(8, 2, 1, 1, 0), "WB", false, -1, 0},
      {"bilevel black is zero", image(8, 2, 1, 1, 1), "BW", false, -1, 0},
      {"gray16", image(2, 2, 16, 1, 1), "BW16", false, -1, 0},
      {"gray float", image(2, 2, 32, 1, 1), "BWF", false, -1, 0},
      {"cmyk", image(2, 2, 8, 4, 5), "CMYK", false, -1, 0},
      {"cmyk 28-228", [] { Tiff t = image(2, 2, 8, 4, 5); t.entries.push_back({336, 3, 2, 28 | 228 << 16}); return t; }(),
       "CMYK228", false, -1, 0},
      {"cmyk with alpha", image(2, 2, 8, 5, 5, {{338, 3, 1, 1}}), "CMYK", true, 1, 1},
      {"palette 8", palette(2, 2, 8), "BGR", false, -1, 0},
      {"palette 4", palette(2, 2, 4), "BGR", false, -1, 0},
      {"gray and alpha", image(2, 2, 8, 2, 1, {{338, 3, 1, 2}}), "BW", true, 2, 1},
  };
  for (const PropsCase& c : cases) {
    SCOPED_TRACE(c.name);
    IgcFfTiff codec;
    open(codec, c.tiff.bytes());
    EXPECT_STREQ(codec.pixelType().name(), c.type);
    EXPECT_EQ(codec.hasAlpha(), c.hasAlpha);
    // The default of -1 tells a missing key from the value 0, which is itself a valid ExtraSamples
    // value.
    EXPECT_EQ(IgcBagValueOr<int>(codec.bag(), IgcKey_TiffExtraSample::id(), -1), c.extraSample);
    EXPECT_EQ(IgcFfImageProps::numAlphaChannels(codec.bag()), c.alphaChannels);
    EXPECT_EQ(IgcFfImageProps::fileFormat(codec.bag()), IgcFf_Types::kTiff);
    // The bag is expected to be locked once the open has finished.
    EXPECT_TRUE(codec.bag()->isLocked());
  }
  // The first table row's tags give RGB before the engine's default order.
  IgcFfTiff codec;
  open(codec, image(2, 2, 8, 4, 2).bytes());
  EXPECT_STREQ(IgcFfTiff::pixelTypeFromTags(codec.levelDir(0)).name(), "RGB");
  // The fourth sample counts as extra, 4 - 3 = 1, even though no tag names it and the codec
  // reports no alpha.
  EXPECT_EQ(IgcFfTiff::extraSampleCount(codec.levelDir(0)), 1);
}

// Files whose tags make no image, or would make a reader leave a pixel or
// a colour map: refused at open with the engine's texts.
TEST_F(IgcFfTiffTest, FilesThatLieAreRefusedAtOpen) {
  Tiff shortMap = palette(2, 2, 8);
  // Cuts the values from 768 to 48. The entry's count is taken from the vector, so the tag is well
  // formed and merely too short for 8-bit indexes.
  shortMap.shorts.back().second.resize(3 * 16);  // 16 entries for 256 indexes
  // The sample count rows fail by arithmetic: three colours and two extra samples need 5 of 4
  // samples, CMYK needs 4 of 3, and three colours with one alpha need 4 of 3.
  const struct {
    const char* name;
    Tiff tiff;
    std::string error;
  } cases[] = {
      {"16-bit palette", palette(2, 2, 16),
       "Unsupported: TIFF format (1 components) (colors=65536) (photometric=3) (inkset=1)"},
      {"NeXT compression", image(2, 2, 8, 1, 1, {{259, 3, 1, 32766}}), "Unsupported: TIFF file compression"},
      {"YCbCr without JPEG is fine but 2-bit gray is not", image(4, 2, 2, 1, 1),
       "Unsupported: TIFF format (1 components) (colors=4) (photometric=1) (inkset=1)"},
      {"two extra samples past the pixel", image(2, 2, 8, 4, 2, {{338, 3, 2, 2}}), "Bad sample count in Tiff file: "},
      {"cmyk of three samples", image(2, 2, 8, 3, 5), "Bad sample count in Tiff file: "},
      {"rgb of one sample with alpha", image(2, 2, 8, 3, 2, {{338, 3, 1, 2}}), "Bad sample count in Tiff file: "},
      {"short colour map", shortMap, "Bad TIFF tag"},
      {"width 0", image(0, 2, 8, 1, 1), "File is corrupt: "},
      {"height 0", image(2, 0, 8, 1, 1), "File is corrupt: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IgcFfTiff codec;
    std::string error;
    // Passing error keeps open() from asserting that the file opens.
    open(codec, c.tiff.bytes(), &error);
    // Only the start is compared, because some texts go on after the colon with details such as
    // the file's path.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    EXPECT_FALSE(error.empty());
  }
}

// The warning queue is emptied first, so that the warning popped at the end comes from this open
// and not from an earlier test.
TEST_F(IgcFfTiffTest, BadExtraSampleValuesAreRepairedWithAWarning) {
  while (!IgcWarningQueueEmpty()) IgcPopWarning();
  IgcFfTiff codec;
  open(codec, image(2, 2, 8, 4, 2, {{338, 3, 1, 7}}).bytes());
  EXPECT_TRUE(codec.hasAlpha());
  // The value 7 becomes 0 in the directory itself as well as in the bag, and the sample still
  // counts as alpha.
  EXPECT_EQ(codec.levelDir(0)->extraSamples.get(0), 0);
  EXPECT_EQ(IgcBagValueOr<int>(codec.bag(), IgcKey_TiffExtraSample::id(), -1), 0);
  IgcExceptionPtr warning = IgcPopWarning();
  // Must stop here on a null pointer, since the next line dereferences it.
  ASSERT_TRUE(warning);
  EXPECT_STREQ(warning->description(), "TiffTag Error : ExtraSamples Tag 338 contains incorrect values");
}

TEST_F(IgcFfTiffTest, ResolutionInInchesOrCentimetres) {
  // Unit 2 is the inch, 3 the centimetre and 1 no absolute unit.
  for (int unit : {2, 3, 1}) {
    SCOPED_TRACE(unit);
    Builder b;
    // Two rationals of eight bytes each, 300/1 and 100/1, so the vertical resolution starts at
    // offset at + 8. Different values show up swapped axes.
    std::string rat;
    b.put32(rat, 300);
    b.put32(rat, 1);
    b.put32(rat, 100);
    b.put32(rat, 1);
    std::uint32_t at = b.data(rat), px = b.data(std::string(4, '\x11'));
    // The entries go straight to the builder without Tiff's sorting, so they are written here in
    // tag order.
    b.setFirst(b.dir({{256, 4, 1, 2}, {257, 4, 1, 2}, {258, 3, 1, 8}, {262, 3, 1, 1}, {273, 4, 1, px},
                      {279, 4, 1, 4}, {282, 5, 1, at}, {283, 5, 1, at + 8}, {296, 3, 1, std::uint32_t(unit)}}));
    IgcFfTiff codec;
    open(codec, b.bytes());
    const IgcFXY dpi = codec.dpi();
    // 300 per centimetre is 762 per inch and 100 is 254. Without an absolute unit the codec is
    // expected to report 0.
    const double f = unit == 3 ? 2.54 : unit == 2 ? 1 : 0;
    EXPECT_DOUBLE_EQ(dpi.x, 300 * f);
    EXPECT_DOUBLE_EQ(dpi.y, 100 * f);
  }
}

// A chain of reduced directories of the given sizes after a first one.
std::string chain(const std::vector<std::pair<int, int>>& sizes, bool firstReduced = false) {
  Builder b;
  // The directories share these four bytes as pixel data. They are no real image, so a chain
  // serves for looking at directories and not for reading pixels.
  std::uint32_t px = b.data(std::string(4, '\0'));
  std::vector<std::uint32_t> dirs;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Tag 254 with the value 1 marks a reduced image. The first directory carries it only when
    // firstReduced is set.
    std::vector<E> e = {{254, 4, 1, std::uint32_t(i > 0 || firstReduced ? 1 : 0)},
                        {256, 4, 1, std::uint32_t(sizes[i].first)},
                        {257, 4, 1, std::uint32_t(sizes[i].second)},
                        {258, 3, 1, 8},
                        {259, 3, 1, 5},
                        {262, 3, 1, 1},
                        {273, 4, 1, px},
                        {279, 4, 1, 4}};
    dirs.push_back(b.dir(e));
  }
  b.setFirst(dirs[0]);
  for (std::size_t i = 0; i + 1 < dirs.size(); ++i) {
    // The link to the next directory follows the two-byte entry count and eight entries of 12
    // bytes, at 98. The 8 must follow the number of entries listed above.
    std::uint32_t n = static_cast<std::uint32_t>(2 + 12 * 8);
    // Links are patched afterwards because a directory's offset is known only once it has been
    // written.
    b.patch32(dirs[i] + n, dirs[i + 1]);
  }
  return b.bytes();
}

TEST_F(IgcFfTiffTest, LevelsAreExactHalvingsOnly) {
  {
    IgcFfTiff codec;
    // An odd size rounds up: 1500 / 8 is 187.5, so 250 by 188 counts as level -3. Level -2 has no
    // directory and stays null without cutting off the level below it.
    open(codec, chain({{2000, 1500}, {1000, 750}, {250, 188}}));
    EXPECT_EQ(codec.highestLevel().exponent(), 0);
    EXPECT_EQ(codec.lowestLevel().exponent(), -3);
    EXPECT_EQ(codec.levelDir(-1)->imageWidth.value(), 1000);
    EXPECT_EQ(codec.levelDir(-2), nullptr);
    EXPECT_EQ(codec.levelDir(-3)->imageWidth.value(), 250);
    EXPECT_EQ(codec.levelRect(-3), IgcRect(0, 0, 250, 188));
    EXPECT_EQ(IgcBagValueOr<IgcPow2>(codec.bag(), IgcKey_TiffMinScale::id(), IgcPow2(9)).exponent(), -3);
  }
  {
    IgcFfTiff codec;
    // 300 by 200 is no halving of 1000 by 1000 and is passed over. Of the two directories of 500
    // by 500 the first, at index 2, becomes level -1.
    open(codec, chain({{1000, 1000}, {300, 200}, {500, 500}, {500, 500}}));
    EXPECT_EQ(codec.lowestLevel().exponent(), -1);
    EXPECT_EQ(codec.levelDir(-1), codec.tiff()->directory(2, 0));
  }
  {
    IgcFfTiff codec;
    // With even the first directory marked as reduced, the file has no level 0 and starts at -1.
    open(codec, chain({{100, 80}, {50, 40}}, true));
    EXPECT_EQ(codec.highestLevel().exponent(), -1);
    EXPECT_EQ(codec.lowestLevel().exponent(), -2);
    EXPECT_EQ(codec.levelDir(-1), codec.tiff()->directory(0, 0));
    // Offset mode shifts the numbering so that the largest directory present answers to level 0.
    codec.setLevelOffsetMode(true);
    EXPECT_EQ(codec.levelDir(0), codec.tiff()->directory(0, 0));
    EXPECT_EQ(codec.levelDir(-1), codec.tiff()->directory(1, 0));
  }
}

TEST_F(IgcFfTiffTest, ReadUnits) {
  // The heights divide the image without a remainder, such as 3000 = 10 * 300 and 10 = 5 * 2, and
  // a given third argument of 16 comes back as it is.
  EXPECT_EQ(IgcFfTiff::virtualStripHeight(1000, 3000, 0), 300);
  EXPECT_EQ(IgcFfTiff::virtualStripHeight(640, 4800, 0), 480);
  EXPECT_EQ(IgcFfTiff::virtualStripHeight(640, 4800, 16), 16);
  EXPECT_EQ(IgcFfTiff::virtualStripHeight(1000000, 10, 0), 2);
  EXPECT_EQ(IgcFfTiff::virtualStripHeight(100, 50, 0), 50);
  // A tile or rows value of 0 leaves those tags out. Uncompressed data can be entered at any row,
  // so a strip of 1200 rows splits into two units of 600 and a tile of 1024 into two of 512. LZW
  // decodes from its start, so its unit is the whole strip or tile.
  const struct {
    const char* name;
    int w, h, tile, rows, compression;
    IgcXY unit;
  } cases[] = {
      {"single strip", 640, 4800, 0, 0, 1, {640, 480}},
      {"single lzw strip", 640, 4800, 0, 0, 5, {640, 4800}},
      {"strips", 640, 4800, 0, 1200, 1, {640, 600}},
      {"512 tiles", 1024, 1024, 512, 0, 1, {512, 512}},
      {"1024 tiles", 1024, 1024, 1024, 0, 1, {1024, 512}},
      {"1024 lzw tiles", 1024, 1024, 1024, 0, 5, {1024, 1024}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<E> e = {{259, 3, 1, std::uint32_t(c.compression)}};
    if (c.tile) e.insert(e.end(), {{322, 4, 1, std::uint32_t(c.tile)}, {323, 4, 1, std::uint32_t(c.tile)}});
    if (c.rows) e.push_back({278, 4, 1, std::uint32_t(c.rows)});
    // Made as a single pixel and then given its real size, which avoids megabytes of samples; this
    // test looks at the units and reads nothing.
    Tiff t = image(1, 1, 8, 1, 1, e);
    t.entries[0].value = std::uint32_t(c.w);
    t.entries[1].value = std::uint32_t(c.h);
    t.tiled = c.tile != 0;
    IgcFfTiff codec;
    open(codec, t.bytes());
    EXPECT_EQ(codec.tileDim(0), c.unit);
    EXPECT_EQ(IgcBagValueOr<IgcXY>(codec.bag(), IgcKey_TiffTileDim::id(), IgcXY()), c.unit);
  }
}

// Reads.

TEST_F(IgcFfTiffTest, OneBitRowsExpandMostSignificantBitFirst) {
  Tiff t = image(4, 1, 1, 1, 0);
  // 0xB0 is 1011 0000, so the first four bits give 255, 0, 255, 255. White-is-zero shows in the
  // type WB and the bits are not inverted.
  t.pixels = std::string(1, char(0xB0));
  IgcFfTiff codec;
  open(codec, t.bytes());
  IrsRas r = codec.readRect(IgcXY(0, 0), 0);
  EXPECT_STREQ(r.pixelType().name(), "WB");
  // Compares the 4 by 1 part that belongs to the image, whatever the size of the unit that was
  // read.
  EXPECT_EQ(samples(IrsRas(r, IgcRect(0, 0, 4, 1))), (std::vector<int>{255, 0, 255, 255}));
}

TEST_F(IgcFfTiffTest, PaletteIndexesExpandToColours) {
  // 4-bit, width 5: three bytes a row, the fifth pixel the high nibble of the third.
  Tiff t = palette(5, 1, 4);
  // The nibbles are the indexes 1 to 5; the final F is row padding and must not become a pixel.
  t.pixels = std::string("\x12\x34\x5F", 3);
  IgcFfTiff codec;
  open(codec, t.bytes());
  IrsRas r = codec.readRect(IgcXY(0, 0), 0);
  EXPECT_STREQ(r.pixelType().name(), "BGR");
  std::vector<int> s = samples(IrsRas(r, IgcRect(0, 0, 5, 1)));
  for (int x = 0; x < 5; ++x) {
    const int i = x + 1;
    EXPECT_EQ(s[3 * x], i * 3 & 255) << x;  // blue first
    EXPECT_EQ(s[3 * x + 1], 255 - i) << x;
    EXPECT_EQ(s[3 * x + 2], i) << x;
  }
}

// Waits for a request's receivers to be disposed.
class Waiter : public IgcIoReceiver {
 public:
  // Completion is not enough to go on: the request may still use its receiver until it disposes of
  // it, so wait() is tied to dispose().
  void requestDone(IgcIoRequest*) override {}
  void requestIssued(IgcIoRequest*) override {}
  void dispose(IgcIoRequest*) override {
    // Notifying under the lock keeps wait() from returning, and the Waiter from leaving its
    // caller's stack, before notify_all has run.
    std::lock_guard<std::mutex> l(m_);
    done_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(m_);
    // The condition covers a dispose that came before the wait began, and spurious wake-ups.
    cv_.wait(l, [&] { return done_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // Guarded by m_ and not reset, so a Waiter serves one request.
  bool done_ = false;
};

// The read unit through a request, waited for.
IrsRas readAsync(IgcFfTiff& codec, IgcXY position, int level) {
  IgcSmartPointer<IgcIoRequest> request(new IgcIoRequest);
  Waiter waiter;
  request->attachReceiver(&waiter);
  IrsRas r = codec.readRect(position, level, {}, request.get());
  // The raster comes back before its samples are sure to be there; they may be looked at only
  // after this wait.
  waiter.wait();
  EXPECT_EQ(request->state(), IgcIoRequestState::Done);
  return r;
}

TEST_F(IgcFfTiffTest, PaletteReadsSynchronouslyAsBgrAndAsynchronouslyAsRgb) {
  Tiff t = palette(3, 2, 8);
  // Indexes from both ends of the map, so a signed byte or a map cut short would show. Index 253
  // gives red 253, green 2 and blue 759 & 255 = 247.
  t.pixels = std::string("\x01\x02\x03\xFD\xFE\xFF", 6);
  IgcFfTiff codec;
  open(codec, t.bytes());
  ASSERT_TRUE(codec.canReadAsync(0));
  IrsRas sync = codec.readRect(IgcXY(0, 0), 0);
  IrsRas async = readAsync(codec, IgcXY(0, 0), 0);
  EXPECT_STREQ(async.pixelType().name(), "RGB");
  std::vector<int> s = samples(IrsRas(sync, IgcRect(0, 0, 3, 2))), a = samples(IrsRas(async, IgcRect(0, 0, 3, 2)));
  const int idx[] = {1, 2, 3, 253, 254, 255};
  for (int p = 0; p < 6; ++p) {
    const int i = idx[p];
    EXPECT_EQ(a[3 * p], i) << p;
    EXPECT_EQ(a[3 * p + 1], 255 - i) << p;
    EXPECT_EQ(a[3 * p + 2], i * 3 & 255) << p;
    // The same pixel in both orders: the first sample of the synchronous read is the last of the
    // asynchronous one.
    EXPECT_EQ(s[3 * p], a[3 * p + 2]) << p;
    EXPECT_EQ(s[3 * p + 2], a[3 * p]) << p;
  }
}

TEST_F(IgcFfTiffTest, ExtraSamplesGiveColourAndTheFirstAlpha) {
  // The two ExtraSamples values are packed into one field: 1, associated alpha, then 0,
  // unspecified.
  Tiff t = image(2, 1, 8, 5, 2, {{338, 3, 2, 1}});
  // Ten samples, 10 to 100 in tens. The fifth of each pixel, 50 and 100, must be missing from the
  // result.
  t.pixels = "\x0a\x14\x1e\x28\x32\x3c\x46\x50\x5a\x64";
  IgcFfTiff codec;
  open(codec, t.bytes());
  EXPECT_FALSE(codec.canReadAsync(0));
  IrsRas r;
  ASSERT_EQ(errorText([&] { r = codec.readLevelRect(IgcRect(0, 0, 2, 1), 0); }), "");
  ASSERT_EQ(errorText([&] { EXPECT_EQ(samples(r, true), (std::vector<int>{10, 20, 30, 40, 60, 70, 80, 90})); }), "");
  // One alpha sample: one read of the interleaved samples.
  Tiff one = image(2, 1, 8, 4, 2, {{338, 3, 1, 2}});
  one.pixels = "\x0a\x14\x1e\x28\x32\x3c\x46\x50";
  IgcFfTiff codec1;
  open(codec1, one.bytes());
  ASSERT_EQ(errorText([&] { r = codec1.readLevelRect(IgcRect(0, 0, 2, 1), 0); }), "");
  EXPECT_EQ(samples(r, true), (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80}));
}

TEST_F(IgcFfTiffTest, AUnitInsideALargerTileStartsAtItsOwnRow) {
  Tiff t = image(1024, 1024, 8, 1, 1, {{322, 4, 1, 1024}, {323, 4, 1, 1024}});
  t.tiled = true;
  // The row term makes a wrong start visible: 512 % 251 is 10, so the second unit begins with 10,
  // while the tile's first row begins with 0.
  for (std::size_t i = 0; i < t.pixels.size(); ++i) t.pixels[i] = static_cast<char>(i / 1024 % 251 + i % 1024);
  IgcFfTiff codec;
  open(codec, t.bytes());
  ASSERT_EQ(codec.tileDim(0), IgcXY(1024, 512));
  // Positions count units, not pixels: (0, 1) is the lower half of the tile.
  IrsRas second = codec.readRect(IgcXY(0, 1), 0);
  EXPECT_EQ(second.rect(), IgcRect(0, 512, 1024, 1024));
  IrsBufReadAccess<unsigned char> a;
  a.openWhole(second);
  // The first sample, one further along the row and the very last, at row 511 and column 1023 of
  // the unit.
  for (std::size_t i : {std::size_t(0), std::size_t(5), std::size_t(1024 * 511 + 1023)})
    EXPECT_EQ(a.ptr()[i / 1024 * a.rowInc() + i % 1024], static_cast<unsigned char>((512 + i / 1024) % 251 + i % 1024)) << i;
  a.end();
  IrsRas async = readAsync(codec, IgcXY(0, 1), 0);
  EXPECT_EQ(samples(async), samples(second));
}

TEST_F(IgcFfTiffTest, AJpegTileOfNoBytesIsABadTileSize) {
  Builder b;
  std::uint32_t at = b.data(std::string(8, '\0'));
  // The offset points at real bytes but the count is 0, which the open lets pass and the read must
  // refuse.
  b.setFirst(b.dir({{256, 4, 1, 16}, {257, 4, 1, 16}, {258, 3, 1, 8}, {259, 3, 1, 7}, {262, 3, 1, 1},
                    {322, 4, 1, 16}, {323, 4, 1, 16}, {324, 4, 1, at}, {325, 4, 1, 0}}));
  // Uses put() directly instead of open(), because the expected text ends in the path.
  std::string path = put(b.bytes());
  FilePtr f = openFile(path);
  IgcFfTiff codec;
  codec.open(f.get(), nullptr);
  EXPECT_EQ(errorText([&] { codec.readRect(IgcXY(0, 0), 0); }), "Bad tile size in Tiff file: " + path);
}

TEST_F(IgcFfTiffTest, WhichLevelsReadAsynchronously) {
  // The rows that read synchronously need work on the stored bytes: joining planes, unpacking
  // nibbles, dropping extra samples or decoding.
  const struct {
    const char* name;
    Tiff tiff;
    bool async;
  } cases[] = {
      {"rgb", image(2, 2, 8, 3, 2), true},
      {"planar", image(2, 2, 8, 3, 2, {{284, 3, 1, 2}}), false},
      {"4-bit palette", palette(2, 2, 4), false},
      {"two extra samples", image(2, 2, 8, 5, 2, {{338, 3, 2, 1}}), false},
      {"lzw", image(2, 2, 8, 3, 2, {{259, 3, 1, 5}}), false},
      {"one unnamed extra sample", image(2, 2, 8, 4, 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IgcFfTiff codec;
    open(codec, c.tiff.bytes());
    EXPECT_EQ(codec.canReadAsync(0), c.async);
  }
}

TEST_F(IgcFfTiffTest, PlanarAndSixteenBitReads) {
  Tiff t = image(2, 1, 8, 3, 2, {{284, 3, 1, 2}});
  t.pixels = "\x01\x02\x03\x04\x05\x06";
  t.entries.push_back({278, 4, 1, 1});
  // Three planes: one strip each.
  Builder b;
  std::uint32_t at = b.data(t.pixels);
  std::string offs, counts;
  for (int i = 0; i < 3; ++i) {
    // Each plane is one strip of two bytes: red 1 2, green 3 4, blue 5 6. The read has to
    // interleave them to 1 3 5, 2 4 6.
    b.put32(offs, at + 2 * i);
    b.put32(counts, 2);
  }
  // Three values do not fit in an entry's four bytes, so offsets, counts and bit depths are stored
  // aside.
  std::uint32_t o = b.data(offs), c = b.data(counts);
  std::string bits;
  for (int i = 0; i < 3; ++i) b.put16(bits, 8);
  std::uint32_t bs = b.data(bits);
  b.setFirst(b.dir({{256, 4, 1, 2}, {257, 4, 1, 1}, {258, 3, 3, bs}, {262, 3, 1, 2}, {273, 4, 3, o}, {277, 3, 1, 3},
                    {278, 4, 1, 1}, {279, 4, 3, c}, {284, 3, 1, 2}}));
  IgcFfTiff codec;
  open(codec, b.bytes());
  IrsRas r;
  ASSERT_EQ(errorText([&] { r = codec.readLevelRect(IgcRect(0, 0, 2, 1), 0); }), "");
  EXPECT_EQ(samples(r), (std::vector<int>{1, 3, 5, 2, 4, 6}));
}

}  // namespace
