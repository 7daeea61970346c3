// The tile spill file behind its switch: off, no anchor has a spill cache
// and no "_itmp" file is made; on, a large image in full-width strips is
// served in square tiles that the cache's drops spill into "_itmp" and
// that read back equal, without decoding a strip again; the file is gone
// with the image.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>
#include <string>

#include "Igc/IgcExceptionQueue.h"
#include "IgcIo/IgcFileFailSimulator.h"
#include "IgcWork/IgcWaiter.h"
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

// Runs of the strips (full-resolution read units) of one state.
const void* gStripState = nullptr;
IgcXY gStrip;
std::atomic<int> gStripRuns{0};
void countStripRuns(const ImfTile& t, bool begins) {
  const ImfTileAddr& a = t.addr();
  if (begins && a.state() == gStripState && a.scale == 1.0 && a.width == gStrip.x && a.height == gStrip.y)
    gStripRuns.fetch_add(1);
}

// Waits (up to 20 s) until every entry of the cache is served.
bool allWritten(const ImfFile_TileToDisk& spill, const std::vector<ImfTileAddr>& cells) {
  for (int i = 0; i < 20000; ++i) {
    bool all = true;
    for (const ImfTileAddr& a : cells) all = all && spill.holds(a);
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The spill grid's cells of a w x h image at full resolution.
std::vector<ImfTileAddr> cellsOf(ImfImageState& st, int w, int h, int g) {
  std::vector<ImfTileAddr> cells;
  for (int y = 0; y * g < h; ++y)
    for (int x = 0; x * g < w; ++x) cells.emplace_back(1.0, x, y, g, g, &st, uint8_t(st.pixelType().id()));
  return cells;
}

class ImfFileSpillPeer : public imffiletest::TempFilesTest {
 protected:
  static constexpr int kW = 640, kH = 400;
  // A small strip image over a threshold lowered for it (spilled at 1.0),
  // opened with the spill switch on.
  struct Spilling {
    IgcSmartPointer<ImfImage> image;
    IgcSmartPointer<ImfFile_TileToDisk> spill;
    IgcSmartPointer<ImfImageState> st;
    Pnm full;
  };
  void openSpilling(Spilling& s) {
    makeImage("s", kW, kH, "-c none -r 8");
    ImfFile_TileToDisk::setEnabled(true);
    ImfFile_TileToDisk::setThreshold(kW * kH * 3 / 2);
    s.image = open(dir_.file("s.tif"));
    s.spill = anchorOf(*s.image)->tileToDisk();
    ASSERT_TRUE(s.spill);
    EXPECT_EQ(s.spill->smallestScale(), 1.0);
    s.st = s.image->headState();
    s.full = PictavoTest::readPnm(dir_.file("s.ppm"));
  }
  // The largest difference of the full resolution's first rows from the
  // peer's pixels. (Another number of rows than a read before takes the
  // tiles again, not the pixels of that read's mosaic.)
  static int worstOf(const Spilling& s, int rows = kH) {
    return maxDifference(imftest::readRect(s.st.get(), IgcRect(0, 0, kW, rows), 1.0),
                         imffiletest::rowsOf(s.full, 0, rows));
  }
  // Every tile dropped, and every spill write ended.
  static bool spillAll(const Spilling& s) {
    purgeAll();
    return allWritten(*s.spill, cellsOf(*s.st, kW, kH, ImfTileSettings::tileDim()));
  }
  void TearDown() override {
    IgcFileFailSimulator::reset();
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
  IgcSmartPointer<ImfImageState> st = image->headState();
  ASSERT_TRUE(allWritten(*spill, cellsOf(*st, 2048, 2048, g)));
  IgcSmartPointer<IgcFileRaw> file = spill->spillFile();
  ASSERT_TRUE(file);
  // Every square tile, once: 2048 x 2048 x 3 bytes.
  const int64_t spilled = file->size();
  EXPECT_EQ(spilled, int64_t(2048) * 2048 * 3);
  const uint8_t type = uint8_t(st->pixelType().id());
  ImfTileAddr corner(1.0, 15, 15, g, g, st.get(), type);
  EXPECT_TRUE(spill->holds(corner));
  // Spilled again: the first entry stays.
  spill->write(corner, IrsCreateRasRaster(IrsRasSpec(st->pixelType(), IgcRect(1920, 1920, 2048, 2048))));
  EXPECT_EQ(file->size(), spilled);

  // (Fewer rows than the first read: the tiles, not that read's mosaic.)
  EXPECT_EQ(maxDifference(imftest::readRect(st.get(), IgcRect(0, 0, 2048, 2047), 1.0),
                          imffiletest::rowsOf(full, 0, 2047)),
            0);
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
  imftest::SchedulerScope workers(4);
  Spilling s;
  openSpilling(s);
  const int worst = worstWhilePurging(8, [&](int) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d = std::max(d, worstOf(s));
    return d;
  }, 10);
  EXPECT_EQ(worst, 0);
  // Whatever the readers left in the cache is dropped too: spilled by now.
  EXPECT_TRUE(spillAll(s));
  EXPECT_EQ(worstOf(s, kH - 1), 0);
  EXPECT_EQ(s.st->failure(), nullptr);
}

// A finished strip is cut into the spill grid's tiles: asking for one
// square tile leaves its neighbours in the strip finished too, without a
// request of their own; they spill and read back like the others.
TEST_F(ImfFileSpillPeer, AFinishedStripIsCutIntoSpillTiles) {
  constexpr int kW = 1000, kH = 700;
  makeImage("s", kW, kH, "-c none -r 300");
  ImfFile_TileToDisk::setEnabled(true);
  ImfFile_TileToDisk::setThreshold(kW * kH);
  imftest::SchedulerScope workers(4);
  IgcSmartPointer<ImfImage> image = open(dir_.file("s.tif"));
  ImfAnchor_File* a = anchorOf(*image);
  IgcSmartPointer<ImfFile_TileToDisk> spill = a->tileToDisk();
  ASSERT_TRUE(spill);
  const int32_t g = ImfTileSettings::tileDim();
  const IgcXY strip = a->file()->tileDim(1.0);
  ASSERT_EQ(strip.x, kW);
  ASSERT_GE(strip.y, g);
  IgcSmartPointer<ImfImageState> st = image->headState();
  const uint8_t type = uint8_t(st->pixelType().id());
  const Pnm full = PictavoTest::readPnm(dir_.file("s.ppm"));
  // The first square tile: its strip is read, and the strip's other whole
  // cells get their pixels from it.
  const IrsRas first = imftest::readRect(st.get(), IgcRect(0, 0, g, g), 1.0);
  EXPECT_EQ(first.rect(), IgcRect(0, 0, g, g));
  IgcWorkScheduler::instance().waitUntilSettled(20000);
  const int cutRows = std::min(strip.y, kH) / g;
  int finished = 0;
  for (int y = 0; y < cutRows; ++y)
    for (int x = 0; x * g < kW; ++x) {
      ImfTileAddr cell(1.0, x, y, g, g, st.get(), type);
      IgcSmartPointer<ImfTile> t = st->findTile(cell);
      if (t && t->hasRaster()) ++finished;
    }
  EXPECT_EQ(finished, cutRows * ((kW + g - 1) / g));
  EXPECT_EQ(maxDifference(imffiletest::readLevel(*image, 1.0, kW, kH), full), 0);
  purgeAll();
  ASSERT_TRUE(allWritten(*spill, cellsOf(*st, kW, kH, g)));
  EXPECT_EQ(spill->spillFile()->size(), int64_t{kW} * kH * 3);
  EXPECT_EQ(maxDifference(imffiletest::readLevel(*image, 1.0, kW, kH), full), 0);
  EXPECT_EQ(st->failure(), nullptr);
}

// Strip files of each sample depth, with and without alpha: the square
// tiles spilled read back bit for bit, alpha included, without the strips.
TEST_F(ImfFileSpillPeer, EverySampleKindSpillsAndReadsBackBitIdentical) {
  struct Case {
    const char* name;
    int channels;
    const char* tuple;
    int bits;
  } cases[] = {{"rgb8", 3, "RGB", 8},        {"rgba8", 4, "RGB_ALPHA", 8}, {"rgb16", 3, "RGB", 16},
               {"rgba16", 4, "RGB_ALPHA", 16}, {"gray8", 1, "GRAYSCALE", 8}, {"graya8", 2, "GRAYSCALE_ALPHA", 8},
               {"gray16", 1, "GRAYSCALE", 16}, {"bw1", 1, "GRAYSCALE", 1}};
  constexpr int kW = 700, kH = 500;
  ImfFile_TileToDisk::setEnabled(true);
  imftest::SchedulerScope workers(4);
  const int32_t g = ImfTileSettings::tileDim();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = dir_.file(c.name);
    {
      std::string head = "P7\nWIDTH " + std::to_string(kW) + "\nHEIGHT " + std::to_string(kH) + "\nDEPTH " +
                         std::to_string(c.channels) + "\nMAXVAL 255\nTUPLTYPE " + c.tuple + "\nENDHDR\n";
      std::string px(size_t(kW) * kH * c.channels, '\0');
      uint32_t seed = 99;
      for (size_t i = 0; i < px.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        px[i] = char((i * 7 + i / (kW * c.channels) * 3) ^ (seed >> 26));
      }
      std::ofstream(base + ".pam", std::ios::binary) << head << px;
    }
    sh("convert-im6.q16 '" + base + ".pam' " + (c.bits == 1 ? "-threshold 50% -type bilevel " : "") + "-depth " +
       std::to_string(c.bits) + " '" + base + "0.tif'");
    sh("tiffcp -c none -r 16 '" + base + "0.tif' '" + base + ".tif'");
    // The anchors count whole bytes a pixel.
    const int bytesPerPixel = (c.channels * c.bits + 7) / 8;
    ImfFile_TileToDisk::setThreshold(kW * kH * bytesPerPixel / 2);
    IgcSmartPointer<ImfImage> image = open(base + ".tif");
    ImfAnchor_File* a = anchorOf(*image);
    IgcSmartPointer<ImfFile_TileToDisk> spill = a->tileToDisk();
    ASSERT_TRUE(spill);
    EXPECT_EQ(spill->withAlpha(), c.channels % 2 == 0);
    IgcSmartPointer<ImfImageState> st = image->headState();
    const IrsRas first = imffiletest::readLevel(*image, 1.0, kW, kH);
    ImfTileAddr corner(1.0, 0, 0, g, g, st.get(), uint8_t(st->pixelType().id()));
    IgcSmartPointer<ImfTile> cornerTile = st->findTile(corner);
    ASSERT_TRUE(cornerTile);
    const bool tileAlpha = cornerTile->getRaster().usesAlpha();
    cornerTile.release();
    purgeAll();
    ASSERT_TRUE(allWritten(*spill, cellsOf(*st, kW, kH, g)));
    // Packed samples are stored as bytes.
    const IrsPixelType type = st->pixelType();
    const int sampleBytes = std::max(1, type.bitsPerPixel() / type.numComponents() / 8);
    EXPECT_EQ(spill->spillFile()->size(),
              int64_t{kW} * kH * sampleBytes * (type.numComponents() + (tileAlpha ? 1 : 0)));
    // (Fewer rows than the first read: the tiles, not that read's mosaic.)
    // Not one strip is decoded again: no strip of the state runs. (A strip
    // the purge set aside while its consumer still waited for it may still
    // be cached; that is no decode.)
    gStripState = st.get();
    gStrip = a->file()->tileDim(1.0);
    gStripRuns.store(0);
    ImfTile::setRunHook(&countStripRuns);
    const IrsRas again = imftest::readRect(st.get(), IgcRect(0, 0, kW, kH - 1), 1.0);
    ImfTile::setRunHook(nullptr);
    EXPECT_EQ(imffiletest::differences(again, IrsRasConst(first, again.rect())), 0);
    EXPECT_EQ(gStripRuns.load(), 0);
    EXPECT_EQ(st->failure(), nullptr);
  }
}

// A spill file that no longer gives a tile's bytes (cut short under the
// cache) fails the image: its tiles are never served as good pixels.
TEST_F(ImfFileSpillPeer, AFailedSpillReadFailsTheImage) {
  imftest::SchedulerScope workers(4);
  Spilling s;
  openSpilling(s);
  EXPECT_EQ(worstOf(s), 0);
  ASSERT_TRUE(spillAll(s));
  ASSERT_EQ(spillFiles().size(), 1u);
  std::filesystem::resize_file(spillFiles()[0], 1000);
  // The wait for the level ends in its failure.
  IgcSmartPointer<ImfRasSupplier> level =
      s.st->supplierFor(IrsRasSpec(s.st->pixelType(), IgcRect(0, 0, kW, kH - 1), 1.0));
  ASSERT_TRUE(level);
  IgcWaiter w(level.get());
  EXPECT_FALSE(w.wait(IgcPriRank::class3Half));
  EXPECT_NE(s.st->failure(), nullptr);
  IgcClearExceptionQueue();
}

// Writes still in flight when the image goes: the cache and its file live
// until the last request ends, then the file is gone.
TEST_F(ImfFileSpillPeer, TheFileGoesWithTheLastWriteAfterTheImage) {
  imftest::SchedulerScope workers(4);
  {
    Spilling s;
    openSpilling(s);
    EXPECT_EQ(worstOf(s), 0);
    purgeAll(1);
    EXPECT_EQ(spillFiles().size(), 1u);
  }
  IgcWorkScheduler::instance().waitUntilSettled(20000);
  bool gone = false;
  for (int i = 0; i < 20000 && !gone; ++i) {
    gone = spillFiles().empty();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(gone);
}

// Spill writes that fail on their I/O thread (the write-failure simulator)
// leave no entry: the tiles are decoded from the strips again, right, and
// the image does not fail.
TEST_F(ImfFileSpillPeer, FailedSpillWritesLeaveTheTilesToTheStrips) {
  imftest::SchedulerScope workers(4);
  Spilling s;
  openSpilling(s);
  EXPECT_EQ(worstOf(s), 0);
  IgcFileFailSimulator::setLimit(true, 0);
  purgeAll();
  bool dropped = false;
  for (int i = 0; i < 20000 && !dropped; ++i) {
    dropped = s.spill->entryCount() == 0;
    if (!dropped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  IgcFileFailSimulator::reset();
  EXPECT_TRUE(dropped);
  EXPECT_GT(s.spill->spillFile()->size(), 0);
  EXPECT_EQ(worstOf(s, kH - 1), 0);
  EXPECT_EQ(s.st->failure(), nullptr);
  // Spilled again once the file takes writes.
  EXPECT_TRUE(spillAll(s));
  EXPECT_EQ(worstOf(s, kH - 2), 0);
  IgcClearExceptionQueue();
}
