// The secondary pyramid file: a large file without a half-resolution level
// gets a temporary tiled TIFF of its reduced levels in TMP, which is gone
// with the image; reduced tiles the cache drops are stored in it and read
// back equal to an independent 2:1 mean of the full image; a small file or
// a pyramid gets none; a temporary folder that cannot be written leaves the
// image usable; the tracked files share one budget.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcKeys.h"
#include "Igc/IgcReceiver.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWorkScheduler.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/Support/ImfTestChain.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfFileException.h"
#include "ImfFile/ImfFileLayer.h"
#include "ImfFile/ImfFileOpen.h"
#include "ImfFile/ImfFileSecondary.h"
#include "ImfFile/ImfMsg_CreateSecondaryDone.h"
#include "ImfFile/Support/ImfFilePeer.h"
#include "TestFiles.h"
#include "TestPnm.h"
#include "ImfFilePeerSupport.h"

using imffiletest::maxDifference;
using imffiletest::reduce;
using PictavoTest::Pnm;

namespace {

class ImfFileSecondaryPeer : public imffiletest::TempFilesTest {
 protected:
  std::vector<std::string> pyramidFiles() const { return tempFiles("iTmp_"); }
};

struct Done : IgcReceiver {
  void receive(IgcMessage* m) override {
    auto* d = dynamic_cast<ImfMsg_CreateSecondaryDone*>(m);
    if (!d) return;
    ++count;
    done = d->done();
    anchor = d->anchor();
    failed = d->exception() != nullptr;
  }
  int count = 0;
  bool done = false, failed = true;
  ImfAnchor_File* anchor = nullptr;
};

}  // namespace

// Above 640 x 480 pixels, a file without a half level; the edge and a
// pyramid get none.
TEST_F(ImfFileSecondaryPeer, OnlyALargeFileWithoutAHalfLevelGetsATemporaryPyramid) {
  makeImage("small", 640, 480);
  makeImage("large", 641, 480);
  makeImage("even", 642, 480);
  sh("vips tiffsave '" + dir_.file("even.ppm") + "' '" + dir_.file("pyr.tif") + "' --tile --pyramid");
  struct Case {
    const char* file;
    bool secondary;
  } cases[] = {{"small.tif", false}, {"large.tif", true}, {"pyr.tif", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    imftest::SchedulerScope workers(2);
    IgcSmartPointer<ImfImage> image = open(dir_.file(c.file));
    IgcSmartPointer<ImfFileSecondary> s = anchorOf(*image)->secondary();
    EXPECT_EQ(bool(s), c.secondary);
    EXPECT_EQ(pyramidFiles().size(), c.secondary ? 1u : 0u);
    if (s) {
      // Made afresh (O_EXCL) in a folder only this user can enter.
      namespace fs = std::filesystem;
      const fs::path made = pyramidFiles().at(0);
      EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(fs::status(made.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
      EXPECT_TRUE(s->isTracked());
      EXPECT_EQ(ImfFileSecondary::trackedCount(), 1);
      EXPECT_FALSE(s->file().hasLevel(1.0));
      EXPECT_TRUE(s->file().hasLevel(0.5));
      EXPECT_EQ(IgcBagValueOr(s->file().props(), IgcKey_ImageDim::id(), IgcXY()), IgcXY(321, 240));
    }
    s.release();
    image.release();
    EXPECT_TRUE(pyramidFiles().empty());
    EXPECT_EQ(ImfFileSecondary::trackedCount(), 0);
  }
}

// Reduced tiles the cache drops go into the pyramid; read back from it
// they equal the mean of the full image, and need no full-resolution tile.
TEST_F(ImfFileSecondaryPeer, ZoomsReadFromThePyramidEqualAMeanOfTheFullImage) {
  constexpr int kW = 1001, kH = 701;
  makeImage("odd", kW, kH);
  imftest::SchedulerScope workers(4);
  IgcSmartPointer<ImfImage> image = open(dir_.file("odd.tif"));
  IgcSmartPointer<ImfFileSecondary> s = anchorOf(*image)->secondary();
  ASSERT_TRUE(s);
  EXPECT_EQ(IgcBagValueOr(s->file().props(), IgcKey_ImageDim::id(), IgcXY()), IgcXY(501, 351));
  const Pnm full = PictavoTest::readPnm(dir_.file("odd.ppm"));
  const Pnm half = reduce(full), quarter = reduce(half), eighth = reduce(quarter);
  const double scales[] = {0.5, 0.25, 0.125};
  const Pnm* want[] = {&half, &quarter, &eighth};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "from the pyramid" : "computed");
    for (int i = 0; i < 3; ++i)
      EXPECT_LE(maxDifference(imffiletest::readLevel(*image, scales[i], kW, kH), *want[i]), 1) << scales[i];
    purgeAll();
  }
  IgcSmartPointer<ImfImageState> st = image->headState();
  const uint8_t type = uint8_t(st->pixelType().id());
  for (double scale : scales) {
    const IgcXY t = st->tileDim(scale);
    EXPECT_EQ(t, s->file().tileDim(scale));
    EXPECT_TRUE(s->holds(ImfTileAddr(scale, 0, 0, t.x, t.y, st.get(), type))) << scale;
  }
  // Read again from the pyramid alone: no full-resolution tile is made.
  EXPECT_LE(maxDifference(imffiletest::readLevel(*image, 0.5, kW, kH), half), 1);
  const IgcXY t1 = st->tileDim(1.0);
  ImfTileAddr first(1.0, 0, 0, t1.x, t1.y, st.get(), type);
  EXPECT_FALSE(st->findTile(first));
}

// Through the pyramid, the same pixels as without one.
TEST_F(ImfFileSecondaryPeer, AnUnwritableTempFolderLeavesTheImageUsable) {
  constexpr int kW = 700, kH = 500;
  makeImage("u", kW, kH, "-c lzw -r 8");
  ::setenv("TMP", "/proc", 1);
  imftest::SchedulerScope workers(4);
  IgcSmartPointer<ImfImage> image = open(dir_.file("u.tif"));
  EXPECT_FALSE(anchorOf(*image)->secondary());
  const Pnm full = PictavoTest::readPnm(dir_.file("u.ppm"));
  EXPECT_EQ(maxDifference(imffiletest::readLevel(*image, 1.0, kW, kH), full), 0);
  EXPECT_LE(maxDifference(imffiletest::readLevel(*image, 0.5, kW, kH), reduce(full)), 1);
  EXPECT_LE(maxDifference(imffiletest::readLevel(*image, 0.25, kW, kH), reduce(reduce(full))), 1);
}

TEST_F(ImfFileSecondaryPeer, ASmallImageAnswersAtOnceAndAForeignFileIsRefused) {
  makeImage("s", 600, 400);
  makeImage("b", 1000, 400);
  imftest::SchedulerScope workers(2);
  {
    IgcSmartPointer<ImfImage> image = open(dir_.file("s.tif"));
    Done r;
    anchorOf(*image)->attachSecondary(dir_.file("sec.tif").c_str(), IgcPriRank(), &r);
    EXPECT_EQ(r.count, 1);
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.anchor, anchorOf(*image));
    EXPECT_FALSE(anchorOf(*image)->secondary());
    EXPECT_FALSE(std::filesystem::exists(dir_.file("sec.tif")));
    anchorOf(*image)->detachReceiver(&r);
  }
  IgcSmartPointer<ImfImage> image = open(dir_.file("b.tif"));
  ImfAnchor_File* a = anchorOf(*image);
  ASSERT_TRUE(a->secondary());
  // A file of another kind, and a TIFF without reduced levels.
  PictavoTest::writeFile(dir_.file("junk"), std::string(4096, 'j'));
  struct Case {
    std::string path, text;
  } cases[] = {{dir_.file("junk"), "Unsupported file format for secondary file (only tiled TIFF)"},
               {dir_.file("b.tif"), "Invalid secondary file"}};
  for (const Case& c : cases) {
    IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(c.path.c_str()), IgcFileRaw::ModeRead);
    std::string text;
    try {
      a->attachSecondaryFile(raw.get(), nullptr);
    } catch (IgcException* e) {
      IgcExceptionPtr hold(e);
      text = e->description();
    }
    EXPECT_EQ(text, c.text);
  }
  // The open's own pyramid stays; a path given for it replaces it.
  IgcSmartPointer<ImfFileSecondary> before = a->secondary();
  ASSERT_TRUE(before);
  a->attachSecondary(dir_.file("sec.tif").c_str(), IgcPriRank(), nullptr);
  IgcSmartPointer<ImfFileSecondary> after = a->secondary();
  ASSERT_TRUE(after);
  EXPECT_NE(after.get(), before.get());
  EXPECT_FALSE(after->isTracked());
  // An existing file takes reduced tiles as soon as they are done.
  imffiletest::readLevel(*image, 0.5, 1000, 400);
  IgcSmartPointer<ImfImageState> st = image->headState();
  const IgcXY t = st->tileDim(0.5);
  EXPECT_EQ(t, after->file().tileDim(0.5));
  EXPECT_TRUE(after->holds(ImfTileAddr(0.5, 0, 0, t.x, t.y, st.get(), uint8_t(st->pixelType().id()))));
  a->cancelSecondary();
  EXPECT_FALSE(a->secondary());
}

TEST_F(ImfFileSecondaryPeer, TheTwentyFirstTrackedFileDropsTheLeastRecentlyUsed) {
  makeImage("m", 641, 480);
  imftest::SchedulerScope workers(2);
  std::vector<IgcSmartPointer<ImfImage>> images;
  for (int i = 0; i < ImfFileSecondary::kMaxFiles; ++i) images.push_back(open(dir_.file("m.tif")));
  EXPECT_EQ(ImfFileSecondary::trackedCount(), ImfFileSecondary::kMaxFiles);
  // The first one is used again: the second is now the least recently used.
  IgcSmartPointer<ImfFileSecondary> first = anchorOf(*images[0])->secondary();
  first.release();
  imffiletest::readLevel(*images[0], 0.5, 641, 480);
  purgeAll();
  images.push_back(open(dir_.file("m.tif")));
  EXPECT_EQ(ImfFileSecondary::trackedCount(), ImfFileSecondary::kMaxFiles);
  EXPECT_TRUE(anchorOf(*images[0])->secondary());
  EXPECT_FALSE(anchorOf(*images[1])->secondary());
  EXPECT_TRUE(anchorOf(*images.back())->secondary());
  EXPECT_EQ(pyramidFiles().size(), size_t(ImfFileSecondary::kMaxFiles));
  images.clear();
  EXPECT_EQ(ImfFileSecondary::trackedCount(), 0);
  EXPECT_TRUE(pyramidFiles().empty());
}

// Many readers of every zoom while the cache drops tiles into the pyramid
// and they are read back from it.
TEST_F(ImfFileSecondaryPeer, SixteenThreadsReadOneImageWhileItsPyramidFills) {
  constexpr int kW = 1200, kH = 900;
  makeImage("t", kW, kH);
  imftest::SchedulerScope workers(4);
  IgcSmartPointer<ImfImage> image = open(dir_.file("t.tif"));
  ASSERT_TRUE(anchorOf(*image)->secondary());
  const Pnm full = PictavoTest::readPnm(dir_.file("t.ppm"));
  const Pnm half = reduce(full), quarter = reduce(half), eighth = reduce(quarter);
  const Pnm* want[] = {&half, &quarter, &eighth};
  const int worst = worstWhilePurging(16, [&](int t) {
    int d = 0;
    for (int i = 0; i < 6; ++i) {
      const int k = (t + i) % 3;
      d = std::max(d, maxDifference(imffiletest::readLevel(*image, 0.5 / (1 << k), kW, kH), *want[k]));
    }
    return d;
  }, 10);
  EXPECT_LE(worst, 1);
  EXPECT_EQ(image->headState()->failure(), nullptr);
}

// An image the client still holds when the layer stops keeps no temporary
// pyramid on disk.
TEST(ImfFileSecondaryLayer, NoTemporaryPyramidOutlivesTheLayer) {
  ASSERT_FALSE(ImfFileLayer::isGrabbed());
  PictavoTest::TempDir dir;
  const std::string tmp = dir.file("tmp");
  std::filesystem::create_directory(tmp);
  const char* old = std::getenv("TMP");
  const std::string oldTmp = old ? old : "";
  ::setenv("TMP", tmp.c_str(), 1);
  auto pyramids = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp))
      n += e.path().filename().string().rfind("iTmp_", 0) == 0;
    return n;
  };
  std::vector<std::uint8_t> px(size_t(700) * 500 * 3, 90);
  PictavoTest::writePnm(dir.file("g.ppm"), px, 700, 500, 3);
  std::string out;
  ASSERT_EQ(PictavoTest::runCommand("vips tiffsave '" + dir.file("g.ppm") + "' '" + dir.file("g.tif") + "'", &out), 0)
      << out;
  ImfFileLayer::grab();
  IgcSmartPointer<ImfImage> image = imffiletest::openImage(dir.file("g.tif"));
  EXPECT_EQ(pyramids(), 1);
  ImfFileLayer::release();
  EXPECT_EQ(pyramids(), 0);
  EXPECT_EQ(ImfFileSecondary::trackedCount(), 0);
  // Released after the layer's stop, it has nothing left to remove.
  image.release();
  if (old)
    ::setenv("TMP", oldTmp.c_str(), 1);
  else
    ::unsetenv("TMP");
}
