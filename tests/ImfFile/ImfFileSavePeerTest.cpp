// Saving images: into a new TIFF (every level written, libtiff reads each
// back equal to the image), in place (the file at the path is replaced in
// one step; nothing is left beside it), with the progress and the end told
// to the receiver. The file at the user's path is the complete original or
// the complete new file whatever goes wrong: injected write failures at
// every point, a write size limit, a full file system and a process killed
// part-way; what a killed save leaves beside it goes at the next open.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcKeys.h"
#include "Igc/IgcSemaphore.h"
#include "IgcFf/IgcFfTiff.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcIo/IgcFileFailSimulator.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcWork/IgcWaiter.h"
#include "ImfCore/ImageStateImp__.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/Support/ImfTestChain.h"
#include "ImfCore/Support/ImfTestLeaf.h"
#include "ImfCore/Support/ImfTestOps.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfFileException.h"
#include "ImfFile/ImfFileLayer.h"
#include "ImfFile/ImfFileOpen.h"
#include "ImfFile/ImfFileSave.h"
#include "ImfFile/ImfFileTiff.h"
#include "ImfFile/ImfFile_SaveRoot.h"
#include "ImfFile/ImfMsg_Save.h"
#include "ImfFilePeerSupport.h"
#include "Irs/IrsBagItems.h"
#include "TestFiles.h"
#include "TestPnm.h"

extern char** environ;

using PictavoTest::Pnm;
using PictavoTest::readFile;
using PictavoTest::readPnm;
using PictavoTest::runCommand;
using PictavoTest::TempDir;
namespace fs = std::filesystem;

namespace {

// Records what a save tells its anchor's receivers.
class SaveWatch : public IgcReceiver {
 public:
  struct Progress {
    double total, step, written;
  };
  void receive(IgcMessage* m) override {
    bool ended = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (auto* p = dynamic_cast<ImfMsg_SaveProgress*>(m)) {
        progress.push_back({p->total(), p->step(), p->written()});
        if (done) progressAfterDone = true;
      } else if (auto* d = dynamic_cast<ImfMsg_SaveDone*>(m)) {
        ++done;
        doneAnchor = d->anchor();
        failure = d->exception();
        ended = true;
      }
    }
    if (ended) ended_.release();  // the last touch of this object
  }
  // Waits (a minute at most) for the end of the save into the anchor, then
  // detaches from it.
  bool wait(ImfAnchor_File& anchor) {
    const bool ok = ended_.wait(60000u);
    anchor.detach(this);
    return ok;
  }
  std::vector<Progress> progress;
  int done = 0;
  bool progressAfterDone = false;
  ImfAnchor_File* doneAnchor = nullptr;
  IgcExceptionPtr failure;

 private:
  std::mutex lock_;
  IgcSemaphore ended_{0};
};

// The text of an exception and of its causes, outermost first.
std::string chain(IgcException* e) {
  std::string s;
  for (; e; e = e->cause().get()) s += std::string(e->description() ? e->description() : "") + " | ";
  return s;
}

// The names in a folder.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The names of a folder with the suffix of a save's own names, once the
// previous files that go with their last user have gone (5 s at most).
std::vector<std::string> saveNames(const fs::path& dir) {
  std::vector<std::string> left;
  for (int i = 0; i < 500; ++i) {
    left.clear();
    for (const std::string& n : names(dir))
      if (n.find(".tif-") != std::string::npos) left.push_back(n);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return left;
}

IgcSmartPointer<ImfImage> openImage(const std::string& path) {
  IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
  IgcSmartPointer<ImfFile> f = ImfFileOpen(raw.get());
  return ImfFileOpenImage(f.get());
}

// Pushes an inversion of every sample, so that a saved file differs from
// its original.
void invert(ImfImage& image) {
  IgcSmartPointer<ImfNode> op(new ImfTestPointOp(255, 255));
  image.push(op.get(), 1);
}


// A deterministic pattern with detail at every scale.
void writePattern(const std::string& ppm, int w, int h) {
  std::vector<std::uint8_t> px(size_t(w) * h * 3);
  uint32_t seed = 777;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1103515245u + 12345u;
        px[(size_t(y) * w + x) * 3 + c] = uint8_t(((x * (c + 2) + y * (4 - c)) & 0xFF) ^ ((seed >> 25) & 0x0F));
      }
  PictavoTest::writePnm(ppm, px, w, h, 3);
}

Pnm inverted(Pnm p) {
  for (auto& b : p.bytes) b = uint8_t(255 - b);
  return p;
}

// A new TIFF at out for an image of the size and pixel type: tiles (or
// strips) of the size, a compression, levels down to 2^minLevel, no alpha.
IgcSmartPointer<ImfFile> newTiff(const std::string& out, IgcXY dim, IrsPixelType type, IgcXY tile,
                                 int compression = 1, int minLevel = 0) {
  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), dim));
  bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), type));
  bag->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), tile));
  bag->put(new IgcBagItem_int(IgcKey_TiffCompression::id(), compression));
  bag->put(new IgcBagItem_IgcPow2(IgcKey_TiffMinScale::id(), IgcPow2(minLevel)));
  bag->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), false));
  IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeTruncate);
  return IgcSmartPointer<ImfFile>(ImfFileTiff::create(raw.get(), bag.get()).get());
}

class ImfFileSavePeer : public testing::Test {
 protected:
  static void SetUpTestSuite() { ImfFileLayer::grab(); }
  static void TearDownTestSuite() { ImfFileLayer::release(); }
  void TearDown() override {
    IgcFileFailSimulator::reset();
    ImfAnchor_File::setFreeSpaceHookForTest(nullptr);
  }

  std::string sh(const std::string& cmd) {
    std::string out;
    EXPECT_EQ(runCommand(cmd, &out), 0) << cmd << "\n" << out;
    return out;
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // A tiled TIFF of the pattern (64 x 64 tiles), with reduced levels when
  // asked; options are more of vips' (a compression, say).
  std::string makeTiff(const std::string& name, int w, int h, bool pyramid, int tile = 64,
                       const std::string& options = "") {
    writePattern(file(name + ".ppm"), w, h);
    const std::string t = std::to_string(tile);
    sh("vips tiffsave '" + file(name + ".ppm") + "' '" + file(name) + "' --tile --tile-width " + t +
       " --tile-height " + t + (pyramid ? " --pyramid" : "") + " " + options);
    return file(name);
  }

  // The samples libtiff decodes from directory n of a file.
  Pnm reference(const std::string& tif, int n) {
    const std::string plain = file("ref" + std::to_string(n) + ".tif");
    const std::string ppm = file("ref" + std::to_string(n) + ".ppm");
    sh("tiffcp -c none '" + tif + "," + std::to_string(n) + "' '" + plain + "'");
    sh("(tifftopnm '" + plain + "' > '" + ppm + "' 2>/dev/null)");
    return readPnm(ppm);
  }

  TempDir dir_;
};

}  // namespace

TEST_F(ImfFileSavePeer, SaveAsWritesEveryLevelAndTellsProgressBeforeTheEnd) {
  const std::string src = makeTiff("src.tif", 320, 200, true);
  imftest::SchedulerScope workers(4);
  IgcSmartPointer<ImfImage> image = openImage(src);
  invert(*image);
  IgcSmartPointer<ImfImageState> head = image->headState();

  const std::string out = file("out.tif");
  IgcSmartPointer<ImfFile> target = newTiff(out, IgcXY(320, 200), head->pixelType(), IgcXY(64, 64), 1, -2);

  SaveWatch watch;
  IgcSmartPointer<ImfAnchor_File> anchor = ImfFileSaveAs(target.get(), image.get(), IgcPriRank::class2Half, &watch);
  ASSERT_TRUE(watch.wait(*anchor));
  EXPECT_EQ(image->head().get(), static_cast<ImfNode*>(anchor.get()));
  EXPECT_EQ(watch.done, 1);
  EXPECT_EQ(watch.doneAnchor, anchor.get());
  EXPECT_FALSE(watch.failure) << chain(watch.failure.get());
  EXPECT_FALSE(watch.progressAfterDone);
  // Full tile areas: 5 x 4 tiles at 1, 3 x 2 at 1/2, 2 x 1 at 1/4.
  const double total = (20 + 6 + 2) * 64.0 * 64.0;
  ASSERT_FALSE(watch.progress.empty());
  EXPECT_EQ(watch.progress.front().total, total);
  EXPECT_GT(watch.progress.front().written, 0.0);
  EXPECT_LT(watch.progress.front().written, total);  // told before the end
  EXPECT_EQ(watch.progress.back().written, total);
  double sum = 0;
  for (const auto& p : watch.progress) sum += p.step;
  EXPECT_EQ(sum, total);

  // The image reads its pixels back from the file it was saved into.
  EXPECT_EQ(imffiletest::maxDifference(imftest::readRect(image->headState().get(), IgcRect(0, 0, 320, 200), 1.0),
                                       inverted(readPnm(file("src.tif.ppm")))),
            0);
  anchor.release();
  target.release();
  image.release();
  const std::string info = sh("tiffinfo '" + out + "' 2>&1");
  size_t dirs = 0;
  for (size_t at = info.find("TIFF Directory"); at != std::string::npos; at = info.find("TIFF Directory", at + 1))
    ++dirs;
  EXPECT_EQ(dirs, 3u) << info;
  const Pnm full = inverted(readPnm(file("src.tif.ppm")));
  EXPECT_EQ(imffiletest::maxDifference(imftest::readRect(openImage(out)->headState().get(), IgcRect(0, 0, 320, 200), 1.0),
                                       full),
            0);
  EXPECT_EQ(reference(out, 0).bytes, full.bytes);
  const Pnm half = imffiletest::reduce(full);
  const Pnm quarter = imffiletest::reduce(half);
  const Pnm got1 = reference(out, 1), got2 = reference(out, 2);
  ASSERT_EQ(got1.bytes.size(), half.bytes.size());
  ASSERT_EQ(got2.bytes.size(), quarter.bytes.size());
  int worst = 0;
  for (size_t i = 0; i < half.bytes.size(); ++i) worst = std::max(worst, std::abs(got1.bytes[i] - half.bytes[i]));
  for (size_t i = 0; i < quarter.bytes.size(); ++i)
    worst = std::max(worst, std::abs(got2.bytes[i] - quarter.bytes[i]));
  EXPECT_LE(worst, 1);
}

// A save into another pixel type and another grid (gray strips 30 rows high
// over colour tiles of 64 x 64) reads the saved state's own tiles and
// converts each once, into the new file's strips: the state is left with
// no converted copy of a tile and no mosaic, and libtiff reads back the
// state's pixels converted to gray.
TEST_F(ImfFileSavePeer, ASaveIntoAnotherTypeAndGridLeavesTheSavedStateOnlyItsOwnTiles) {
  const std::string src = makeTiff("grid.tif", 320, 200, false);
  imftest::SchedulerScope workers(4);
  IgcSmartPointer<ImfImage> image = openImage(src);
  invert(*image);
  IgcSmartPointer<ImfImageState> head = image->headState();
  const IrsPixelType gray(Irs::BW);
  ASSERT_NE(head->pixelType().id(), gray.id());
  const std::string out = file("gray.tif");
  IgcSmartPointer<ImfFile> target = newTiff(out, IgcXY(320, 200), gray, IgcXY(320, 30));
  SaveWatch watch;
  IgcSmartPointer<ImfAnchor_File> anchor = ImfFileSaveAs(target.get(), image.get(), IgcPriRank::class2Half, &watch);
  ASSERT_TRUE(watch.wait(*anchor));
  ASSERT_FALSE(watch.failure) << chain(watch.failure.get());

  EXPECT_EQ(head->imp()->multiCount(), 0);
  const IgcXY cell = head->tileDim(1.0);
  ASSERT_GT(cell.x, 0);
  ASSERT_GT(cell.y, 0);
  for (int y = 0; y * cell.y < 200; ++y)
    for (int x = 0; x * cell.x < 320; ++x) {
      const ImfTileAddr own(1.0, x, y, cell.x, cell.y, head.get(), uint8_t(head->pixelType().id()));
      const ImfTileAddr copy(1.0, x, y, cell.x, cell.y, head.get(), uint8_t(gray.id()));
      EXPECT_TRUE(head->imp()->lookupTile(own, nullptr, ImfTileCache::Exact)) << x << "," << y;
      EXPECT_FALSE(head->imp()->lookupTile(copy, nullptr, ImfTileCache::Exact)) << x << "," << y;
    }

  IrsRas want = IrsCreateRas(IrsRasSpec(gray, IgcRect(0, 0, 320, 200), 1.0));
  want.convert(imftest::readRect(head.get(), IgcRect(0, 0, 320, 200), 1.0));
  anchor.release();
  target.release();
  image.release();
  sh("(tifftopnm '" + out + "' > '" + file("gray.pgm") + "' 2>/dev/null)");
  const Pnm got = readPnm(file("gray.pgm"));
  ASSERT_EQ(got.channels, 1);
  ASSERT_EQ(IgcXY(got.width, got.height), IgcXY(320, 200));
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(imftest::sampleAt(want, x, y, 0), got.bytes[size_t(y) * 320 + x]) << x << "," << y;
}

// While the save runs, a tile the file does not have yet comes from the
// state being saved, not from the half-written file.
TEST_F(ImfFileSavePeer, ATileNotYetWrittenComesFromTheStateBeingSaved) {
  const std::string path = makeTiff("w.tif", 320, 200, false);
  const Pnm want = inverted(readPnm(path + ".ppm"));
  imftest::SchedulerScope workers(0);  // the save moves only when stepped
  IgcSmartPointer<ImfImage> image = openImage(path);
  invert(*image);
  SaveWatch watch;
  IgcSmartPointer<ImfAnchor_File> anchor = ImfFileSave(image.get(), IgcPriRank::class2Half, &watch);
  // The last tile, read before the save wrote it.
  const IgcRect last(256, 192, 320, 200);
  IrsRas got = imftest::readRect(image->headState().get(), last, 1.0);
  IgcSmartPointer<ImfFile_SaveRoot> root = anchor->runningSave();
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->isWritten(ImfTileAddrSpatial(1.0, 4, 3, 64, 64)));
  IrsRas full = IrsCreateRas(IrsRasSpec(IrsPixelType(Irs::RGB), IgcRect(0, 0, 320, 200), 1.0));
  full.convert(imftest::readRect(image->headState().get(), IgcRect(0, 0, 320, 200), 1.0));
  EXPECT_EQ(imffiletest::maxDifference(full, want), 0);
  IrsRas part = IrsCreateRas(IrsRasSpec(IrsPixelType(Irs::RGB), last, 1.0));
  part.convert(got);
  for (int y = last.y0; y < last.y1; ++y)
    for (int x = last.x0; x < last.x1; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(imftest::sampleAt(part, x, y, c), want.bytes[(size_t(y) * 320 + x) * 3 + c]) << x << "," << y;
  IgcWorkStepLoop();
  ASSERT_TRUE(watch.wait(*anchor));
  EXPECT_FALSE(watch.failure) << chain(watch.failure.get());
}

// An image let go while its save runs: the save ends as cancelled, nothing
// it made is kept and the original stays.
TEST_F(ImfFileSavePeer, ASaveWhoseImageGoesEndsCancelled) {
  const std::string path = makeTiff("g.tif", 320, 200, true);
  const std::string original = readFile(path);
  {
    imftest::SchedulerScope workers(0);
    IgcSmartPointer<ImfImage> image = openImage(path);
    invert(*image);
    IgcSmartPointer<ImfAnchor_File> anchor = ImfFileSave(image.get(), IgcPriRank::class2Half, nullptr);
    IgcWorkStep();
    image.release();
    anchor.release();
    IgcWorkStepLoop();
  }
  EXPECT_EQ(readFile(path), original);
  for (const std::string& n : names(dir_.path())) EXPECT_EQ(n.find(".tif-"), std::string::npos) << n;
  IgcClearExceptionQueue();
  IgcClearWarningQueue();
}

TEST_F(ImfFileSavePeer, InPlaceSaveReplacesTheFileAndLeavesNothingBesideIt) {
  for (bool pyramid : {false, true}) {
    SCOPED_TRACE(pyramid);
    const std::string path = makeTiff(pyramid ? "pyr.tif" : "flat.tif", 300, 190, pyramid);
    const std::string original = readFile(path);
    {
      imftest::SchedulerScope workers(4);
      IgcSmartPointer<ImfImage> image = openImage(path);
      invert(*image);
      SaveWatch watch;
      IgcSmartPointer<ImfAnchor_File> anchor = ImfFileSave(image.get(), IgcPriRank::class2Half, &watch);
      // While the save runs the file at the path is still the original.
      EXPECT_EQ(readFile(path), original);
      ASSERT_TRUE(watch.wait(*anchor));
      EXPECT_FALSE(watch.failure) << chain(watch.failure.get());
      EXPECT_EQ(anchor->file()->path(), path);
      // The image reads its saved pixels back from the file now at the path.
      const Pnm want = inverted(readPnm(path + ".ppm"));
      // From the file, not from tiles the save left in memory: the renames
      // of the save are not taken for changes by someone else.
      image->headState()->imp()->purge();
      {
        IgcSmartPointer<ImfImageState> hs = image->headState();
        IgcSmartPointer<ImfRasSupplier> sup = hs->supplierFor(IrsRasSpec(hs->pixelType(), IgcRect(0, 0, 64, 64), 1.0));
        IgcWaiter w(sup.get());
        EXPECT_TRUE(w.wait(IgcPriRank::class3Half)) << chain(w.exception().get());
      }
      EXPECT_EQ(imffiletest::maxDifference(imftest::readRect(image->headState().get(), IgcRect(0, 0, 300, 190), 1.0),
                                           want),
                0);
      // A rename waits for no save now.
      EXPECT_NO_THROW(anchor->renameFile(file("renamed.tif").c_str()));
      anchor->renameFile(path.c_str());
    }
    EXPECT_EQ(reference(path, 0).bytes, inverted(readPnm(path + ".ppm")).bytes);
    if (pyramid) {
      EXPECT_EQ(reference(path, 1).width, 150);
    }
    for (const std::string& n : names(dir_.path()))
      EXPECT_EQ(n.find(".tif-"), std::string::npos) << n << " left beside the file";
  }
}

TEST_F(ImfFileSavePeer, SavesThatCannotStartChangeNothing) {
  const std::string path = makeTiff("a.tif", 200, 150, false);
  const std::string original = readFile(path);
  // No workers: a save started stays running until the test ends it.
  imftest::SchedulerScope workers(0);
  auto failureOf = [](auto&& f) -> std::string {
    try {
      f();
    } catch (IgcException* e) {
      IgcExceptionPtr hold(e);
      return chain(e);
    }
    return "";
  };
  // Not a file at the root.
  {
    IgcSmartPointer<ImfImage> solid = ImfImage::create(ImfTestLeaf::root(IgcXY(8, 8)).get());
    EXPECT_EQ(failureOf([&] { ImfFileSave(solid.get(), IgcPriRank::class2Half, nullptr); }),
              "Save failed. | Unsupported: Cannot save: not a file | ");
  }
  IgcSmartPointer<ImfImage> image = openImage(path);
  IgcSmartPointer<ImfNode> head = image->head();
  // Too little room: the need is width x height x bytes per pixel.
  ImfAnchor_File::setFreeSpaceHookForTest([](const char*) -> uint64_t { return 200 * 150 * 3 - 1024; });
  EXPECT_EQ(failureOf([&] { ImfFileSave(image.get(), IgcPriRank::class2Half, nullptr); }),
            "Save failed. | Insufficient disk space for file | ");
  ImfAnchor_File::setFreeSpaceHookForTest([](const char*) -> uint64_t { return 200 * 150 * 3 + 1024; });
  // A second save while the first runs; a rename meanwhile; a cancel.
  {
    IgcSmartPointer<ImfAnchor_File> first = ImfFileSave(image.get(), IgcPriRank::class2Half, nullptr);
    EXPECT_EQ(failureOf([&] { ImfFileSave(image.get(), IgcPriRank::class2Half, nullptr); }),
              "Save failed. | Cannot save: save already in progress | ");
    EXPECT_EQ(failureOf([&] { first->renameFile(file("b.tif").c_str()); }),
              "Attempted rename of file while write pending | ");
    first->cancelSave();
    first->cancelSave();  // no effect
    EXPECT_FALSE(first->runningSave());
    EXPECT_NE(first->failure(), nullptr);
    EXPECT_EQ(first->saveSemaphore().count(), 1);
    IgcWorkStepLoop();
  }
  IgcClearExceptionQueue();
  EXPECT_EQ(readFile(path), original);
  for (const std::string& n : names(dir_.path())) EXPECT_EQ(n.find(".tif-"), std::string::npos) << n;
}

// Two saves on two threads, one failing: each caller's wait ends with its
// own save, and each receiver hears only its own end.
TEST_F(ImfFileSavePeer, TwoSavesOnTwoThreadsEachGetTheirOwnEnd) {
  const std::string a = makeTiff("a.tif", 400, 300, true);
  const std::string b = makeTiff("b.tif", 200, 150, false);
  imftest::SchedulerScope workers(4);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    IgcSmartPointer<ImfImage> ia = openImage(a), ib = openImage(b);
    invert(*ia);
    invert(*ib);
    // b's state has failed: its save must end with a failure, a's with none.
    ib->headState()->setFailure(new IgcEx_LogicError(IgcNewWhere("test", 1), "broken"));
    SaveWatch wa, wb;
    IgcSmartPointer<ImfAnchor_File> anchors[2];
    bool waited[2] = {false, false};
    std::thread ta([&] {
      try {
        anchors[0] = ImfFileSave(ia.get(), IgcPriRank::class2Half, &wa);
        waited[0] = wa.wait(*anchors[0]);
      } catch (IgcException* e) {
        ADD_FAILURE() << chain(e);
        IgcExceptionPtr drop(e);
      }
    });
    std::thread tb([&] {
      try {
        anchors[1] = ImfFileSave(ib.get(), IgcPriRank::class2Half, &wb);
        waited[1] = wb.wait(*anchors[1]);
      } catch (IgcException* e) {
        ADD_FAILURE() << chain(e);
        IgcExceptionPtr drop(e);
      }
    });
    ta.join();
    tb.join();
    ASSERT_TRUE(waited[0] && waited[1]);
    EXPECT_EQ(wa.done, 1);
    EXPECT_EQ(wb.done, 1);
    EXPECT_EQ(wa.doneAnchor, anchors[0].get());
    EXPECT_EQ(wb.doneAnchor, anchors[1].get());
    EXPECT_FALSE(wa.failure) << chain(wa.failure.get());
    EXPECT_TRUE(wb.failure);
  }
  IgcClearExceptionQueue();
}

// ---- units encoded on the workers ----

namespace {

// A TIFF file whose save encodes and writes every tile on the save's own
// thread, under its lock: the serial writer the workers' units must equal.
// It writes each tile's samples as its worker made them (a tile of a JPEG
// level is then kept JPEG-encoded in memory).
class SerialTiff : public ImfFileTiff {
 public:
  using ImfFileTiff::ImfFileTiff;
  void prepareTile(ImfTile& tile) override {
    std::lock_guard<std::mutex> hold(lock_);
    made_[key(tile)] = tile.getRaster();
  }
  void writeTile(ImfTile& tile) override {
    IrsRas made;
    {
      std::lock_guard<std::mutex> hold(lock_);
      made = made_[key(tile)];
    }
    codec().writeRect(made.buffer() ? IrsRasConst(made) : tile.getRaster());
  }

 private:
  static std::tuple<double, int, int> key(ImfTile& tile) {
    return {tile.addr().scale, tile.addr().x, tile.addr().y};
  }
  std::mutex lock_;
  std::map<std::tuple<double, int, int>, IrsRas> made_;
};

struct UnitCase {
  const char* name;
  int compression;
  PixelTypeId type;
  bool tiled;
  IgcXY tile;
  bool alpha;
  bool palette;
};

// A TIFF file whose save prepares no tile: it writes each tile whole.
class UnpreparedTiff : public ImfFileTiff {
 public:
  using ImfFileTiff::ImfFileTiff;
  void prepareTile(ImfTile&) override {}
};

// A new TIFF at out for the case, of the size, with no reduced level.
template <class File = ImfFileTiff>
IgcSmartPointer<ImfFileTiff> newTiffFor(const std::string& out, const UnitCase& c, IgcXY dim) {
  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), dim));
  bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(c.type)));
  bag->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), c.tile));
  bag->put(new IgcBagItem_bool(IgcKey_TiffIsTiled::id(), c.tiled));
  bag->put(new IgcBagItem_int(IgcKey_TiffCompression::id(), c.compression));
  bag->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), c.alpha));
  if (c.palette) {
    IrsRas map = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 256, 1)));
    IrsBufWriteAccess<unsigned char> a;
    a.openWhole(map);
    for (int i = 0; i < 256; ++i)
      for (int k = 0; k < 3; ++k) a.ptr()[i * a.pixelInc() + k] = uint8_t(k == 0 ? i : k == 1 ? 255 - i : (i * 7) & 0xFF);
    a.end();
    bag->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), map));
  }
  IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeTruncate);
  return IgcSmartPointer<ImfFileTiff>(new File(raw.get(), bag.get(), true));
}

// Every strip's or tile's bytes as the file stores them, by directory and
// unit number (whatever their order in the file).
std::vector<std::vector<std::string>> storedUnits(const std::string& path) {
  IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
  IgcFfTiff codec;
  codec.open(raw.get(), nullptr);
  std::vector<std::vector<std::string>> out;
  IgcTiff* t = codec.tiff();
  for (int i = 0; i < t->directoryCount(); ++i) {
    IgcTiffDir* d = t->directory(i, 0);
    const bool tiled = d->isTiled();
    const int n = tiled ? d->tileCount() : d->stripCount();
    out.emplace_back();
    for (int u = 0; u < n; ++u) {
      const int64_t count = tiled ? d->tileByteCounts.uget(u) : d->stripByteCounts.uget(u);
      std::string bytes(size_t(count), '\0');
      if (tiled)
        d->readRawTileBytes(u, bytes.data(), count);
      else
        d->readRawStripBytes(u, bytes.data(), count);
      out.back().push_back(std::move(bytes));
    }
  }
  return out;
}

}  // namespace

// Saves into every compression, layout and sample form the writer has,
// once with the units encoded on the workers that make the tiles and once
// by the save's own thread: each strip and tile holds the same bytes in
// both files, libtiff decodes both alike, and every unit of a compressed
// file was written from the bytes its worker encoded.
TEST_F(ImfFileSavePeer, UnitsEncodedOnTheWorkersAreTheSerialWritersBytes) {
  const std::string src = makeTiff("u.tif", 200, 150, false);
  const UnitCase cases[] = {
      {"lzw rgb tiles", 5, Irs::RGB, true, {64, 64}, false, false},
      {"lzw rgb strips", 5, Irs::RGB, false, {200, 16}, false, false},
      {"deflate gray strips", 8, Irs::BW, false, {200, 24}, false, false},
      {"adobe deflate 16-bit tiles", 32946, Irs::RGB16, true, {32, 32}, false, false},
      {"packbits alpha tiles", 32773, Irs::RGB, true, {64, 64}, true, false},
      {"lzw alpha strips", 5, Irs::RGB, false, {200, 16}, true, false},
      {"packbits 1-bit strips", 32773, Irs::BW1, false, {200, 32}, false, false},
      {"deflate 1-bit tiles", 8, Irs::BW1, true, {64, 64}, false, false},
      {"lzw palette strips", 5, Irs::RGB, false, {200, 16}, false, true},
      {"jpeg rgb tiles", 7, Irs::RGB, true, {64, 64}, false, false},
      {"jpeg gray strips", 7, Irs::BW, false, {200, 32}, false, false},
      {"none rgb tiles", 1, Irs::RGB, true, {64, 64}, false, false},
      {"none 16-bit strips", 1, Irs::RGB16, false, {200, 16}, false, false},
  };
  imftest::SchedulerScope workers(4);
  int n = 0;
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string both[2] = {file("par" + std::to_string(n) + ".tif"), file("ser" + std::to_string(n) + ".tif")};
    ++n;
    int64_t prepared = -1;
    for (int serial = 0; serial < 2; ++serial) {
      SCOPED_TRACE(serial ? "serial" : "on the workers");
      IgcSmartPointer<ImfImage> image = openImage(src);
      IgcSmartPointer<ImfFileTiff> target = serial ? newTiffFor<SerialTiff>(both[1], c, IgcXY(200, 150))
                                                   : newTiffFor(both[0], c, IgcXY(200, 150));
      SaveWatch watch;
      IgcSmartPointer<ImfAnchor_File> anchor =
          ImfFileSaveAs(target.get(), image.get(), IgcPriRank::class2Half, &watch);
      ASSERT_TRUE(watch.wait(*anchor));
      ASSERT_FALSE(watch.failure) << chain(watch.failure.get());
      EXPECT_EQ(target->preparedCount(), 0);
      if (serial == 0) {
        prepared = target->preparedWrites();
      } else {
        EXPECT_EQ(target->preparedWrites(), 0);
      }
      anchor.release();
      target.release();
      image.release();
    }
    const auto parallel = storedUnits(both[0]), reference = storedUnits(both[1]);
    ASSERT_EQ(parallel.size(), 1u);
    ASSERT_EQ(reference.size(), 1u);
    ASSERT_EQ(parallel[0].size(), reference[0].size());
    const int64_t units = int64_t(reference[0].size());
    for (size_t u = 0; u < parallel[0].size(); ++u) {
      EXPECT_FALSE(reference[0][u].empty()) << "unit " << u;
      EXPECT_TRUE(parallel[0][u] == reference[0][u]) << "unit " << u << " differs";
    }
    EXPECT_EQ(prepared, c.compression == 1 ? 0 : units);
    const std::string decoded[2] = {sh("tifftopnm '" + both[0] + "' 2>/dev/null | md5sum"),
                                    sh("tifftopnm '" + both[1] + "' 2>/dev/null | md5sum")};
    EXPECT_EQ(decoded[0], decoded[1]);
  }
}

// A tile of a JPEG level is kept JPEG-encoded in memory once made: a save
// that writes it without having prepared it (a tile made before the save
// asked for it) writes its decoded samples, in strips and in tiles.
TEST_F(ImfFileSavePeer, AJpegLevelsTileKeptEncodedIsWrittenFromItsSamples) {
  const std::string src = makeTiff("j.tif", 200, 150, false);
  const Pnm want = readPnm(src + ".ppm");
  imftest::SchedulerScope workers(4);
  for (bool tiled : {true, false}) {
    SCOPED_TRACE(tiled ? "tiles" : "strips");
    const std::string out = file(tiled ? "jt.tif" : "js.tif");
    {
      const UnitCase c{"jpeg", 7, Irs::RGB, tiled, tiled ? IgcXY(64, 64) : IgcXY(200, 32), false, false};
      IgcSmartPointer<ImfFileTiff> target = newTiffFor<UnpreparedTiff>(out, c, IgcXY(200, 150));
      IgcSmartPointer<ImfImage> image = openImage(src);
      SaveWatch watch;
      IgcSmartPointer<ImfAnchor_File> anchor = ImfFileSaveAs(target.get(), image.get(), IgcPriRank::class2Half, &watch);
      ASSERT_TRUE(watch.wait(*anchor));
      ASSERT_FALSE(watch.failure) << chain(watch.failure.get());
      EXPECT_EQ(target->preparedWrites(), 0);
    }
    const Pnm got = reference(out, 0);
    ASSERT_EQ(got.bytes.size(), want.bytes.size());
    double sum = 0;
    for (size_t i = 0; i < got.bytes.size(); ++i) sum += std::abs(int(got.bytes[i]) - int(want.bytes[i]));
    EXPECT_LT(sum / double(got.bytes.size()), 12.0);
  }
}

// With asynchronous tile writes switched on, a save into LZW tiles and
// strips still ends, with every unit written from its worker's bytes.
TEST_F(ImfFileSavePeer, ASaveWithAsynchronousWritesEnds) {
  const std::string src = makeTiff("as.tif", 200, 150, false);
  imftest::SchedulerScope workers(4);
  ImfFile_SaveRoot::setAsyncWrites(true);
  for (bool tiled : {true, false}) {
    SCOPED_TRACE(tiled ? "tiles" : "strips");
    const UnitCase c{"lzw", 5, Irs::RGB, tiled, tiled ? IgcXY(64, 64) : IgcXY(200, 16), false, false};
    const std::string out = file(tiled ? "ast.tif" : "ass.tif");
    {
      IgcSmartPointer<ImfFileTiff> target = newTiffFor(out, c, IgcXY(200, 150));
      IgcSmartPointer<ImfImage> image = openImage(src);
      SaveWatch watch;
      IgcSmartPointer<ImfAnchor_File> anchor = ImfFileSaveAs(target.get(), image.get(), IgcPriRank::class2Half, &watch);
      const bool ended = watch.wait(*anchor);
      EXPECT_TRUE(ended);
      if (!ended) break;
      EXPECT_FALSE(watch.failure) << chain(watch.failure.get());
      EXPECT_GT(target->preparedWrites(), 0);
    }
    EXPECT_EQ(reference(out, 0).bytes, readPnm(src + ".ppm").bytes);
  }
  ImfFile_SaveRoot::setAsyncWrites(false);
}

// Three saves at once, each into an LZW file of its own, while other threads
// read the images being saved: every file holds its image, and no unit is
// left kept once its save has ended.
TEST_F(ImfFileSavePeer, SavesAtOnceWithReadersEachWriteTheirOwnUnits) {
  const std::string a = makeTiff("ca.tif", 320, 200, false), b = makeTiff("cb.tif", 256, 256, true),
                    c = makeTiff("cc.tif", 200, 150, false);
  const UnitCase tiles{"lzw tiles", 5, Irs::RGB, true, {64, 64}, false, false};
  const UnitCase strips{"lzw strips", 5, Irs::RGB, false, {200, 16}, false, false};
  imftest::SchedulerScope workers(4);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string sources[3] = {a, b, c};
    const IgcXY dims[3] = {{320, 200}, {256, 256}, {200, 150}};
    const UnitCase* kinds[3] = {&tiles, &tiles, &strips};
    IgcSmartPointer<ImfImage> images[3];
    IgcSmartPointer<ImfFileTiff> targets[3];
    IgcSmartPointer<ImfAnchor_File> anchors[3];
    SaveWatch watches[3];
    std::string outs[3];
    for (int i = 0; i < 3; ++i) {
      images[i] = openImage(sources[i]);
      invert(*images[i]);
      outs[i] = file("c" + std::to_string(round) + std::to_string(i) + ".tif");
      targets[i] = newTiffFor(outs[i], *kinds[i], dims[i]);
    }
    std::vector<std::thread> threads;
    std::atomic<bool> saving{true};
    for (int i = 0; i < 3; ++i)
      threads.emplace_back([&, i] {
        anchors[i] = ImfFileSaveAs(targets[i].get(), images[i].get(), IgcPriRank::class2Half, &watches[i]);
      });
    for (auto& t : threads) t.join();
    threads.clear();
    for (int i = 0; i < 3; ++i)
      threads.emplace_back([&, i] {
        const IgcRect whole(0, 0, dims[i].x, dims[i].y);
        while (saving.load()) {
          IrsRas got = imftest::readRect(images[i]->headState().get(), whole, 1.0);
          EXPECT_EQ(imffiletest::maxDifference(got, inverted(readPnm(sources[i] + ".ppm"))), 0);
        }
      });
    bool waited = true;
    for (int i = 0; i < 3; ++i) waited = watches[i].wait(*anchors[i]) && waited;
    saving.store(false);
    for (auto& t : threads) t.join();
    ASSERT_TRUE(waited);
    // A tile a reader made before the save asked for it is encoded when it
    // is written: some saves may write none from a worker's bytes.
    int prepared = 0;
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(watches[i].failure) << chain(watches[i].failure.get());
      prepared += targets[i]->preparedWrites();
      EXPECT_EQ(targets[i]->preparedCount(), 0);
    }
    EXPECT_GT(prepared, 0);
    for (int i = 0; i < 3; ++i) {
      anchors[i].release();
      targets[i].release();
      images[i].release();
      EXPECT_EQ(reference(outs[i], 0).bytes, inverted(readPnm(sources[i] + ".ppm")).bytes) << i;
    }
  }
}

// A save in place of the file at `path`, after an edit, with writes failing
// past `limit` bytes (-1: none fail): how it ended, the bytes it wrote, and
// how many units it wrote from a worker's encoded bytes (-1 when it did not
// start or the file is not TIFF).
struct LimitedSave {
  IgcExceptionPtr failure;
  bool failedAtStart = false;
  int64_t bytes = 0;
  int prepared = -1;
};

LimitedSave saveWithWriteLimit(const IgcSmartPointer<ImfImage>& image, int64_t limit) {
  LimitedSave out;
  IgcFileFailSimulator::reset();
  IgcFileFailSimulator::setLimit(true, limit >= 0 ? limit : IgcFileFailSimulator::kDefaultByteLimit);
  SaveWatch watch;
  IgcSmartPointer<ImfAnchor_File> anchor;
  try {
    anchor = ImfFileSave(image.get(), IgcPriRank::class2Half, &watch);
    EXPECT_TRUE(watch.wait(*anchor));
  } catch (IgcException* e) {
    watch.failure = e;
    out.failedAtStart = true;
  }
  out.bytes = IgcFileFailSimulator::bytesWritten();
  IgcFileFailSimulator::reset();
  if (anchor)
    if (auto* made = dynamic_cast<ImfFileTiff*>(anchor->file().get())) out.prepared = made->preparedWrites();
  out.failure = watch.failure;
  return out;
}

// A write failure injected into a save into LZW, whose units its workers
// encode ahead of the writes: the save fails, the original stays byte for
// byte and nothing is left beside it.
TEST_F(ImfFileSavePeer, AWriteFailureOfACompressedSaveLeavesTheOriginal) {
  const std::string original = readFile(makeTiff("z.tif", 256, 192, false, 64, "--compression lzw"));
  imftest::SchedulerScope workers(3);
  int64_t needed = 0;
  for (int step = 6; step >= 0; --step) {
    SCOPED_TRACE(step);
    // First a save that succeeds, then failures at fractions of its bytes,
    // each into a copy of the original of its own.
    const int64_t limit = step == 6 ? -1 : needed * step / 6;
    const std::string path = file("z" + std::to_string(step) + ".tif");
    PictavoTest::writeFile(path, original);
    IgcSmartPointer<ImfImage> image = openImage(path);
    invert(*image);
    LimitedSave save = saveWithWriteLimit(image, limit);
    image.release();
    if (limit < 0) {
      ASSERT_FALSE(save.failure) << chain(save.failure.get());
      EXPECT_GT(save.prepared, 0);
      EXPECT_NE(readFile(path), original);
      needed = save.bytes;
    } else {
      ASSERT_TRUE(save.failure) << "a failed save reported as success";
      EXPECT_EQ(readFile(path), original);
    }
    EXPECT_EQ(saveNames(dir_.path()), std::vector<std::string>{});
  }
  EXPECT_GT(needed, 0);
  IgcClearExceptionQueue();
  IgcClearWarningQueue();
}

// A write failure injected after each number of bytes of the save: the
// save ends with the failure (never as a success), the file at the path is
// the original byte for byte and nothing is left beside it; past the last
// write the save succeeds and the path holds the new file.
TEST_F(ImfFileSavePeer, AWriteFailureAtAnyPointLeavesTheOriginal) {
  const std::string path = makeTiff("f.tif", 256, 192, true);
  const std::string original = readFile(path);
  imftest::SchedulerScope workers(3);
  int64_t needed = 0;
  for (int64_t limit : {int64_t(0), int64_t(1), int64_t(9000), int64_t(60000), int64_t(150000), int64_t(-1)}) {
    SCOPED_TRACE(limit);
    ASSERT_EQ(readFile(path), original);
    IgcSmartPointer<ImfImage> image = openImage(path);
    invert(*image);
    LimitedSave save = saveWithWriteLimit(image, limit);
    // Failed before it started (writing the new file's header): the same
    // outcome, told at once, and the image keeps its pixels.
    if (save.failedAtStart) {
      EXPECT_EQ(image->headState()->failure(), nullptr);
    }
    image.release();
    if (limit < 0) {
      EXPECT_FALSE(save.failure) << chain(save.failure.get());
      EXPECT_NE(readFile(path), original);
      needed = save.bytes;
    } else {
      ASSERT_TRUE(save.failure) << "a failed save reported as success";
      EXPECT_EQ(readFile(path), original);
    }
    EXPECT_EQ(saveNames(dir_.path()), std::vector<std::string>{});
  }
  EXPECT_GT(needed, 150000);  // every limit above fell inside the save
  IgcClearExceptionQueue();
}

// ---- saves in a child process ----

namespace {

// What the child reports, and its exit status (-signal when killed).
struct ChildRun {
  int status = 0;
  std::string out;
  double seconds = 0;
};

std::string selfExe() { return fs::read_symlink("/proc/self/exe").string(); }

// Runs argv (the first entry the program) with the extra environment,
// killing it with SIGKILL after killAfterMs when that is not negative.
ChildRun spawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& outFile, int killAfterMs = -1) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.push_back(*e);
  for (const std::string& e : env) envStrings.push_back(e);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  ChildRun run;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << args[0];
  if (rc != 0) return run;
  if (killAfterMs >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  run.out = readFile(outFile);
  return run;
}

std::vector<std::string> childArgs() {
  return {selfExe(), "--gtest_also_run_disabled_tests", "--gtest_filter=ImfFileSaveChild.DISABLED_SaveInPlace"};
}

}  // namespace

// The child's side: an in-place save of the inverted image of
// $PICTAVO_SAVE_PATH. $PICTAVO_SAVE_FSIZE sets a file size limit (SIGXFSZ
// ignored, so a write past it fails); $PICTAVO_SAVE_ROOMY makes the disk
// check see room enough; with $PICTAVO_SAVE_ORIGINAL the child then checks
// that the path still holds that file and that nothing is left in the folder
// once the image is opened again.
TEST(ImfFileSaveChild, DISABLED_SaveInPlace) {
  const char* path = std::getenv("PICTAVO_SAVE_PATH");
  ASSERT_NE(path, nullptr);
  if (const char* limit = std::getenv("PICTAVO_SAVE_FSIZE")) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit r{rlim_t(std::atoll(limit)), rlim_t(std::atoll(limit))};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &r), 0);
  }
  if (std::getenv("PICTAVO_SAVE_ROOMY"))
    ImfAnchor_File::setFreeSpaceHookForTest([](const char*) -> uint64_t { return uint64_t(1) << 40; });
  ImfFileLayer::grab();
  {
    imftest::SchedulerScope workers(4);
    IgcSmartPointer<ImfImage> image = openImage(path);
    invert(*image);
    SaveWatch watch;
    try {
      IgcSmartPointer<ImfAnchor_File> anchor = ImfFileSave(image.get(), IgcPriRank::class2Half, &watch);
      ASSERT_TRUE(watch.wait(*anchor));
      std::printf("%s\n", watch.failure ? ("failed: " + chain(watch.failure.get())).c_str() : "saved");
    } catch (IgcException* e) {
      IgcExceptionPtr hold(e);
      std::printf("failed at start: %s\n", chain(e).c_str());
    }
  }
  if (const char* original = std::getenv("PICTAVO_SAVE_ORIGINAL")) {
    std::printf("%s\n", readFile(path) == readFile(original) ? "original kept" : "original lost");
    { IgcSmartPointer<ImfImage> again = openImage(path); }
    for (const std::string& n : names(fs::path(path).parent_path())) std::printf("name %s\n", n.c_str());
  }
  IgcClearExceptionQueue();
  ImfFileLayer::release();
}

// Killed at random points of a save, the child leaves the complete original
// or the complete new file at the path; what it left beside it goes when
// the file is next opened.
TEST_F(ImfFileSavePeer, AKilledSaveLeavesTheOriginalOrTheNewFile) {
  const std::string src = makeTiff("big.tif", 1400, 1100, true, 128);
  const std::string original = readFile(src);
  const Pnm want = inverted(readPnm(src + ".ppm"));
  // A save run to its end, timed.
  fs::create_directory(file("whole"));
  const std::string whole = file("whole/x.tif");
  fs::copy_file(src, whole);
  const ChildRun full = spawnChild(childArgs(), {"PICTAVO_SAVE_PATH=" + whole}, file("whole.out"));
  ASSERT_EQ(full.status, 0) << full.out;
  ASSERT_NE(full.out.find("saved"), std::string::npos) << full.out;
  EXPECT_EQ(reference(whole, 0).bytes, want.bytes);

  std::mt19937 rng(20261228);
  int originals = 0, news = 0;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const std::string dir = file("k" + std::to_string(i));
    fs::create_directory(dir);
    const std::string path = dir + "/x.tif";
    fs::copy_file(src, path);
    const int at = int(std::uniform_real_distribution<double>(0.3, 1.0)(rng) * full.seconds * 1000.0);
    const ChildRun run = spawnChild(childArgs(), {"PICTAVO_SAVE_PATH=" + path}, dir + ".out", at);
    const bool kept = readFile(path) == original;
    if (kept) {
      ++originals;
    } else {
      EXPECT_EQ(reference(path, 0).bytes, want.bytes) << "neither the original nor the new file, killed at " << at;
      ++news;
    }
    {
      imftest::SchedulerScope workers(1);
      IgcSmartPointer<ImfImage> again = openImage(path);
    }
    EXPECT_EQ(names(dir), std::vector<std::string>{"x.tif"})
        << "killed at " << at << " ms, original " << kept << ": " << run.out;
  }
  std::printf("killed saves: %d left the original, %d the new file\n", originals, news);
}

// A size limit on written files (RLIMIT_FSIZE) and a full file system (a
// small tmpfs in a mount namespace of the child's own): the save fails and
// the original stays.
TEST_F(ImfFileSavePeer, AFullDiskOrASizeLimitLeavesTheOriginal) {
  const std::string src = makeTiff("d.tif", 640, 480, true);
  const std::string size = std::to_string(fs::file_size(src));
  {
    fs::create_directory(file("lim"));
    const std::string path = file("lim/x.tif");
    fs::copy_file(src, path);
    const ChildRun run = spawnChild(childArgs(),
                                    {"PICTAVO_SAVE_PATH=" + path, "PICTAVO_SAVE_FSIZE=" + std::to_string(400000),
                                     "PICTAVO_SAVE_ORIGINAL=" + src},
                                    file("lim.out"));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("failed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("original kept"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("name x.tif\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("name x.tif-"), std::string::npos) << run.out;
  }
  {
    // Room for the original and a third of the new file.
    const std::string mnt = file("tmpfs");
    fs::create_directory(mnt);
    const std::string kb = std::to_string(fs::file_size(src) * 4 / 3 / 1024);
    std::string cmd = "mount -t tmpfs -o size=" + kb + "k none '" + mnt + "' && cp '" + src + "' '" + mnt +
                      "/x.tif' && exec";
    for (const std::string& a : childArgs()) cmd += " '" + a + "'";
    const ChildRun run = spawnChild({"unshare", "-rm", "sh", "-c", cmd},
                                    {"PICTAVO_SAVE_PATH=" + mnt + "/x.tif", "PICTAVO_SAVE_ROOMY=1",
                                     "PICTAVO_SAVE_ORIGINAL=" + src},
                                    file("full.out"));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("failed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("original kept"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("name x.tif\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("name x.tif-"), std::string::npos) << run.out;
  }
}

// A file a save wrote is read back by the anchor over it, whatever its
// compression and layout: a save of that image again writes its pixels.
TEST_F(ImfFileSavePeer, TheFileASaveWroteIsReadBack) {
  const std::string src = makeTiff("r.tif", 300, 200, false);
  const Pnm want = inverted(readPnm(src + ".ppm"));
  struct Case {
    int compression;
    IgcXY tile;
  } cases[] = {{1, IgcXY(64, 64)}, {5, IgcXY(64, 64)}, {1, IgcXY(300, 16)}, {5, IgcXY(300, 16)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.compression) + " " + std::to_string(c.tile.x));
    imftest::SchedulerScope workers(2);
    IgcSmartPointer<ImfImage> image = openImage(src);
    invert(*image);
    const std::string out = file("rb" + std::to_string(c.compression) + "_" + std::to_string(c.tile.x) + ".tif");
    IgcSmartPointer<ImfFile> target =
        newTiff(out, IgcXY(300, 200), image->headState()->pixelType(), c.tile, c.compression);
    SaveWatch watch;
    IgcSmartPointer<ImfAnchor_File> anchor = ImfFileSaveAs(target.get(), image.get(), IgcPriRank::class2Half, &watch);
    ASSERT_TRUE(watch.wait(*anchor));
    ASSERT_FALSE(watch.failure) << chain(watch.failure.get());
    // Not from the tiles the save made: from the file.
    IgcSmartPointer<ImfImageState> s = image->headState();
    s->imp()->purge();
    EXPECT_EQ(imffiletest::maxDifference(imftest::readRect(s.get(), IgcRect(0, 0, 300, 200), 1.0), want), 0);
  }
}
