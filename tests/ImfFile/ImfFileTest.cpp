// The image file's base behaviour, the layer's errors and its counted start.

#include "ImfFile/ImfFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "IgcFf/IgcFf_Grab.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "ImfCore/ImfCore_Grab.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfFile/ImfFileException.h"
#include "ImfFile/ImfFileLayer.h"
#include "LayerGrabSupport.h"

namespace {

// The least a format class supplies.
class BareFile : public ImfFile {
 public:
  explicit BareFile(const char* path) : ImfFile(path) {}
  const IgcBag* props() const override { return nullptr; }
  IrsPixelType pixelType() const override { return IrsPixelType(Irs::RGB); }
  IgcRect rectAtScale(double) const override { return IgcRect(0, 0, 10, 10); }
  void checkSaveOntoExisting() const override {}
  void writeTile(ImfTile&) override {}
};

// The path is only a name here: several tests pass one where no file exists, and BareFile answers
// without touching the disk.
IgcSmartPointer<BareFile> bare(const char* path) {
  IgcSmartPointer<BareFile> f;
  f = IgcSmartPointer<BareFile>(new BareFile(path));
  return f;
}

}  // namespace

// Storage goes by the exact scale, not by the level it rounds to: 0.75 gives level 0 in levelOf,
// the same as 1.0, and still counts as not stored.
TEST(ImfFile, BaseStoresOnlyFullResolution) {
  auto f = bare("/tmp/x.img");
  struct Case {
    double scale;
    bool stored;
  } cases[] = {{1.0, true}, {0.5, false}, {2.0, false}, {0.75, false}, {0.0, false}, {-1.0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(f->hasLevel(c.scale), c.stored) << c.scale;
    EXPECT_EQ(f->savesLevel(c.scale), c.stored) << c.scale;
  }
  EXPECT_EQ(f->maxStoredScale(), 1.0);
  EXPECT_EQ(f->tileOrder().flags(), 13);
  EXPECT_EQ(f->levelCode(1.0), 0);
  EXPECT_FALSE(f->hasAlpha());
  EXPECT_EQ(f->dpi().x, 0.0);
  EXPECT_FALSE(f->rawFile());
  EXPECT_EQ(f->formatCode(), 0);
}

TEST(ImfFile, BaseTileSizeFollowsTheSettingAtEachCall) {
  auto f = bare("/tmp/x.img");
  const int32_t was = ImfTileSettings::tileDim();
  EXPECT_EQ(f->tileDim(1.0), IgcXY(was, was));
  // The file object exists before the setting changes, so getting 64 back shows that the size is
  // looked up per call and not kept from construction.
  ImfTileSettings::setTileDim(64);
  EXPECT_EQ(f->tileDim(0.5), IgcXY(64, 64));
  // The setting is static and outlives this test; left at 64, it would change the tile grid of
  // whatever runs next in the process.
  ImfTileSettings::setTileDim(was);
  EXPECT_EQ(f->tileDim(1.0), IgcXY(was, was));
}

// The directory does not exist, so a retarget that tried to move anything on disk would have
// nothing to move.
TEST(ImfFile, RetargetWithoutRawFileOnlyChangesThePath) {
  auto f = bare("/tmp/no-such-dir-imf/a.img");
  f->retarget("/tmp/no-such-dir-imf/b.img");
  EXPECT_STREQ(f->path(), "/tmp/no-such-dir-imf/b.img");
}

TEST(ImfFile, RenameWithoutRawFileMovesTheFileAndLeavesThePath) {
  const std::string a = testing::TempDir() + "imffile-rename-a", b = testing::TempDir() + "imffile-rename-b";
  // A file left by an earlier run would make the exists check below pass without any rename.
  std::remove(b.c_str());
  FILE* fp = std::fopen(a.c_str(), "wb");
  ASSERT_TRUE(fp);
  std::fputs("x", fp);
  std::fclose(fp);
  auto f = bare(a.c_str());
  f->renameTo(b.c_str());
  EXPECT_STREQ(f->path(), a.c_str());
  EXPECT_TRUE(std::filesystem::exists(b));
  // renameTo left the path at the old name, where no file remains, so the path must be set before
  // deleteFile can find the moved file.
  f->setPath(b.c_str());
  f->deleteFile();
  EXPECT_FALSE(std::filesystem::exists(b));
  // Deleting it again fails with the file layer's error.
  bool threw = false;
  // The error is thrown as a pointer, so only a handler for the pointer type catches it.
  try {
    f->deleteFile();
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    threw = true;
  }
  EXPECT_TRUE(threw);
}

// For example, log2 of 0.75 is about -0.42 and gives 0, while log2 of 0.7 is about -0.51 and gives
// -1; 1.5 gives about 0.58, hence 1.
TEST(ImfFile, LevelIsLog2RoundedHalfDown) {
  struct Case {
    double scale;
    int level;
  } cases[] = {{1.0, 0}, {0.5, -1}, {0.25, -2}, {0.75, 0}, {0.7, -1}, {1.5, 1}, {3.0, 2},
               {1.0 / 1024, -10}};
  for (const Case& c : cases) EXPECT_EQ(ImfFile::levelOf(c.scale), c.level) << c.scale;
}

// The tile area is passed as a double and printed without decimals, padded to five places: 12 gets
// three extra spaces, while 4097 x 4096 = 16781312 is wider and gets none.
TEST(ImfFileException, TextsAreKeptExactly) {
  struct Case {
    IgcException* e;
    const char* text;
  } cases[] = {
      {new ImfFileEx_Empty(IgcHere, "/d/a.tif"), "File /d/a.tif is empty"},
      {new ImfFileEx_NotSpecifiedFileType(IgcHere, "/d/a.png", "Tagged Image File Format (TIFF)"),
       "File /d/a.png is not of type: Tagged Image File Format (TIFF)"},
      {new ImfFileEx_UnsupportedFormat(IgcHere, "/d/a.xyz"), "File /d/a.xyz is unsupported file format"},
      {new ImfFileEx_TileDimTooLarge(IgcHere, "/d/a.tif", 4097.0 * 4096.0),
       "File /d/a.tif has too large of a tile area of 16781312 pixels"},
      {new ImfFileEx_TileDimTooLarge(IgcHere, "/d/a.tif", 12.0), "File /d/a.tif has too large of a tile area of    12 pixels"},
      {new ImfFileEx_InsufficientDisk(IgcHere), "Insufficient disk space for file"},
      {new ImfEx_SaveInProgress(IgcHere), "Cannot save: save already in progress"},
      {new ImfEx_SaveFailed(IgcHere, nullptr), "Save failed."},
      {new ImfEx_SaveAsFailed(IgcHere, nullptr, nullptr), "SaveAs failed."},
      {new ImfEx_SaveCancelled(IgcHere), "Save cancelled."},
      {new ImfFileEx_RenameWhileWritePending(IgcHere), "Attempted rename of file while write pending"},
  };
  for (const Case& c : cases) {
    IgcExceptionPtr hold(c.e);
    EXPECT_STREQ(c.e->description(), c.text);
    EXPECT_NE(dynamic_cast<ImfFileException*>(c.e), nullptr) << c.text;
  }
}

// The checks for false hold only if nothing else in the process has the layer grabbed at that
// moment.
TEST(ImfFileLayer, NestedGrabsStartOnceAndStopOnTheLastRelease) {
  ImfFileLayer::grab();
  ImfFileLayer::grab();
  ImfFileLayer::release();
  EXPECT_TRUE(ImfFileLayer::isGrabbed());
  EXPECT_TRUE(ImfCore_IsGrabbed());
  EXPECT_TRUE(IgcFf_IsGrabbed());
  ImfFileLayer::release();
  EXPECT_FALSE(ImfFileLayer::isGrabbed());
  EXPECT_FALSE(ImfCore_IsGrabbed());
  EXPECT_FALSE(IgcFf_IsGrabbed());
  ImfFileLayer::release();  // without a grab: nothing
  EXPECT_FALSE(ImfFileLayer::isGrabbed());
}

TEST(ImfFileLayer, LayersStartInOrderAndAFailedStartUndoesThem) {
  IgcSetLayerFaultHook(recordStep);
  ImfFileLayer::grab();
  // Taken before the release, so the list ends with the start.
  Steps steps = takeSteps();
  ImfFileLayer::release();
  std::vector<std::string> next;
  // Keeps the layer whose step directly follows one of ImfFile's own: ImfFile, Igc, Igc, ImfFile,
  // ImfCore would give Igc, ImfCore.
  for (size_t i = 0; i + 1 < steps.size(); ++i)
    if (steps[i].first == "ImfFile" && steps[i + 1].first != "ImfFile") next.push_back(steps[i + 1].first);
  // Math and I/O are started by the core before their own step comes.
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next.front(), "Igc");
  EXPECT_EQ(next.back(), "ImfCore");

  gFailLayer = "ImfFile";
  gFailStep = 7;  // the codec library
  // No release follows, because a grab that fails must leave nothing held, neither this layer nor
  // those started before it.
  EXPECT_TRUE(grabFails([] { ImfFileLayer::grab(); }));
  EXPECT_FALSE(ImfFileLayer::isGrabbed());
  EXPECT_FALSE(IgcFf_IsGrabbed());
  EXPECT_FALSE(ImfCore_IsGrabbed());
  // The failure setting and the hook are global; left in place, they would make a later grab in
  // this process fail too.
  gFailLayer.clear();
  IgcSetLayerFaultHook(nullptr);
  takeSteps();
}
