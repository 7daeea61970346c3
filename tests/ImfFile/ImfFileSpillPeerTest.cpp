// The tile spill file behind its switch: off, no anchor has a spill cache
// and no "_itmp" file is made; on, a large image in full-width strips is
// served in square tiles that the cache's drops spill into "_itmp" and
// that read back equal, without decoding a strip again; the file is gone
// with the image.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>
#include <string>

#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfFile_TileToDisk.h"
#include "ImfFile/ImfFilePeerSupport.h"
#include "ImfFile/Support/ImfFilePeer.h"
#include "Irs/IrsRas.h"

using imffiletest::maxDifference;
using PictavoTest::Pnm;

namespace {

class ImfFileSpillPeer : public imffiletest::TempFilesTest {
 protected:
  void TearDown() override {
    ImfFile_TileToDisk::setEnabled(false);
    ImfFile_TileToDisk::setThreshold(ImfFile_TileToDisk::kDefaultThreshold);
    TempFilesTest::TearDown();
  }
  std::vector<std::string> spillFiles() const { return tempFiles("_itmp"); }
};

}  // namespace

TEST(ImfFileSpill, TheSmallestSpilledScaleKeepsTheThreshold) {
  EXPECT_FALSE(ImfFile_TileToDisk::enabled());
  EXPECT_EQ(ImfFile_TileToDisk::threshold(), 8388608);
  struct Case {
    int w, h, bytes;
    double smallest;
  } cases[] = {{2048, 2048, 3, 1.0}, {4096, 4096, 3, 0.5}, {8192, 8192, 3, 0.25}, {1000, 1000, 3, 0.0},
               {2048, 1365, 3, 0.0}, {2048, 1366, 3, 1.0}, {2048, 1024, 4, 1.0}, {4096, 2048, 4, 0.5}};
  for (const Case& c : cases)
    EXPECT_EQ(ImfFile_TileToDisk::smallestScaleFor(c.w, c.h, c.bytes), c.smallest) << c.w << "x" << c.h;
}

TEST_F(ImfFileSpillPeer, OffNoAnchorSpills) {
  makeImage("s", 2048, 2048);
  imftest::SchedulerScope workers(4);
  IgcSmartPointer<ImfImage> image = open(dir_.file("s.tif"));
  EXPECT_FALSE(anchorOf(*image)->tileToDisk());
  imffiletest::readLevel(*image, 1.0, 2048, 2048);
  purgeAll();
  EXPECT_TRUE(spillFiles().empty());
}

TEST_F(ImfFileSpillPeer, OnStripsSpillSquareTilesThatReadBackWithoutTheStrips) {
  makeImage("s", 2048, 2048);
  makeImage("t", 2048, 2048, "-c none -t -w 256 -l 256");
  ImfFile_TileToDisk::setEnabled(true);
  imftest::SchedulerScope workers(4);
  {
    IgcSmartPointer<ImfImage> tiled = open(dir_.file("t.tif"));
    EXPECT_FALSE(anchorOf(*tiled)->tileToDisk());
  }
  IgcSmartPointer<ImfImage> image = open(dir_.file("s.tif"));
  ImfAnchor_File* a = anchorOf(*image);
  IgcSmartPointer<ImfFile_TileToDisk> spill = a->tileToDisk();
  ASSERT_TRUE(spill);
  EXPECT_EQ(spill->smallestScale(), 1.0);
  const int32_t g = ImfTileSettings::tileDim();
  EXPECT_EQ(spill->tileSize(), IgcXY(g, g));
  EXPECT_EQ(a->tileDim(1.0), IgcXY(g, g));
  EXPECT_FALSE(spill->spillFile());

  const Pnm full = PictavoTest::readPnm(dir_.file("s.ppm"));
  EXPECT_EQ(maxDifference(imffiletest::readLevel(*image, 1.0, 2048, 2048), full), 0);
  purgeAll();
  ASSERT_EQ(spillFiles().size(), 1u);
  IgcSmartPointer<IgcFileRaw> file = spill->spillFile();
  ASSERT_TRUE(file);
  // Every square tile, once: 2048 x 2048 x 3 bytes.
  const int64_t spilled = file->size();
  EXPECT_EQ(spilled, int64_t(2048) * 2048 * 3);
  IgcSmartPointer<ImfImageState> st = image->headState();
  const uint8_t type = uint8_t(st->pixelType().id());
  ImfTileAddr corner(1.0, 15, 15, g, g, st.get(), type);
  EXPECT_TRUE(spill->holds(corner));
  // Spilled again: the first entry stays.
  spill->write(corner, IrsCreateRasRaster(IrsRasSpec(st->pixelType(), IgcRect(1920, 1920, 2048, 2048))));
  EXPECT_EQ(file->size(), spilled);

  EXPECT_EQ(maxDifference(imffiletest::readLevel(*image, 1.0, 2048, 2048), full), 0);
  const IgcXY strip = a->file()->tileDim(1.0);
  ImfTileAddr first(1.0, 0, 0, strip.x, strip.y, st.get(), type);
  EXPECT_FALSE(st->findTile(first));
  // The reduced levels come from the square tiles.
  EXPECT_LE(maxDifference(imffiletest::readLevel(*image, 0.5, 2048, 2048), imffiletest::reduce(full)), 1);
  file.release();
  spill.release();
  st.release();
  image.release();
  EXPECT_TRUE(spillFiles().empty());
}

// Readers of the full resolution while the cache drops and spills tiles
// and they are read back (a small image over a threshold lowered for it).
TEST_F(ImfFileSpillPeer, ReadersMeetSpillsAndReadsBack) {
  constexpr int kW = 640, kH = 400;
  makeImage("s", kW, kH, "-c none -r 8");
  ImfFile_TileToDisk::setEnabled(true);
  ImfFile_TileToDisk::setThreshold(kW * kH * 3 / 2);
  imftest::SchedulerScope workers(4);
  IgcSmartPointer<ImfImage> image = open(dir_.file("s.tif"));
  IgcSmartPointer<ImfFile_TileToDisk> spill = anchorOf(*image)->tileToDisk();
  ASSERT_TRUE(spill);
  EXPECT_EQ(spill->smallestScale(), 1.0);
  const Pnm full = PictavoTest::readPnm(dir_.file("s.ppm"));
  const int worst = worstWhilePurging(8, [&](int) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d = std::max(d, maxDifference(imffiletest::readLevel(*image, 1.0, kW, kH), full));
    return d;
  }, 10);
  EXPECT_EQ(worst, 0);
  // Whatever the readers left in the cache is dropped too: spilled by now.
  purgeAll();
  EXPECT_TRUE(spill->spillFile());
  EXPECT_EQ(maxDifference(imffiletest::readLevel(*image, 1.0, kW, kH), full), 0);
  EXPECT_EQ(image->headState()->failure(), nullptr);
}
