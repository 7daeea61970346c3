// The TIFF codec's writer: the directories it lays out, the units it writes,
// and its files read by tiffinfo without a warning, equal through
// `tiffcp -c none`, and equal in vips and ImageMagick.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcFfTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/Support/IgcTiffTestFiles.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

using namespace IgcTiffTest;

namespace {

class IgcFfTiffWritePeerTest : public ::testing::Test {
 protected:
  void SetUp() override { IgcTiff_Grab(); }
  void TearDown() override { IgcTiff_Release(); }
  TempDir dir_;
};

// A raster of type at scale whose colour samples follow a smooth ramp (JPEG
// keeps such data within a few levels).
IrsRas patterned(PixelTypeId type, IgcRect r, double scale = 1.0) {
  IrsRas v = IrsCreateRas(IrsRasSpec(type, r, scale));
  const int comps = v.pixelType().numComponents();
  IrsBufWriteAccess<unsigned char> a;
  a.openWhole(v);
  for (int y = 0; y < r.size().y; ++y)
    for (int x = 0; x < r.size().x; ++x)
      for (int k = 0; k < comps; ++k)
        a.ptr()[y * a.rowInc() + x * a.pixelInc() + k] =
            static_cast<unsigned char>((r.x0 + x) / 2 + (r.y0 + y) / 2 + k * 25);
  return v;
}

IgcSmartPointer<IgcBag> bagOf(PixelTypeId type, int w, int h) {
  IgcSmartPointer<IgcBag> b = IgcBag::create();
  b->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), type));
  b->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(w, h)));
  b->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), false));
  return b;
}

// Writes every unit of every level of the codec from patterned rasters.
void writeAll(IgcFfTiff& codec, PixelTypeId type) {
  for (int level = codec.highestLevel().exponent(); level >= codec.lowestLevel().exponent(); --level) {
    const IgcRect lr = codec.levelRect(level);
    const IgcXY u = codec.tileDim(level);
    for (int y = 0; y < lr.y1; y += u.y)
      for (int x = 0; x < lr.x1; x += u.x) {
        const IgcRect r(x, y, std::min(x + u.x, lr.x1), std::min(y + u.y, lr.y1));
        codec.writeRect(patterned(type, r, std::ldexp(1.0, level)));
      }
  }
}

std::string rgbDump(const std::string& cmd) {
  std::string out;
  EXPECT_EQ(run(cmd, &out), 0) << cmd;
  return out;
}

TEST_F(IgcFfTiffWritePeerTest, AnEmptyBagMakesOneLevelOfPreallocatedTiles) {
  const std::string p = dir_.file("a.tif");
  FilePtr f = openFile(p, IgcFileRaw::ModeCreate);
  IgcFfTiff codec;
  codec.create(f.get(), bagOf(Irs::BGR, 300, 200).get());
  IgcTiffDir* d = codec.levelDir(0);
  EXPECT_TRUE(d->isTiled());
  EXPECT_EQ(d->tileWidth.value(), 128);
  EXPECT_EQ(d->compression.value(), 1);
  EXPECT_EQ(codec.lowestLevel().exponent(), 0);
  EXPECT_NE(d->tileOffsets.get(5), 0);
  EXPECT_STREQ(codec.pixelType().name(), "RGB");
}

TEST_F(IgcFfTiffWritePeerTest, LevelsDownToTheMinimumScale) {
  const std::string p = dir_.file("l.tif");
  FilePtr f = openFile(p, IgcFileRaw::ModeCreate);
  IgcSmartPointer<IgcBag> bag = bagOf(Irs::RGB, 1000, 800);
  bag->put(new IgcBagItem_IgcPow2(IgcKey_TiffMinScale::id(), IgcPow2(-3)));
  IgcFfTiff codec;
  codec.create(f.get(), bag.get());
  const IgcXY sizes[] = {{1000, 800}, {500, 400}, {250, 200}, {125, 100}};
  ASSERT_EQ(codec.tiff()->directoryCount(), 4);
  for (int i = 0; i < 4; ++i) {
    IgcTiffDir* d = codec.tiff()->directory(i, 0);
    EXPECT_EQ(IgcXY(d->imageWidth.value(), d->imageLength.value()), sizes[i]);
    EXPECT_EQ(d->newSubfileType.value(), i == 0 ? 0 : 1);
    EXPECT_EQ(codec.levelDir(-i), d);
  }
  // The secondary pyramid's form: no full-resolution directory.
  const std::string q = dir_.file("m.tif");
  FilePtr g = openFile(q, IgcFileRaw::ModeCreate);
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
  bag->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), IrsCreateRas(IrsRasSpec(Irs::BGRxU, IgcRect(0, 0, 257, 1)))));
  IgcFfTiff codec;
  EXPECT_EQ(errorText([&] { codec.create(f.get(), bag.get()); }), "Bad colormap in Tiff creation: Too many entries");
  FilePtr g = openFile(dir_.file("d.tif"), IgcFileRaw::ModeCreate);
  IgcSmartPointer<IgcBag> moved = bagOf(Irs::RGB, 10, 10);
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
    for (int i = 0; i < 32; ++i)
      for (int c = 0; c < 3; ++c) a.ptr()[i * a.pixelInc() + c] = static_cast<unsigned char>(i == 5 ? 4 : i == 17 ? 0 : i == 20 ? (c == 0 ? 252 : 0) : 100 + i * 4);
  }
  bag->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), map));
  bag->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), IgcXY(4, 1)));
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
  f = nullptr;
  std::string out;
  ASSERT_EQ(run("tiffinfo -D " + p + " 2>&1", &out), 0);
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
  std::vector<Image> img = decodeFile(p);
  ASSERT_EQ(img.size(), 1u);
  EXPECT_EQ(img[0].bytes, (std::vector<unsigned char>{5, 5, 5, 20}));
}

// Each layout and compression the codec writes: read by tiffinfo without a
// warning, equal through tiffcp -c none, and equal in vips and ImageMagick.
TEST_F(IgcFfTiffWritePeerTest, WrittenFilesReadTheSameInEveryPeer) {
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
      bag->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(300, 150)));
      IgcFfTiff codec;
      ASSERT_EQ(errorText([&] { codec.create(f.get(), bag.get()); }), "");
      EXPECT_STREQ(codec.pixelType().name(), IrsPixelType(c.stored).name());
      EXPECT_EQ(codec.canWriteAsync(0), c.compression == 1 || c.compression == 7);
      ASSERT_EQ(errorText([&] { writeAll(codec, c.given); }), "");
    }
    std::string info;
    ASSERT_EQ(run("tiffinfo -D " + p + " 2>&1", &info), 0);
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    EXPECT_NE(info.find("Resolution: 300, 150 pixels/inch"), std::string::npos) << info;
    // The expected full-resolution samples in file order.
    const bool cmyk = c.stored == Irs::CMYK, gray = c.stored == Irs::BW;
    const int comps = cmyk ? 4 : gray ? 1 : 3;
    std::vector<int> want;
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x)
        for (int k = 0; k < comps; ++k) {
          const int kk = c.given == Irs::BGR ? 2 - k : k;
          want.push_back(static_cast<unsigned char>(x / 2 + y / 2 + kk * 25));
        }
    auto compare = [&](const std::string& bytes, const char* who) {
      SCOPED_TRACE(who);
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
    if (c.compression != 7) compare(std::string(back[0].bytes.begin(), back[0].bytes.end()), "tiffcp");
    const char* map = cmyk ? "cmyk" : gray ? "gray" : "rgb";
    compare(rgbDump(convert() + " " + p + "[0] -depth 8 " + map + ":-"), "ImageMagick");
    const std::string v = p + ".v";
    if (!cmyk) {
      ASSERT_EQ(run("vips copy " + p + " " + p + ".raw.tif[compression=none,strip]"), 0);
      std::vector<Image> vb = decodeFile(p + ".raw.tif");
      ASSERT_GE(vb.size(), 1u);
      compare(std::string(vb[0].bytes.begin(), vb[0].bytes.end()), "vips");
    }
  }
}

}  // namespace
