// TIFF files made by peers (libtiff's tiffcp, libvips' tiffsave) opened
// through the file anchor: every level read at scales 1, 0.5 and 0.25
// equals the samples libtiff decodes from the same directory (tiffcp -c
// none, tifftopnm), through the asynchronous tile reads and the
// synchronous ones; a level the file does not store is the 2:1 reduction
// of the finer one. A read that fails fails its tile. Clients reading one
// file at once never have a tile computed twice at once.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcIoNt.h"
#include "IgcWork/IgcWorkScheduler.h"
#include "ImfCore/ImageStateImp__.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfFileLayer.h"
#include "ImfFile/ImfFileOpen.h"
#include "ImfFile/ImfFileTiff.h"
#include "ImfFile/ImfTile_AsyncIo.h"
#include "ImfCore/Support/ImfTestChain.h"
#include "ImfCore/Support/ImfTestComputeLog.h"
#include "Irs/IrsBufAccess.h"
#include "Platform/PlatCompletionPort.h"
#include "TestFiles.h"
#include "TestPnm.h"
#include "ImfFilePeerSupport.h"

using PictavoTest::Pnm;
using PictavoTest::readPnm;
using PictavoTest::runCommand;
using PictavoTest::TempDir;
using imffiletest::maxDifference;
using imffiletest::reduce;

namespace {

constexpr int kW = 320, kH = 200;

class ImfFileTiffPeer : public testing::Test {
 protected:
  static void SetUpTestSuite() { ImfFileLayer::grab(); }
  static void TearDownTestSuite() {
    ImfFileLayer::release();
    keptTile().release();
  }

  // A tile whose memory must outlive the I/O threads (they are stopped by
  // the layer's release).
  static IgcSoftPointer<ImfTile>& keptTile() {
    static IgcSoftPointer<ImfTile> kept;
    return kept;
  }

  void SetUp() override {
    // A deterministic pattern with detail at every scale.
    std::vector<std::uint8_t> px(size_t(kW) * kH * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          seed = seed * 1103515245u + 12345u;
          px[(size_t(y) * kW + x) * 3 + c] = uint8_t(((x * (c + 1) + y * (3 - c)) & 0xFF) ^ ((seed >> 24) & 0x1F));
        }
    PictavoTest::writePnm(dir_.file("src.ppm"), px, kW, kH, 3);
  }

  std::string sh(const std::string& cmd) {
    std::string out;
    EXPECT_EQ(runCommand(cmd, &out), 0) << cmd << "\n" << out;
    return out;
  }

  // The samples libtiff decodes from directory n of a file.
  Pnm reference(const std::string& tif, int n) {
    const std::string plain = dir_.file("plain" + std::to_string(n) + ".tif");
    const std::string ppm = dir_.file("plain" + std::to_string(n) + ".ppm");
    sh("tiffcp -c none '" + tif + "," + std::to_string(n) + "' '" + plain + "'");
    sh("(tifftopnm '" + plain + "' > '" + ppm + "' 2>/dev/null)");
    return readPnm(ppm);
  }

  static IgcSmartPointer<ImfImage> open(const std::string& path) {
    IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    IgcSmartPointer<ImfFile> f = ImfFileOpen(raw.get());
    return ImfFileOpenImage(f.get());
  }

  TempDir dir_;
};

IrsRas readLevel(ImfImage& image, double scale) {
  IgcSmartPointer<ImfImageState> s = image.headState();
  const IgcRect r(0, 0, int32_t(kW * scale), int32_t(kH * scale));
  return imftest::readRect(s.get(), r, scale);
}

}  // namespace

TEST_F(ImfFileTiffPeer, StoredLevelsEqualLibtiffAsynchronouslyAndSynchronously) {
  sh("vips tiffsave '" + dir_.file("src.ppm") + "' '" + dir_.file("pyr.tif") +
     "' --tile --tile-width 64 --tile-height 64 --pyramid");
  sh("vips tiffsave '" + dir_.file("src.ppm") + "' '" + dir_.file("pyrlzw.tif") +
     "' --tile --tile-width 64 --tile-height 64 --pyramid --compression lzw");
  struct Case {
    const char* file;
    int32_t asyncLimit;
    bool async;
  } cases[] = {{"pyr.tif", ImfFileTiff::kDefaultAsyncReadLimit, true},
               {"pyr.tif", 0, false},
               {"pyrlzw.tif", ImfFileTiff::kDefaultAsyncReadLimit, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " limit " + std::to_string(c.asyncLimit));
    ImfFileTiff::setAsyncReadLimit(c.asyncLimit);
    {
      imftest::SchedulerScope workers(4);
      IgcSmartPointer<ImfImage> image = open(dir_.file(c.file));
      const double scales[] = {1.0, 0.5, 0.25};
      for (int n = 0; n < 3; ++n) {
        IrsRas got = readLevel(*image, scales[n]);
        EXPECT_EQ(maxDifference(got, reference(dir_.file(c.file), n)), 0) << "scale " << scales[n];
      }
      // The first tile of the full resolution came through the path asked for.
      IgcSmartPointer<ImfImageState> s = image->headState();
      ImfTileAddr a(1.0, 0, 0, 64, 64, s.get(), uint8_t(s->pixelType().id()));
      IgcSmartPointer<ImfTile> t = s->findTile(a);
      ASSERT_TRUE(t);
      auto* io = dynamic_cast<ImfTile_AsyncIo*>(t.get());
      ASSERT_NE(io, nullptr);
      EXPECT_EQ(io->pendingRequest() != nullptr, c.async);
      EXPECT_EQ(s->failure(), nullptr);
    }
  }
  ImfFileTiff::setAsyncReadLimit(ImfFileTiff::kDefaultAsyncReadLimit);
}

TEST_F(ImfFileTiffPeer, LevelsNotStoredAreTheReductionOfTheFinerLevel) {
  sh("vips tiffsave '" + dir_.file("src.ppm") + "' '" + dir_.file("src.tif") + "'");
  sh("tiffcp -c lzw -r 16 '" + dir_.file("src.tif") + "' '" + dir_.file("strips.tif") + "'");
  sh("vips tiffsave '" + dir_.file("src.ppm") + "' '" + dir_.file("tiled.tif") + "' --tile --tile-width 64 --tile-height 64");
  for (const char* file : {"strips.tif", "tiled.tif"}) {
    SCOPED_TRACE(file);
    imftest::SchedulerScope workers(4);
    IgcSmartPointer<ImfImage> image = open(dir_.file(file));
    const Pnm full = reference(dir_.file(file), 0);
    EXPECT_EQ(maxDifference(readLevel(*image, 1.0), full), 0);
    const Pnm half = reduce(full);
    EXPECT_LE(maxDifference(readLevel(*image, 0.5), half), 1);
    EXPECT_LE(maxDifference(readLevel(*image, 0.25), reduce(half)), 1);
  }
}

// Eight clients read the same levels of one file anchor at once, stored ones
// and one made from the finer level: the tiles they share are each computed
// by one run at a time, and every client reads what libtiff decodes.
TEST_F(ImfFileTiffPeer, ClientsReadingOneFileAtOnceNeverComputeATileTwiceAtOnce) {
  sh("vips tiffsave '" + dir_.file("src.ppm") + "' '" + dir_.file("pyr.tif") +
     "' --tile --tile-width 64 --tile-height 64 --pyramid");
  const double scales[] = {1.0, 0.5, 0.25};
  std::vector<Pnm> want;
  for (int n = 0; n < 3; ++n) want.push_back(reference(dir_.file("pyr.tif"), n));
  want.push_back(reduce(want[2]));
  imftest::SchedulerScope workers(4);
  imftest::TileRunLog tileRuns;
  std::atomic<int> wrong{0}, failed{0};
  // Each round opens the file afresh: its tiles are all computed again.
  for (int round = 0; round < 8; ++round) {
    IgcSmartPointer<ImfImage> image = open(dir_.file("pyr.tif"));
    std::atomic<int> ready{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
      clients.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < 8) std::this_thread::yield();
        for (int n = 3; n >= 0; --n)
          if (maxDifference(readLevel(*image, n < 3 ? scales[n] : 0.125), want[n]) > (n < 3 ? 0 : 1)) ++wrong;
      });
    for (std::thread& t : clients) t.join();
    if (image->headState()->failure()) ++failed;
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(tileRuns.runs(), 8 * 8);
  EXPECT_EQ(tileRuns.overlaps(), 0) << "first computed twice at once: " << tileRuns.firstOverlap();
}

TEST_F(ImfFileTiffPeer, AFailedAsynchronousReadFailsTheTile) {
  const std::string path = dir_.file("cut.tif");
  sh("vips tiffsave '" + dir_.file("src.ppm") + "' '" + path + "' --tile --tile-width 64 --tile-height 64");
  imftest::SchedulerScope workers(4);
  IgcSmartPointer<ImfImage> image = open(path);
  // The directories are read; the tiles' bytes go away under the open file.
  ASSERT_EQ(::truncate(path.c_str(), 1024), 0);
  IgcSmartPointer<ImfImageState> s = image->headState();
  IgcSmartPointer<ImfRasSupplier> sup = s->supplierFor(IrsRasSpec(s->pixelType(), IgcRect(0, 0, 64, 64), 1.0));
  ASSERT_TRUE(sup);
  IgcWaiter w(sup.get());
  EXPECT_FALSE(w.wait(IgcPriRank::class3Half));
  EXPECT_TRUE(w.exception());
}

TEST_F(ImfFileTiffPeer, SmallTilesAreReadAsynchronouslyLargeOnesOnTheWorker) {
  // 128 x 128 x 3 = 49152 bytes: queued; 256 x 256 x 3 = 196608: on the worker.
  struct Case {
    int tile;
    bool async;
  } cases[] = {{128, true}, {256, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tile);
    const std::string path = dir_.file("t" + std::to_string(c.tile) + ".tif");
    sh("vips tiffsave '" + dir_.file("src.ppm") + "' '" + path + "' --tile --tile-width " + std::to_string(c.tile) +
       " --tile-height " + std::to_string(c.tile));
    imftest::SchedulerScope workers(4);
    IgcSmartPointer<ImfImage> image = open(path);
    EXPECT_EQ(maxDifference(readLevel(*image, 1.0), reference(path, 0)), 0);
    IgcSmartPointer<ImfImageState> s = image->headState();
    ImfTileAddr a(1.0, 0, 0, c.tile, c.tile, s.get(), uint8_t(s->pixelType().id()));
    IgcSmartPointer<ImfTile> t = s->findTile(a);
    ASSERT_TRUE(t);
    auto* io = dynamic_cast<ImfTile_AsyncIo*>(t.get());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->pendingRequest() != nullptr, c.async);
  }
}

TEST_F(ImfFileTiffPeer, AReceiverGivesBackOnlyTheReferenceItTook) {
  const std::string path = dir_.file("z.tif");
  sh("vips tiffsave '" + dir_.file("src.ppm") + "' '" + path + "' --tile --tile-width 64 --tile-height 64");
  imftest::SchedulerScope workers(0);
  IgcSmartPointer<ImfImage> image = open(path);
  IgcSmartPointer<ImfImageState> s = image->headState();
  ImfTileAddr a(1.0, 1, 1, 64, 64, s.get(), uint8_t(s->pixelType().id()));
  IgcSmartPointer<ImfTile> t = s->imp()->getTile(a);
  ASSERT_TRUE(t);
  auto* io = dynamic_cast<ImfTile_AsyncIo*>(t.get());
  ASSERT_NE(io, nullptr);
  // Without pixels, the last strong release makes the tile a zombie; only
  // the soft reference keeps its memory.
  IgcSoftPointer<ImfTile> soft(t.get());
  t.release();
  ASSERT_TRUE(io->isZombie());
  const int32_t refs = io->refs(), softRefs = io->softRefs();
  io->requestIssued(nullptr);  // no strong reference can be taken on a zombie
  EXPECT_EQ(io->refs(), refs);
  EXPECT_EQ(io->softRefs(), softRefs + 1);  // a soft one keeps its memory
  io->dispose(nullptr);
  EXPECT_EQ(io->refs(), refs);
  EXPECT_EQ(io->softRefs(), softRefs);
}

// A read whose tile nobody holds any more (here its receiver's reference is
// given back at once, as when it could take none) and that is cancelled
// while it waits in the file port still ends the tile's run: the work
// settles.
TEST_F(ImfFileTiffPeer, ACancelledReadOfAnUnheldTileEndsItsRun) {
  const std::string path = dir_.file("z.tif");
  sh("vips tiffsave '" + dir_.file("src.ppm") + "' '" + path + "' --tile --tile-width 64 --tile-height 64");
  imftest::SchedulerScope workers(1);
  IgcSmartPointer<ImfImage> image = open(path);
  IgcSmartPointer<ImfImageState> s = image->headState();
  ImfTileAddr a(1.0, 1, 1, 64, 64, s.get(), uint8_t(s->pixelType().id()));
  IgcSmartPointer<ImfTile> t = s->imp()->getTile(a);
  ASSERT_TRUE(t);
  auto* io = dynamic_cast<ImfTile_AsyncIo*>(t.get());
  ASSERT_NE(io, nullptr);
  // Without the receiver's reference nothing else keeps the tile's memory
  // while the I/O thread ends the request.
  keptTile() = t.get();
  Plat::holdCompletionPortExecutors(IgcIoNt_FilePort(), true);
  t->setIntrinsicRank(IgcPriRank::class3Half);
  t->postTryRun();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(io->pendingRequest() && io->pendingRequest()->state() == IgcIoRequestState::InFlight) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  const bool pending = io->pendingRequest() != nullptr;
  // The worker lets go of the tile when its run step ends.
  while (pending && io->refs() > 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  io->dispose(nullptr);
  t->dropIntrinsicRank();
  t.release();
  const bool dying = io->isDying();
  if (dying) io->cleanup();  // purged: the read is cancelled
  Plat::holdCompletionPortExecutors(IgcIoNt_FilePort(), false);
  ASSERT_TRUE(pending);
  ASSERT_TRUE(dying) << io->refs();
  EXPECT_TRUE(IgcWorkScheduler::instance().waitUntilSettled(3000));
  EXPECT_EQ(IgcWorkScheduler::runningNodes().load(), 0);
}
