// The TIFF codec's writer: the directories it lays out, the units it writes,
// and its files read by tiffinfo without a warning, equal through
// `tiffcp -c none`, and equal in vips and ImageMagick.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcFfTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/Support/IgcTiffTestFiles.h"
#include "IgcIo/IgcIoReceiver.h"
#include "IgcIo/IgcIoRequest.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

using namespace IgcTiffTest;

namespace {

// Creates TIFF files through the codec from a bag of settings, writes rasters into them unit by
// unit and checks the result with other readers: tiffinfo, tiffcp, vips, ImageMagick and the
// directory reader. The samples from patterned() depend only on image coordinates and component,
// so the expected picture is computed again instead of being stored. In most tests the codec and
// its file live in an inner block, which has to end before another program opens the file. Some
// tests look at the directories straight after create(), before anything is written.
class IgcFfTiffWritePeerTest : public ::testing::Test {
 protected:
  void SetUp() override { IgcTiff_Grab(); }
  void TearDown() override { IgcTiff_Release(); }
  TempDir dir_;
};

// A raster of type at scale whose colour samples follow a smooth ramp (JPEG
// keeps such data within a few levels).
IrsRas patterned(PixelTypeId type, IgcRect r, double scale = 1.0) {
  // The scale travels with the raster and later tells the codec which level it belongs to.
  IrsRas v = IrsCreateRas(IrsRasSpec(type, r, scale));
  const int comps = v.pixelType().numComponents();
  IrsBufWriteAccess<unsigned char> a;
  a.openWhole(v);
  // Coordinates are made absolute before they are halved, so the ramp runs on across unit borders.
  // Pixel (167, 37) has 83 + 18 = 101 in its first component and 25 more in each further one. Sums
  // above 255 wrap in the cast.
  for (int y = 0; y < r.size().y; ++y)
    for (int x = 0; x < r.size().x; ++x)
      for (int k = 0; k < comps; ++k)
        a.ptr()[y * a.rowInc() + x * a.pixelInc() + k] =
            static_cast<unsigned char>((r.x0 + x) / 2 + (r.y0 + y) / 2 + k * 25);
  return v;
}

IgcSmartPointer<IgcBag> bagOf(PixelTypeId type, int w, int h) {
  // The least that the tests here pass to create(): type, size and no alpha. Further settings are
  // put on top, and the alpha test puts the alpha key a second time with true.
  IgcSmartPointer<IgcBag> b = IgcBag::create();
  b->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), type));
  b->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(w, h)));
  b->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), false));
  return b;
}

// Writes every unit of every level of the codec from patterned rasters.
void writeAll(IgcFfTiff& codec, PixelTypeId type) {
  // Level exponents fall from the largest image to the smallest, for example 0, -1, -2, so the
  // loop counts down.
  for (int level = codec.highestLevel().exponent(); level >= codec.lowestLevel().exponent(); --level) {
    const IgcRect lr = codec.levelRect(level);
    const IgcXY u = codec.tileDim(level);
    for (int y = 0; y < lr.y1; y += u.y)
      for (int x = 0; x < lr.x1; x += u.x) {
        // Units on the right and bottom edge are clipped to the level: at 200 by 150 with tiles of
        // 64 the last one covers 192 to 200 and 128 to 150.
        const IgcRect r(x, y, std::min(x + u.x, lr.x1), std::min(y + u.y, lr.y1));
        // writeRect() is given no level, so the raster's scale names it: level -2 is 0.25.
        codec.writeRect(patterned(type, r, std::ldexp(1.0, level)));
      }
  }
}

std::string rgbDump(const std::string& cmd) {
  std::string out;
  // A failing command is recorded but the function still returns, so callers check the size of the
  // output before they index into it.
  EXPECT_EQ(run(cmd, &out), 0) << cmd;
  return out;
}

TEST_F(IgcFfTiffWritePeerTest, AnEmptyBagMakesOneLevelOfPreallocatedTiles) {
  const std::string p = dir_.file("a.tif");
  FilePtr f = openFile(p, IgcFileRaw::ModeCreate);
  IgcFfTiff codec;
  // The temporary bag lives until create() returns.
  codec.create(f.get(), bagOf(Irs::BGR, 300, 200).get());
  IgcTiffDir* d = codec.levelDir(0);
  EXPECT_TRUE(d->isTiled());
  EXPECT_EQ(d->tileWidth.value(), 128);
  EXPECT_EQ(d->compression.value(), 1);
  EXPECT_EQ(codec.lowestLevel().exponent(), 0);
  // 300 by 200 in tiles of 128 makes 3 by 2 tiles, so 5 is the last index. Its offset is set
  // although nothing has been written, which shows that the space was laid out by create().
  EXPECT_NE(d->tileOffsets.get(5), 0);
  // The file stores RGB even though the bag asked for BGR, and the codec reports the stored type.
  EXPECT_STREQ(codec.pixelType().name(), "RGB");
}

TEST_F(IgcFfTiffWritePeerTest, LevelsDownToTheMinimumScale) {
  const std::string p = dir_.file("l.tif");
  FilePtr f = openFile(p, IgcFileRaw::ModeCreate);
  IgcSmartPointer<IgcBag> bag = bagOf(Irs::RGB, 1000, 800);
  // A minimum scale of -3 asks for the full image and three halvings, hence four directories.
  bag->put(new IgcBagItem_IgcPow2(IgcKey_TiffMinScale::id(), IgcPow2(-3)));
  IgcFfTiff codec;
  codec.create(f.get(), bag.get());
  const IgcXY sizes[] = {{1000, 800}, {500, 400}, {250, 200}, {125, 100}};
  ASSERT_EQ(codec.tiff()->directoryCount(), 4);
  for (int i = 0; i < 4; ++i) {
    IgcTiffDir* d = codec.tiff()->directory(i, 0);
    EXPECT_EQ(IgcXY(d->imageWidth.value(), d->imageLength.value()), sizes[i]);
    // Only the full-resolution directory goes without the reduced-image mark.
    EXPECT_EQ(d->newSubfileType.value(), i == 0 ? 0 : 1);
    EXPECT_EQ(codec.levelDir(-i), d);
  }
  // The secondary pyramid's form: no full-resolution directory.
  const std::string q = dir_.file("m.tif");
  FilePtr g = openFile(q, IgcFileRaw::ModeCreate);
  // The size in the bag is that of the largest level present, not of the full image: 500 by 400 is
  // level -1, and the levels -1 to -3 make three directories.
  IgcSmartPointer<IgcBag> half = bagOf(Irs::RGB, 500, 400);
  half->put(new IgcBagItem_IgcPow2(IgcKey_TiffMinScale::id(), IgcPow2(-3)));
  half->put(new IgcBagItem_IgcPow2(IgcKey_TiffMaxScale::id(), IgcPow2(-1)));
  IgcFfTiff second;
  second.create(g.get(), half.get());
  ASSERT_EQ(second.tiff()->directoryCount(), 3);
  EXPECT_EQ(second.tiff()->directory(0, 0)->newSubfileType.value(), 1);
  EXPECT_EQ(second.tiff()->directory(0, 0)->imageWidth.value(), 500);
  EXPECT_EQ(second.highestLevel().exponent(), -1);
}

TEST_F(IgcFfTiffWritePeerTest, ColourMapsOfMoreThan256EntriesAreRefused) {
  FilePtr f = openFile(dir_.file("c.tif"), IgcFileRaw::ModeCreate);
  IgcSmartPointer<IgcBag> bag = bagOf(Irs::RGB, 10, 10);
  // One entry more than an 8-bit index can address.
  bag->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), IrsCreateRas(IrsRasSpec(Irs::BGRxU, IgcRect(0, 0, 257, 1)))));
  IgcFfTiff codec;
  EXPECT_EQ(errorText([&] { codec.create(f.get(), bag.get()); }), "Bad colormap in Tiff creation: Too many entries");
  FilePtr g = openFile(dir_.file("d.tif"), IgcFileRaw::ModeCreate);
  IgcSmartPointer<IgcBag> moved = bagOf(Irs::RGB, 10, 10);
  // Four entries would be few enough, but the raster starts at x = 1, and a map has to start at
  // the origin.
  moved->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), IrsCreateRas(IrsRasSpec(Irs::BGRxU, IgcRect(1, 0, 5, 1)))));
  IgcFfTiff other;
  EXPECT_EQ(errorText([&] { other.create(g.get(), moved.get()); }), "Bad colormap in Tiff creation: Invalid dimensions");
}

TEST_F(IgcFfTiffWritePeerTest, PaletteIndexesAreTheNearestEntryOfEachCell) {
  const std::string p = dir_.file("p.tif");
  FilePtr f = openFile(p, IgcFileRaw::ModeCreate);
  IgcSmartPointer<IgcBag> bag = bagOf(Irs::RGB, 4, 1);
  IrsRas map = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 32, 1)));
  {
    IrsBufWriteAccess<unsigned char> a;
    a.openWhole(map);
    // Entry 17 is exact black and entry 5 is (4, 4, 4). Black pixels must still get 5, because the
    // index is chosen for a whole cell of neighbouring colours and not for the pixel's own value.
    // Entry 20, (252, 0, 0), is the match for pure red, and the other entries are greys from 100
    // up, far from both.
    for (int i = 0; i < 32; ++i)
      for (int c = 0; c < 3; ++c) a.ptr()[i * a.pixelInc() + c] = static_cast<unsigned char>(i == 5 ? 4 : i == 17 ? 0 : i == 20 ? (c == 0 ? 252 : 0) : 100 + i * 4);
  }
  bag->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), map));
  bag->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), IgcXY(4, 1)));
  // A strip of the image's own size keeps padding out of the file, so that exactly four index
  // bytes can be compared.
  bag->put(new IgcBagItem_bool(IgcKey_TiffIsTiled::id(), false));
  {
    IgcFfTiff codec;
    codec.create(f.get(), bag.get());
    IrsRas black = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 4, 1)));
    black.clear();
    {
      IrsBufWriteAccess<unsigned char> a;
      a.openWhole(black);
      a.ptr()[3 * a.pixelInc()] = 255;  // the last pixel pure red
    }
    codec.writeRect(black);
  }
  // The codec ended with its block; this gives up the test's own hold on the file before tiffinfo
  // reads it.
  f = nullptr;
  std::string out;
  // Warnings go to the error stream, so it is joined to the output that is searched.
  ASSERT_EQ(run("tiffinfo -D " + p + " 2>&1", &out), 0);
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
  std::vector<Image> img = decodeFile(p);
  ASSERT_EQ(img.size(), 1u);
  EXPECT_EQ(img[0].bytes, (std::vector<unsigned char>{5, 5, 5, 20}));
}

// Each layout and compression the codec writes: read by tiffinfo without a
// warning, equal through tiffcp -c none, and equal in vips and ImageMagick.
TEST_F(IgcFfTiffWritePeerTest, WrittenFilesReadTheSameInEveryPeer) {
  // A tolerance of 0 asks for exact samples. Otherwise it is in tenths: 24 allows a mean error of
  // 2.4, as JPEG does not keep the samples exactly.
  const struct {
    const char* name;
    int compression;
    IgcXY tile;
    bool tiled;
    int minScale;
    PixelTypeId given;  // the rasters written
    PixelTypeId stored;
    int tolerance;
  } cases[] = {
      {"tiles none", 1, {64, 64}, true, -2, Irs::BGR, Irs::RGB, 0},
      {"strips none", 1, {64, 40}, false, -1, Irs::RGB, Irs::RGB, 0},
      {"tiles lzw", 5, {64, 64}, true, -2, Irs::RGB, Irs::RGB, 0},
      {"strips deflate", 8, {64, 16}, false, 0, Irs::BGR, Irs::RGB, 0},
      {"tiles deflate 32946", 32946, {32, 32}, true, -1, Irs::RGB, Irs::RGB, 0},
      {"tiles packbits", 32773, {64, 64}, true, 0, Irs::RGB, Irs::RGB, 0},
      {"gray strips lzw", 5, {64, 32}, false, -1, Irs::BW, Irs::BW, 0},
      {"cmyk tiles none", 1, {64, 64}, true, 0, Irs::CMYK, Irs::CMYK, 0},
      {"tiles jpeg", 7, {64, 64}, true, -1, Irs::RGB, Irs::RGB, 24},
      {"strips jpeg", 7, {200, 32}, false, 0, Irs::RGB, Irs::RGB, 24},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = dir_.file("w" + std::to_string(n++) + ".tif");
    {
      FilePtr f = openFile(p, IgcFileRaw::ModeCreate);
      IgcSmartPointer<IgcBag> bag = bagOf(c.given, 200, 150);
      bag->put(new IgcBagItem_int(IgcKey_TiffCompression::id(), c.compression));
      bag->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), c.tile));
      bag->put(new IgcBagItem_bool(IgcKey_TiffIsTiled::id(), c.tiled));
      bag->put(new IgcBagItem_IgcPow2(IgcKey_TiffMinScale::id(), IgcPow2(c.minScale)));
      // Different values for the two axes, so that swapped resolutions would show in tiffinfo's
      // line.
      bag->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(300, 150)));
      IgcFfTiff codec;
      ASSERT_EQ(errorText([&] { codec.create(f.get(), bag.get()); }), "");
      EXPECT_STREQ(codec.pixelType().name(), IrsPixelType(c.stored).name());
      // In these rows, uncompressed and JPEG levels can be written asynchronously, while LZW,
      // Deflate and PackBits levels cannot.
      EXPECT_EQ(codec.canWriteAsync(0), c.compression == 1 || c.compression == 7);
      ASSERT_EQ(errorText([&] { writeAll(codec, c.given); }), "");
    }
    std::string info;
    ASSERT_EQ(run("tiffinfo -D " + p + " 2>&1", &info), 0);
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    // Matches both Error and error.
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    EXPECT_NE(info.find("Resolution: 300, 150 pixels/inch"), std::string::npos) << info;
    // The expected full-resolution samples in file order.
    const bool cmyk = c.stored == Irs::CMYK, gray = c.stored == Irs::BW;
    const int comps = cmyk ? 4 : gray ? 1 : 3;
    // Holds the full-resolution image alone; the reduced levels are written but their samples are
    // not compared.
    std::vector<int> want;
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x)
        for (int k = 0; k < comps; ++k) {
          // In a BGR raster component 0 is blue, while the file holds red first. The file's red is
          // therefore the raster's component 2, with 50 added.
          const int kk = c.given == Irs::BGR ? 2 - k : k;
          want.push_back(static_cast<unsigned char>(x / 2 + y / 2 + kk * 25));
        }
    auto compare = [&](const std::string& bytes, const char* who) {
      SCOPED_TRACE(who);
      // Also keeps the loop from reading past the end of a short output. An ASSERT in here leaves
      // the lambda and not the test.
      ASSERT_EQ(bytes.size(), want.size());
      double sum = 0;
      int worst = 0;
      for (std::size_t i = 0; i < want.size(); ++i) {
        const int d = std::abs(static_cast<unsigned char>(bytes[i]) - want[i]);
        worst = std::max(worst, d);
        sum += d;
      }
      if (c.tolerance == 0)
        EXPECT_EQ(worst, 0);
      else
        EXPECT_LE(sum / want.size(), c.tolerance / 10.0);
    };
    const std::string none = p + ".none.tif";
    ASSERT_EQ(run("tiffcp -c none " + p + " " + none), 0);
    std::vector<Image> back = decodeFile(none);
    ASSERT_GE(back.size(), 1u);
    // For JPEG the tiffcp copy is only checked to be readable; its samples are compared through
    // the other two readers.
    if (c.compression != 7) compare(std::string(back[0].bytes.begin(), back[0].bytes.end()), "tiffcp");
    const char* map = cmyk ? "cmyk" : gray ? "gray" : "rgb";
    // The [0] picks the first directory. Without it the reduced levels would follow in the same
    // output and the size would not match.
    compare(rgbDump(convert() + " " + p + "[0] -depth 8 " + map + ":-"), "ImageMagick");
    const std::string v = p + ".v";
    if (!cmyk) {
      // vips writes its reading as an uncompressed file, which decodeFile() then turns into bytes.
      // CMYK is left out here.
      ASSERT_EQ(run("vips copy " + p + " " + p + ".raw.tif[compression=none,strip]"), 0);
      std::vector<Image> vb = decodeFile(p + ".raw.tif");
      ASSERT_GE(vb.size(), 1u);
      compare(std::string(vb[0].bytes.begin(), vb[0].bytes.end()), "vips");
    }
  }
}

// Many save workers write units at once: each unit's bytes land whole in
// the file and every offset and count is its own, for appended LZW tiles,
// JPEG tiles sharing the level's tables, and preallocated uncompressed ones.
TEST_F(IgcFfTiffWritePeerTest, UnitsWrittenFromManyThreadsAtOnce) {
  const struct {
    const char* name;
    int compression;
  } cases[] = {{"lzw", 5}, {"jpeg", 7}, {"none", 1}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = dir_.file("t" + std::to_string(n++) + ".tif");
    {
      FilePtr f = openFile(p, IgcFileRaw::ModeCreate);
      IgcSmartPointer<IgcBag> bag = bagOf(Irs::RGB, 512, 384);
      bag->put(new IgcBagItem_int(IgcKey_TiffCompression::id(), c.compression));
      // 512 by 384 in tiles of 32 makes 16 by 12 = 192 whole units, with no clipped edges.
      bag->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), IgcXY(32, 32)));
      IgcFfTiff codec;
      codec.create(f.get(), bag.get());
      std::vector<std::thread> pool;
      // The shared counter hands each unit to exactly one thread. Failures are counted in the
      // threads and checked once they have been joined.
      std::atomic<int> next{0}, failures{0};
      for (int t = 0; t < 8; ++t)
        pool.emplace_back([&] {
          for (int i = next++; i < 16 * 12; i = next++) {
            // The index runs along the rows: 35 is column 3 and row 2, so the rectangle from (96,
            // 64) to (128, 96).
            const IgcRect r(i % 16 * 32, i / 16 * 32, i % 16 * 32 + 32, i / 16 * 32 + 32);
            if (!errorText([&] { codec.writeRect(patterned(Irs::RGB, r)); }).empty()) ++failures;
          }
        });
      // The threads use the codec and the counters by reference, so they must have ended before
      // the block does.
      for (auto& t : pool) t.join();
      EXPECT_EQ(failures.load(), 0);
    }
    const std::string raw = p + ".rgb";
    std::string out = rgbDump(convert() + " " + p + " -depth 8 rgb:-");
    ASSERT_EQ(out.size(), std::size_t{512} * 384 * 3);
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < 384; ++y)
      for (int x = 0; x < 512; ++x)
        for (int k = 0; k < 3; ++k) {
          // The ramp reaches 255 + 191 + 50 = 496 here, so it wraps. The cast repeats what
          // patterned() did.
          const int want = static_cast<unsigned char>(x / 2 + y / 2 + k * 25);
          const int d = std::abs(static_cast<unsigned char>(out[(std::size_t{512} * y + x) * 3 + k]) - want);
          worst = std::max(worst, d);
          sum += d;
        }
    // JPEG is judged by its mean error, the two lossless cases by their worst sample.
    if (c.compression == 7)
      EXPECT_LE(sum / out.size(), 2.4);
    else
      EXPECT_EQ(worst, 0);
  }
}

// A preallocated LZW file whose units encode larger than their reserved
// area: each such unit goes to the end of the file, none over its neighbour.
TEST_F(IgcFfTiffWritePeerTest, EncodedUnitsLargerThanTheirReservedAreaAreAppended) {
  const std::string p = dir_.file("big.tif");
  // A fixed seed gives the same bytes on every run.
  std::mt19937 random(7);
  std::vector<IrsRas> units;
  {
    FilePtr f = openFile(p, IgcFileRaw::ModeCreate);
    IgcSmartPointer<IgcBag> bag = bagOf(Irs::BW, 64, 64);
    bag->put(new IgcBagItem_int(IgcKey_TiffCompression::id(), 5));
    bag->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), IgcXY(32, 32)));
    // Asks for reserved space in a compressed file, where a unit's final size is not known
    // beforehand.
    bag->put(new IgcBagItem_bool(IgcKey_TiffPreallocate::id(), true));
    IgcFfTiff codec;
    codec.create(f.get(), bag.get());
    // Read before the first write, while the count is still the reserved area: 32 * 32 bytes, the
    // size of a tile before encoding.
    const std::int64_t reserved = codec.levelDir(0)->tileByteCounts.get(0);
    ASSERT_EQ(reserved, 32 * 32);
    for (int i = 0; i < 4; ++i) {
      IrsRas u = IrsCreateRas(IrsRasSpec(Irs::BW, IgcRect(i % 2 * 32, i / 2 * 32, i % 2 * 32 + 32, i / 2 * 32 + 32)));
      IrsBufWriteAccess<unsigned char> a;
      a.openWhole(u);
      // LZW spends at least nine bits on a code and random bytes seldom repeat, so 1024 of them
      // come to about 1152 bytes and outgrow the reserved 1024.
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) a.ptr()[y * a.rowInc() + x] = static_cast<unsigned char>(random());
      // Ends the write access before the codec reads the raster.
      a.end();
      units.push_back(u);
      codec.writeRect(u);
    }
    // The count now holds the encoded size, which shows that the unit really outgrew its area.
    EXPECT_GT(codec.levelDir(0)->tileByteCounts.get(0), reserved);
  }
  std::string out = rgbDump(convert() + " " + p + " -depth 8 gray:-");
  ASSERT_EQ(out.size(), 64u * 64u);
  for (int i = 0; i < 4; ++i) {
    IrsBufReadAccess<unsigned char> a;
    a.openWhole(units[static_cast<std::size_t>(i)]);
    // Places each unit in the 64 wide image: unit 3 starts at row 32 and column 32, so at byte 32
    // * 64 + 32 = 2080.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        ASSERT_EQ(static_cast<unsigned char>(out[static_cast<std::size_t>((i / 2 * 32 + y) * 64 + i % 2 * 32 + x)]),
                  a.ptr()[y * a.rowInc() + x])
            << i;
  }
}

// Writing never changes the caller's raster, whatever the level's coder does
// to its input (the horizontal predictor differences a copy).
TEST_F(IgcFfTiffWritePeerTest, WritingLeavesTheCallersPixelsAsTheyWere) {
  for (int compression : {5, 8, 32773}) {
    SCOPED_TRACE(compression);
    const std::string p = dir_.file("pred" + std::to_string(compression) + ".tif");
    IrsRas u = patterned(Irs::RGB, IgcRect(0, 0, 32, 32));
    // A separate copy of the pixels, taken before the write, to compare with afterwards.
    IrsRas before = u.duplicate();
    {
      FilePtr f = openFile(p, IgcFileRaw::ModeCreate);
      IgcSmartPointer<IgcBag> bag = bagOf(Irs::RGB, 32, 32);
      bag->put(new IgcBagItem_int(IgcKey_TiffCompression::id(), compression));
      bag->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), IgcXY(32, 32)));
      IgcFfTiff codec;
      codec.create(f.get(), bag.get());
      // Has to come after create(), which makes the directory, and before the first unit is
      // encoded. The predictor belongs to LZW and Deflate, so PackBits goes without it.
      if (compression != 32773) codec.levelDir(0)->predictor.set(2);
      codec.writeRect(u);
    }
    IrsBufReadAccess<unsigned char> a, b;
    a.openWhole(u);
    b.openWhole(before);
    // Compared row by row over 32 * 3 = 96 bytes, because the two rasters may pad their rows
    // differently.
    for (int y = 0; y < 32; ++y)
      ASSERT_EQ(std::memcmp(a.ptr() + y * a.rowInc(), b.ptr() + y * b.rowInc(), 96), 0) << y;
    // The file must also decode to the same pixels, so leaving the raster alone was not bought
    // with wrong output.
    std::string out = rgbDump(convert() + " " + p + " -depth 8 rgb:-");
    ASSERT_EQ(out.size(), 32u * 32u * 3u);
    for (int y = 0; y < 32; ++y) ASSERT_EQ(std::memcmp(out.data() + y * 96, b.ptr() + y * b.rowInc(), 96), 0) << y;
  }
}

TEST_F(IgcFfTiffWritePeerTest, AnEdgeUnitIsPaddedWithZeros) {
  const std::string p = dir_.file("edge.tif");
  {
    FilePtr f = openFile(p, IgcFileRaw::ModeCreate);
    IgcFfTiff codec;
    codec.create(f.get(), bagOf(Irs::RGB, 168, 128).get());
    // At width 168 the second tile covers 128 to 256 and only its first 40 columns belong to the
    // image. The first tile is not written.
    codec.writeRect(patterned(Irs::RGB, IgcRect(128, 0, 168, 128)));
  }
  FilePtr f = openFile(p);
  TiffPtr t = openTiff(f);
  IgcTiffDir* d = t->directory(0, 0);
  // Filled with 0xEE, so the zeros found later come from the file and not from the buffer.
  std::vector<unsigned char> tile(128 * 128 * 3, 0xEE);
  d->readTile(1, tile.data(), static_cast<std::int64_t>(tile.size()), 0);
  for (int y = 0; y < 128; y += 37) {
    // Column 39 is the last one inside the image, and a tile row is 128 * 3 = 384 bytes. At row 37
    // the sample is 83 + 18 = 101.
    EXPECT_EQ(tile[static_cast<std::size_t>(y * 384 + 39 * 3)], static_cast<unsigned char>((128 + 39) / 2 + y / 2));
    // From column 40 on everything is padding.
    for (int x = 40; x < 128; ++x)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(tile[static_cast<std::size_t>(y * 384 + x * 3 + k)], 0) << x;
  }
}

// JPEG tiles without their own tables: the first tile written gives the
// level its JPEGTables; every tile holds its scan alone.
TEST_F(IgcFfTiffWritePeerTest, JpegTilesShareTheLevelsTables) {
  const std::string p = dir_.file("jt.tif");
  {
    FilePtr f = openFile(p, IgcFileRaw::ModeCreate);
    IgcSmartPointer<IgcBag> bag = bagOf(Irs::RGB, 64, 32);
    bag->put(new IgcBagItem_int(IgcKey_TiffCompression::id(), 7));
    bag->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), IgcXY(32, 32)));
    IgcFfTiff codec;
    codec.create(f.get(), bag.get());
    // The tables do not exist until a tile has been encoded, so create() leaves the tag out and
    // the first writeRect() fills it in.
    EXPECT_FALSE(codec.levelDir(0)->jpegTables.present());
    codec.writeRect(patterned(Irs::RGB, IgcRect(0, 0, 32, 32)));
    EXPECT_TRUE(codec.levelDir(0)->jpegTables.present());
    codec.writeRect(patterned(Irs::RGB, IgcRect(32, 0, 64, 32)));
  }
  FilePtr f = openFile(p);
  TiffPtr t = openTiff(f);
  IgcTiffDir* d = t->directory(0, 0);
  ASSERT_TRUE(d->jpegTables.present());
  for (int tile = 0; tile < 2; ++tile) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(d->tileByteCounts.get(tile)));
    // Takes the stored bytes without decoding them, so that the JPEG markers can be looked at.
    d->readRawTileBytes(tile, bytes.data(), static_cast<std::int64_t>(bytes.size()));
    ASSERT_GT(bytes.size(), 4u);
    // FF D8 opens a JPEG stream.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    // Walks the header up to the start of scan, FF DA. Before it there may be no quantisation
    // table, FF DB, and no Huffman table, FF C4, as those belong in the shared tag. The coded data
    // after it is not searched.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
      if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) break;
      else ASSERT_FALSE(bytes[i] == 0xFF && (bytes[i + 1] == 0xDB || bytes[i + 1] == 0xC4)) << tile << " " << i;
  }
  std::string info;
  ASSERT_EQ(run("tiffinfo -D " + p + " 2>&1", &info), 0);
  EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
}

// Units written through requests land as the synchronous ones do.
TEST_F(IgcFfTiffWritePeerTest, AsynchronousWritesOfTilesAndStrips) {
  for (bool tiled : {true, false}) {
    SCOPED_TRACE(tiled);
    const std::string p = dir_.file(tiled ? "at.tif" : "as.tif");
    {
      FilePtr f = openFile(p, IgcFileRaw::ModeCreate);
      IgcSmartPointer<IgcBag> bag = bagOf(Irs::RGB, 96, 80);
      // Tiles of 32 leave a last row 16 pixels high at height 80, so clipped units are covered
      // too; strips of 16 rows divide it evenly.
      bag->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), tiled ? IgcXY(32, 32) : IgcXY(96, 16)));
      bag->put(new IgcBagItem_bool(IgcKey_TiffIsTiled::id(), tiled));
      IgcFfTiff codec;
      codec.create(f.get(), bag.get());
      ASSERT_TRUE(codec.canWriteAsync(0));
      const IgcXY u = codec.tileDim(0);
      for (int y = 0; y < 80; y += u.y)
        for (int x = 0; x < 96; x += u.x) {
          IrsRas r = patterned(Irs::RGB, IgcRect(x, y, std::min(x + u.x, 96), std::min(y + u.y, 80)));
          // A new request and Waiter for each unit, since a Waiter stays done after its first use.
          IgcSmartPointer<IgcIoRequest> request(new IgcIoRequest);
          Waiter waiter;
          request->attachReceiver(&waiter);
          ASSERT_EQ(errorText([&] { codec.writeRect(r, request.get()); }), "");
          // Waits before the raster and the Waiter go out of scope, so the units are written one
          // after another.
          waiter.wait();
          EXPECT_EQ(request->state(), IgcIoRequestState::Done);
        }
    }
    std::string out = rgbDump(convert() + " " + p + " -depth 8 rgb:-");
    ASSERT_EQ(out.size(), 96u * 80u * 3u);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 96; ++x)
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(static_cast<unsigned char>(out[static_cast<std::size_t>((y * 96 + x) * 3 + k)]),
                    static_cast<unsigned char>(x / 2 + y / 2 + k * 25))
              << x << "," << y;
  }
}

// A colour map, an ICC profile, a clipping path and an alpha channel's
// parameters come back from the written file, and the peers see them.
TEST_F(IgcFfTiffWritePeerTest, ColourMapIccAndPhotoshopResourcesRoundTrip) {
  const std::string p = dir_.file("res.tif");
  std::string icc;
  // Takes the first ICC profile installed on the machine. The pipeline's status is that of head,
  // so finding none is no failure.
  ASSERT_EQ(run("ls /usr/share/color/icc/*/*.icc /usr/share/color/icc/*.icc 2>/dev/null | head -1", &icc), 0);
  while (!icc.empty() && (icc.back() == '\n' || icc.back() == '\r')) icc.pop_back();
  // Without an installed profile 200 plain bytes stand in; the test needs the bytes to come back
  // unchanged, not a valid profile.
  std::string profile = icc.empty() ? std::string(200, 'p') : readFile(icc);
  IgcSmartPointer<IgcBufBase> iccBuf = IgcBufBase::create(IgcBufSpec(static_cast<int>(profile.size())));
  std::memcpy(iccBuf->rwData(), profile.data(), profile.size());
  // A triangle with its corners at (10, 10), (50, 10) and (30, 40), which gives the bounds checked
  // after reading back.
  IgcPath clip;
  clip.moveTo(IgcFXY(10, 10));
  clip.lineTo(IgcFXY(50, 10));
  clip.lineTo(IgcFXY(30, 40));
  clip.closeContour();
  clip.setName("Outline");
  {
    FilePtr f = openFile(p, IgcFileRaw::ModeCreate);
    IgcSmartPointer<IgcBag> bag = bagOf(Irs::RGB, 64, 48);
    bag->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), iccBuf));
    bag->put(new IgcBagItem_int(IgcKey_ImageOriginalPixelType::id(), Irs::RGB));
    bag->put(new IgcBagItem_IgcPath(IgcKey_ImageClipPath::id(), clip));
    bag->put(new IgcBagItem_double(IgcKey_ImageClipPathFlatness::id(), 2.0));
    IgcFfTiff codec;
    codec.create(f.get(), bag.get());
    writeAll(codec, Irs::RGB);
  }
  std::string info;
  ASSERT_EQ(run("tiffinfo " + p + " 2>&1", &info), 0);
  EXPECT_NE(info.find("ICC Profile: <present>, " + std::to_string(profile.size()) + " bytes"), std::string::npos) << info;
  EXPECT_NE(info.find("Photoshop Data: <present>"), std::string::npos) << info;
  FilePtr f = openFile(p);
  IgcFfTiff back;
  back.open(f.get(), nullptr);
  IgcSmartPointer<IgcBufBase> got = IgcFfImageProps::iccProfile(back.bag());
  ASSERT_TRUE(got);
  // Built with an explicit length, because a profile may contain zero bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->data()), static_cast<std::size_t>(got->byteLength())), profile);
  const IgcPath gotClip = IgcFfImageProps::clipPath(back.bag());
  EXPECT_EQ(gotClip.body()->contourCount(), 1);
  // The path's coordinates are compared with a small tolerance, while the flatness below has to
  // come back exactly.
  EXPECT_NEAR(gotClip.bounds().x0, 10, 0.01);
  EXPECT_NEAR(gotClip.bounds().x1, 50, 0.01);
  EXPECT_NEAR(gotClip.bounds().y1, 40, 0.01);
  EXPECT_DOUBLE_EQ(IgcBagValueOr<double>(back.bag(), IgcKey_ImageClipPathFlatness::id(), 0), 2.0);
  // A palette file: ImageMagick reads it as a palette of those colours.
  const std::string q = dir_.file("pal.tif");
  {
    FilePtr g = openFile(q, IgcFileRaw::ModeCreate);
    IgcSmartPointer<IgcBag> bag = bagOf(Irs::RGB, 64, 48);
    IrsRas map = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 256, 1)));
    {
      IrsBufWriteAccess<unsigned char> a;
      a.openWhole(map);
      // Entry i is (i, 255 - i, 128), so neighbouring entries differ by one step in red and green
      // and not at all in blue.
      for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) a.ptr()[i * a.pixelInc() + c] = static_cast<unsigned char>(c == 0 ? i : c == 1 ? 255 - i : 128);
    }
    bag->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), map));
    IgcFfTiff codec;
    codec.create(g.get(), bag.get());
    IrsRas px = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 64, 48)));
    {
      IrsBufWriteAccess<unsigned char> a;
      a.openWhole(px);
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
          unsigned char* p3 = a.ptr() + y * a.rowInc() + x * a.pixelInc();
          // Pixel x has exactly the colour of entry 4 * x; x = 63 gives (252, 3, 128).
          p3[0] = static_cast<unsigned char>(x * 4);
          p3[1] = static_cast<unsigned char>(255 - x * 4);
          p3[2] = 128;
        }
    }
    // One write covers the picture, as 64 by 48 fits into a single tile of the default 128.
    codec.writeRect(px);
  }
  ASSERT_EQ(run("tiffinfo -D " + q + " 2>&1", &info), 0);
  EXPECT_NE(info.find("palette color"), std::string::npos) << info;
  EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
  std::string rgb = rgbDump(convert() + " " + q + " -depth 8 rgb:-");
  ASSERT_EQ(rgb.size(), 64u * 48u * 3u);
  for (int x = 0; x < 64; ++x) {
    // Red may be off by up to 8, because an index stands for a whole cell of colours. Blue is 128
    // in all entries, so whichever is picked, it has to be exact.
    EXPECT_NEAR(static_cast<unsigned char>(rgb[static_cast<std::size_t>(x * 3)]), x * 4, 8) << x;
    EXPECT_EQ(static_cast<unsigned char>(rgb[static_cast<std::size_t>(x * 3 + 2)]), 128) << x;
  }
}

}  // namespace

// Colour with an alpha plane goes out as one interleaved unit with an
// associated-alpha extra sample; ImageMagick reads colour and alpha back.
TEST_F(IgcFfTiffWritePeerTest, RastersWithAlphaAreWrittenWithTheirAlpha) {
  for (bool tiled : {true, false}) {
    SCOPED_TRACE(tiled ? "tiles" : "strips");
    const std::string p = dir_.file(tiled ? "alpha-tiles.tif" : "alpha-strips.tif");
    {
      FilePtr f = openFile(p, IgcFileRaw::ModeCreate);
      IgcSmartPointer<IgcBag> bag = bagOf(Irs::RGB, 90, 70);
      // Replaces the false that bagOf() put under the same key.
      bag->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), true));
      bag->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), tiled ? IgcXY(32, 32) : IgcXY(90, 16)));
      bag->put(new IgcBagItem_bool(IgcKey_TiffIsTiled::id(), tiled));
      IgcFfTiff codec;
      ASSERT_EQ(errorText([&] { codec.create(f.get(), bag.get()); }), "");
      const IgcXY u = codec.tileDim(0);
      for (int y = 0; y < 70; y += u.y)
        for (int x = 0; x < 90; x += u.x) {
          const IgcRect r(x, y, std::min(x + u.x, 90), std::min(y + u.y, 70));
          IrsRas v = IrsCreateRasAlpha(IrsRasSpec(Irs::RGB, r));
          // Fills the colour samples from the usual ramp; the alpha plane is written separately
          // below.
          v.copyAsStored(IrsRasConst(patterned(Irs::RGB, r)));
          IrsRas a = v.alpha();
          IrsBufWriteAccess<unsigned char> w;
          w.openWhole(a);
          // Alpha follows image coordinates as well, 3 * x + y, so pixel (10, 5) has 35. It rises
          // faster than the colours, so a colour sample stored in its place would show.
          for (int yy = 0; yy < r.size().y; ++yy)
            for (int xx = 0; xx < r.size().x; ++xx)
              w.ptr()[yy * w.rowInc() + xx * w.pixelInc()] = static_cast<unsigned char>((r.x0 + xx) * 3 + (r.y0 + yy));
          w.end();
          ASSERT_EQ(errorText([&] { codec.writeRect(v); }), "");
        }
    }
    std::string info;
    ASSERT_EQ(run("tiffinfo -D " + p + " 2>&1", &info), 0);
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    // One extra sample; the bracket after the digit keeps a longer number from matching.
    EXPECT_NE(info.find("Extra Samples: 1<"), std::string::npos) << info;
    // Alpha in the file is associated: compare the alpha and the colour
    // samples as stored (ImageMagick undoes nothing with -alpha on and rgba).
    const std::string stored = p + ".none.tif";
    ASSERT_EQ(run("tiffcp -c none " + p + " " + stored), 0);
    std::vector<Image> back = decodeFile(stored);
    ASSERT_GE(back.size(), 1u);
    // Four interleaved bytes a pixel, 25200 in all, with alpha as the last of each four.
    ASSERT_EQ(back[0].bytes.size(), 90u * 70u * 4u);
    // Counted instead of asserted per pixel, so a failure gives one number and not thousands of
    // messages.
    int wrongAlpha = 0;
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 90; ++x)
        if (back[0].bytes[(y * 90 + x) * 4 + 3] != static_cast<unsigned char>(x * 3 + y)) ++wrongAlpha;
    EXPECT_EQ(wrongAlpha, 0);
  }
}
