// The parts of a save that need no peer: the batches the files hand the
// save, the room the disk check asks for, and an in-place save of a format
// that cannot be made again, which must leave the file as it was.

#include "ImfFile/ImfFileSave.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFf_Types.h"
#include "ImfCore/ImfTileAddrSet.h"
#include "ImfCore/Support/ImfTestChain.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfFileException.h"
#include "ImfFile/ImfFileLayer.h"
#include "ImfFile/ImfFileTiff.h"
#include "Irs/IrsBagItems.h"
#include "TestFiles.h"

using PictavoTest::readFile;
using PictavoTest::TempDir;

namespace {

// A file of one level, of a format and size of the test's choosing, at a
// path on disk; it has no codec and writes nothing.
class FakeFile : public ImfFile {
 public:
  FakeFile(const char* path, int format, IgcXY dim, bool half = false) : ImfFile(path), half_(half) {
    bag_ = IgcBag::create();
    bag_->put(new IgcBagItem_int(IgcKey_ImageFileFormat::id(), format));
    bag_->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), dim));
    bag_->put(new IgcBagItem_int(IgcKey_ImagePixelType::id(), Irs::RGB));
  }
  const IgcBag* props() const override { return bag_.get(); }
  IrsPixelType pixelType() const override { return IrsPixelType(Irs::RGB); }
  IgcRect rectAtScale(double s) const override {
    const IgcXY d = IgcBagValueOr<IgcXY>(bag_.get(), IgcKey_ImageDim::id(), IgcXY());
    return IgcRect(0, 0, int32_t(d.x * s), int32_t(d.y * s));
  }
  void checkSaveOntoExisting() const override {}
  void writeTile(ImfTile&) override {}
  bool hasLevel(double s) const override { return s == 1.0 || (half_ && s == 0.5); }

 private:
  IgcSmartPointer<IgcBag> bag_;
  bool half_;
};

IgcSmartPointer<ImfAnchor_File> anchorOver(ImfFile* f) {
  IgcSmartPointer<ImfAnchor_File> a(new ImfAnchor_File(f));
  a->freeze();
  return a;
}

// A to-do list of the rows given, each of n tiles at scale 1.
void fill(ImfTileAddrSet& todo, std::initializer_list<int> rows, int n) {
  for (int y : rows)
    for (int x = 0; x < n; ++x) todo.add(ImfTAS_HL_Key(ImfTileAddrSpatial(1.0, x, y, 64, 64)));
}

}  // namespace

TEST(ImfFileSave, TheBaseBatchIsOneRowOfOneLevelWhenNothingIsQueued) {
  IgcSmartPointer<FakeFile> f(new FakeFile("/tmp/none", 16, IgcXY(10, 10)));
  ImfTileAddrSet todo, batch;
  fill(todo, {0, 1}, 3);
  f->nextSaveBatch(batch, todo.list(), 1);
  EXPECT_EQ(batch.count(), 0);
  f->nextSaveBatch(batch, todo.list(), 0);
  EXPECT_EQ(batch.count(), 3);
  for (const ImfTAS_HL_Node& n : batch.list()) EXPECT_EQ(n.y, 0);
  // Two addresses that differ in y: exactly one.
  ImfTileAddrSet todo2, batch2;
  todo2.add(ImfTAS_HL_Key(ImfTileAddrSpatial(1.0, 0, 0, 64, 64)));
  todo2.add(ImfTAS_HL_Key(ImfTileAddrSpatial(1.0, 0, 1, 64, 64)));
  f->nextSaveBatch(batch2, todo2.list(), 0);
  EXPECT_EQ(batch2.count(), 1);
  EXPECT_EQ(todo2.count(), 1);
}

// The TIFF file keeps up to about three batches in flight: nothing while
// more than twice the last batch is queued, otherwise at least four
// addresses and the rest of the fourth one's row.
TEST(ImfFileSave, TheTiffBatchIsFourTilesAndTheRestOfTheRow) {
  ImfFileLayer::grab();
  {
    TempDir dir;
    IgcSmartPointer<IgcBag> bag = IgcBag::create();
    bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(64 * 6, 64 * 3)));
    bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
    bag->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), IgcXY(64, 64)));
    IgcSmartPointer<IgcFileRaw> raw =
        IgcFileRaw::open(IgcPathName(dir.file("t.tif").c_str()), IgcFileRaw::ModeTruncate);
    IgcSmartPointer<ImfFileTiff> f = ImfFileTiff::create(raw.get(), bag.get());
    ImfTileAddrSet todo;
    fill(todo, {0, 1, 2}, 6);
    struct Step {
      int busy, taken, lastAfter;
    } steps[] = {{0, 6, 6}, {13, 0, 6}, {12, 6, 6}, {9, 6, 6}};
    for (const Step& s : steps) {
      SCOPED_TRACE(s.busy);
      ImfTileAddrSet batch;
      f->nextSaveBatch(batch, todo.list(), s.busy);
      EXPECT_EQ(batch.count(), s.taken);
      EXPECT_EQ(f->lastBatchSize(), s.lastAfter);
    }
    EXPECT_EQ(todo.count(), 0);
    // A last batch of 4 (rows of 2): 9 queued is more than twice that, 8 is not.
    ImfTileAddrSet pairs;
    fill(pairs, {0, 1, 2, 3}, 2);
    ImfTileAddrSet b1, b2, b3;
    f->nextSaveBatch(b1, pairs.list(), 0);
    EXPECT_EQ(b1.count(), 4);
    f->nextSaveBatch(b2, pairs.list(), 9);
    EXPECT_EQ(b2.count(), 0);
    f->nextSaveBatch(b3, pairs.list(), 8);
    EXPECT_EQ(b3.count(), 4);
    f->close();
  }
  ImfFileLayer::release();
}

// The disk check's need: width x height x whole bytes per pixel, in KiB,
// times 1.3333 with a stored half level and 0.2 for a JPEG file; and a
// volume past 4 TiB free is not mistaken for a small one.
TEST(ImfFileSave, TheDiskCheckAsksForTheImagesBytesWithTheFormatsFactor) {
  ImfFileLayer::grab();
  const IgcXY dim(1000, 800);
  const double base = 3.0 * 1000 * 800 / 1024;
  struct Case {
    int format;
    bool half;
    double need;
  } cases[] = {{16, false, base}, {16, true, base * 1.3333}, {IgcFf_Types::kJpeg, false, base * 0.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format * 10 + c.half);
    IgcSmartPointer<FakeFile> f(new FakeFile("/tmp/none", c.format, dim, c.half));
    IgcSmartPointer<ImfAnchor_File> a = anchorOver(f.get());
    EXPECT_DOUBLE_EQ(a->saveNeedKB(*a), c.need);
  }
  // 4 TiB and 100 KiB free, and an image that needs 2344 KiB: room enough
  // (a 32-bit count of KiB would see 100).
  TempDir dir;
  const std::string path = dir.file("x.img");
  PictavoTest::writeFile(path, "original");
  ImfAnchor_File::setFreeSpaceHookForTest([](const char*) -> uint64_t { return (uint64_t(1) << 42) + 102400; });
  IgcSmartPointer<FakeFile> f(new FakeFile(path.c_str(), 16, dim));
  IgcSmartPointer<ImfImage> image = ImfImage::create(anchorOver(f.get()).get());
  std::string text;
  try {
    ImfFileSave(image.get(), IgcPriRank::class2Half, nullptr);
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    text = e->cause() ? e->cause()->description() : "";
  }
  EXPECT_NE(text, "Insufficient disk space for file");
  ImfAnchor_File::setFreeSpaceHookForTest(nullptr);
  image.release();
  IgcClearExceptionQueue();
  ImfFileLayer::release();
}

// The formats only save-as writes (PNG, PICT, PCX, Scitex CT) cannot be
// saved in place: the save fails with the creation's failure, and the file
// at the path, its name and its folder are as they were.
TEST(ImfFileSave, AnInPlaceSaveOfAFormatThatCannotBeMadeLeavesTheFile) {
  ImfFileLayer::grab();
  {
    imftest::SchedulerScope workers(0);
    TempDir dir;
    for (int format : {int(IgcFf_Types::kPng), 11, 8, 14}) {
      SCOPED_TRACE(format);
      const std::string path = dir.file("x" + std::to_string(format));
      PictavoTest::writeFile(path, "the original bytes");
      IgcSmartPointer<FakeFile> f(new FakeFile(path.c_str(), format, IgcXY(16, 16)));
      IgcSmartPointer<ImfImage> image = ImfImage::create(anchorOver(f.get()).get());
      IgcSmartPointer<ImfNode> head = image->head();
      std::string text;
      try {
        ImfFileSave(image.get(), IgcPriRank::class2Half, nullptr);
      } catch (IgcException* e) {
        IgcExceptionPtr hold(e);
        EXPECT_NE(dynamic_cast<ImfEx_SaveFailed*>(e), nullptr);
        text = e->cause() ? e->cause()->description() : "";
      }
      EXPECT_NE(text.find("is unsupported file format"), std::string::npos) << text;
      EXPECT_EQ(image->head().get(), head.get());
      EXPECT_EQ(std::string(f->path()), path);
      EXPECT_EQ(readFile(path), "the original bytes");
      int files = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++files;
        EXPECT_EQ(e.path().filename().string().find("-"), std::string::npos) << e.path();
      }
      EXPECT_EQ(files, 1);
      std::filesystem::remove(path);
    }
  }
  IgcClearExceptionQueue();
  ImfFileLayer::release();
}
