// The engine's frame through the exports: Init and DeInit counted, OpenImage
// and the information exports against what the peers wrote into TIFF files
// (made here by convert-im6.q16 and netpbm), CreateView and DeleteView with
// their refusals, and the size at a resolution.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcPagePool.h"
#include "Igc/IgcVirtualMemory.h"
#include "ImfCore/ImfCore_Grab.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfFile/ImfFileLayer.h"
#include "api/Pictavo.h"
#include "api/TwClientView.h"
#include "TestFiles.h"

using PictavoTest::runCommand;
using PictavoTest::TempDir;

namespace {

// The engine is held by one Init for the whole suite, and a test that drops this hold must take it
// again before it ends. TearDown only empties the exception queue; a test that needs it to be
// empty checks that itself.
class PictavoFramePeer : public testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
  static void TearDownTestSuite() { DeInit(); }
  void TearDown() override { IgcClearExceptionQueue(); }

  // Appends the quoted path to the command, so a command can end in ">" to send its output there,
  // or can change a file that already exists. The path is returned even when the command failed.
  std::string make(const std::string& name, const std::string& cmd) {
    const std::string path = dir_.file(name);
    std::string out;
    const std::string full = cmd + " '" + path + "'";
    EXPECT_EQ(runCommand(full, &out), 0) << full << "\n" << out;
    return path;
  }
  std::string im(const std::string& name, const std::string& args) {
    return make(name, "convert-im6.q16 " + args);
  }

  TempDir dir_;
};

}  // namespace

TEST_F(PictavoFramePeer, InitAndDeInitAreCounted) {
  // The suite holds one Init.
  Init();
  // The count goes from 2 back to 1, so the engine must still run.
  DeInit();
  EXPECT_TRUE(ImfCore_IsInitialised());
  EXPECT_TRUE(ImfFileLayer::isGrabbed());
  // Drops the suite's own hold: the count reaches 0 and the engine stops.
  DeInit();
  EXPECT_FALSE(ImfCore_IsInitialised());
  EXPECT_FALSE(ImfFileLayer::isGrabbed());
  DeInit();  // one too many does nothing
  // The count must have stayed at 0 and not gone to -1, or this Init would bring it only to 0 and
  // the engine would not start. It also restores the hold that TearDownTestSuite releases.
  Init();
  EXPECT_TRUE(ImfCore_IsInitialised());
  // The stop unmaps what it frees; afterwards freed blocks are kept again.
  EXPECT_TRUE(IgcPagePool::keepsFreedBlocks());
}

// The last DeInit gives back the page-pool memory the engine held for a
// view's tiles (no block of it left allocated, kept mapped or waiting to be
// unmapped), and the engine starts again after it.
TEST_F(PictavoFramePeer, TheLastDeInitGivesBackTheTilesAndInitStartsAgain) {
  const std::string image = im("big.tif", "-size 1600x1200 gradient:red-blue -depth 8 -type TrueColor");
  DeInit();  // the suite's hold: the engine stops
  ASSERT_FALSE(ImfCore_IsInitialised());
  // The baselines are taken while the engine is stopped, so that whatever the process holds for
  // other reasons is not counted against it.
  const int64_t before = IgcVirtualCommittedBytes();
  const int64_t blocks = IgcPagePool::counts().objects.load(), payload = IgcPagePool::counts().payload.load();
  // The second round shows that the engine can start again and that its next stop comes back to
  // the same baseline.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Init();
    TwClientView* view = nullptr;
    ASSERT_EQ(CreateView(image.c_str(), -1, &view), TW_OK);
    // The argument is a resolution, not a factor: 1 dpi is far below the image's own, so only a
    // small display is rendered.
    ApplyZoom(view, 1.0);
    int32_t w = 0, h = 0, bits = 0, size = 0;
    ASSERT_NE(GetImageData(&w, &h, &bits, &size, &view), nullptr);
    // Measured while the view is alive. It must exceed 1600 * 1200 * 3 = 5760000 bytes, the
    // full-size pixels, or the checks after DeInit would prove nothing about the tiles.
    const int64_t held = IgcVirtualCommittedBytes() - before;
    DeleteView(&view);
    DeInit();
    ASSERT_FALSE(ImfCore_IsInitialised());
    EXPECT_GT(held, int64_t{1600} * 1200 * 3);  // the tiles
    // Blocks still allocated are compared with the baseline, but the blocks kept for reuse or
    // gathered for unmapping must be down to zero.
    EXPECT_EQ(IgcPagePool::counts().objects.load(), blocks);
    EXPECT_EQ(IgcPagePool::counts().payload.load(), payload);
    EXPECT_EQ(IgcPagePool::process().keptCount(), 0);
    EXPECT_EQ(IgcPagePool::process().keptBytes(), 0u);
    EXPECT_EQ(IgcPagePool::process().gatheredCount(), 0);
  }
  Init();  // the suite's hold again
}

TEST_F(PictavoFramePeer, OpenImageReportsWhatTheFileHolds) {
  // The pixel class is 0 for RGB, 1 for CMYK and 2 for gray. A palette file counts as RGB with 8
  // bits a sample, even with only 16 colours, and is told apart by hasColorMap.
  struct Case {
    std::string name, args;
    int bits, pixelClass;
    bool alpha, colorMap;
  } cases[] = {
      {"rgb.tif", "-size 40x30 gradient:red-blue -depth 8 -type TrueColor", 8, 0, false, false},
      {"rgb16.tif", "-size 40x30 gradient:red-blue -depth 16 -type TrueColor", 16, 0, false, false},
      {"gray.tif", "-size 40x30 gradient: -depth 8 -type Grayscale", 8, 2, false, false},
      {"cmyk.tif", "-size 40x30 gradient:red-blue -depth 8 -colorspace CMYK", 8, 1, false, false},
      {"alpha.tif", "-size 40x30 gradient:red-none -depth 8 -type TrueColorAlpha", 8, 0, true, false},
      {"palette.tif", "-size 40x30 gradient:red-blue -colors 16 -type Palette", 8, 0, false, true},
      {"graya.tif", "-size 40x30 gradient:white-none -depth 8 -type GrayscaleAlpha", 8, 2, true, false},
  };
  for (const Case& c : cases) {
    const std::string path = im(c.name, c.args);
    TwImageInfo info;
    // Filling the structure first makes a field that OpenImage forgets to write fail its check,
    // and lets the padding check see whether those bytes were touched.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(OpenImage(path.c_str(), &info), TW_OK) << c.name;
    EXPECT_EQ(info.failed, 0) << c.name;
    EXPECT_EQ(info.bitsPerSample, c.bits) << c.name;
    EXPECT_EQ(info.pixelClass, c.pixelClass) << c.name;
    EXPECT_EQ(info.hasAlpha, c.alpha) << c.name;
    EXPECT_EQ(info.hasColorMap, c.colorMap) << c.name;
    EXPECT_EQ(info.transparentIndex, -1) << c.name;
    EXPECT_EQ(info.pathCount, 0) << c.name;
    EXPECT_EQ(info.hasClipPath, 0) << c.name;
    EXPECT_EQ(info.padding0[0], 0xAB) << "padding is not written";
    // Nothing stays open: the file can go at once.
    EXPECT_EQ(std::remove(path.c_str()), 0);
  }
}

// The TIFF codec decodes bilevel files into 8-bit gray.
TEST_F(PictavoFramePeer, BilevelFilesAreGray) {
  // The peer writes a Group 4 file with one bit a pixel, yet 8 bits and the gray class are
  // expected: the report describes the decoded pixels, not the stored ones.
  const std::string path = make("bw.tif", "pbmmake -gray 24 16 | pnmtotiff -g4 >");
  TwImageInfo info{};
  ASSERT_EQ(OpenImage(path.c_str(), &info), TW_OK);
  EXPECT_EQ(info.bitsPerSample, 8);
  EXPECT_EQ(info.pixelClass, 2);
}

TEST_F(PictavoFramePeer, MissingAndForeignFilesAreRefused) {
  // A run of one letter has no header of an image format, so the file exists but cannot be opened
  // as an image.
  PictavoTest::writeFile(dir_.file("junk.bin"), std::string(4096, 'q'));
  const std::string missing = dir_.file("missing.tif"), junk = dir_.file("junk.bin");
  TwImageInfo info{};
  EXPECT_EQ(OpenImage(missing.c_str(), &info), TW_FILE_MISSING);
  EXPECT_EQ(info.failed, 1);
  // Reset by hand, because the call before left it at 1 and the next check has to see this call
  // set it.
  info.failed = 0;
  EXPECT_EQ(OpenImage(junk.c_str(), &info), TW_OPEN_FAILED);
  EXPECT_EQ(info.failed, 1);
  // The information is optional and the status is returned without it. A null path counts as a
  // missing file.
  EXPECT_EQ(OpenImage(junk.c_str(), nullptr), TW_OPEN_FAILED);
  EXPECT_EQ(OpenImage(nullptr, &info), TW_FILE_MISSING);
  EXPECT_EQ(OpenImage(nullptr, nullptr), TW_FILE_MISSING);

  TwClientView* view = nullptr;
  EXPECT_EQ(CreateView(missing.c_str(), -1, &view), TW_FILE_MISSING);
  EXPECT_EQ(CreateView(junk.c_str(), -1, &view), TW_OPEN_FAILED);
  EXPECT_EQ(CreateView(nullptr, -1, &view), TW_FILE_MISSING);
  EXPECT_EQ(view, nullptr);
  const std::string good = im("good.tif", "-size 8x8 xc:red");
  // The file is good here, but without a place to put the view the call is refused.
  EXPECT_EQ(CreateView(good.c_str(), -1, nullptr), TW_OPEN_FAILED);
  // A failed CreateView made nothing that outlives it (the leak check of
  // the sanitizer build sees the rest).
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}

TEST_F(PictavoFramePeer, CreateViewOverAViewOpensNothing) {
  const std::string a = im("a.tif", "-size 20x10 xc:red"), b = im("b.tif", "-size 30x40 xc:blue");
  TwClientView* view = nullptr;
  ASSERT_EQ(CreateView(a.c_str(), -1, &view), TW_OK);
  TwClientView* const first = view;
  // A pointer that already holds a view is left as it is, though the status is TW_OK: the width
  // stays 20, not the 30 of the second file. A caller must pass a null pointer to have a file
  // opened.
  EXPECT_EQ(CreateView(b.c_str(), -1, &view), TW_OK);
  EXPECT_EQ(view, first);
  EXPECT_EQ(GetOriginalWidthHeight(view).width, 20);
  DeleteView(&view);
  EXPECT_EQ(view, nullptr);
  // DeleteView has set the pointer to null, so a second call finds nothing to delete.
  DeleteView(&view);
  DeleteView(nullptr);
}

TEST_F(PictavoFramePeer, ResolutionsAndZoomAtOpening) {
  const std::string path = im("r.tif", "-size 400x300 xc:gray -units PixelsPerInch -density 200x100");
  const std::string nodpi = im("n.tif", "-size 40x30 xc:gray -units Undefined -density 0x0");
  // 150 dpi across, 0 down.
  const std::string oneAxis = im("o.tif", "-size 40x30 xc:gray -units PixelsPerInch -density 150");
  // Tag 283 is the vertical resolution. The command changes the file just written in place, so it
  // has to come after the convert call.
  make("o.tif", "tiffset -s 283 0");
  // The zoom is r divided by the horizontal 200 dpi, taken up to the next of 1/8, 1/4, 1/2 and 1:
  // 60 / 200 = 0.3 gives 0.5 and 200 x 150. Display sides are rounded down, so 300 / 8 = 37.5
  // gives 37. An r of 0 or -5 gives an empty display, while -1 and NAN open at full size. A
  // resolution missing on one axis becomes 72 on that axis alone.
  struct Case {
    std::string file;
    double r;
    double dpiX, dpiY, zoom;
    int displayW, displayH;
  } cases[] = {
      {path, -1, 200, 100, 1, 400, 300},
      // 150 passes the vertical 100 dpi: the file's horizontal resolution.
      {path, 150, 200, 100, 1, 400, 300},
      {path, 60, 200, 100, 0.5, 200, 150},     // scale 0.3
      {path, 25, 200, 100, 0.125, 50, 37},     // 0.125 exactly
      {path, 20, 200, 100, 0.125, 50, 37},     // 0.1
      {path, 50, 200, 100, 0.25, 100, 75},     // 0.25 exactly
      {path, 0, 200, 100, 0, 0, 0},
      {path, -5, 200, 100, 0, 0, 0},
      {path, NAN, 200, 100, 1, 400, 300},
      {nodpi, -1, 72, 72, 1, 40, 30},
      {oneAxis, -1, 150, 72, 1, 40, 30},
  };
  for (const Case& c : cases) {
    TwClientView* view = nullptr;
    ASSERT_EQ(CreateView(c.file.c_str(), c.r, &view), TW_OK);
    // The record belongs to the view, so this reference must not be used after DeleteView.
    const TwImageRecord& rec = view->rec();
    EXPECT_EQ(GetDPI(view).x, c.dpiX) << c.r;
    EXPECT_EQ(GetDPI(view).y, c.dpiY) << c.r;
    EXPECT_EQ(rec.zoom, c.zoom) << c.r;
    EXPECT_EQ(rec.displayRect, IgcRect(0, 0, c.displayW, c.displayH)) << c.r;
    DeleteView(&view);
  }
}

TEST_F(PictavoFramePeer, SnapZoomLevelBoundsBelongBelow) {
  // A scale equal to a level stays on it and anything just above goes to the next: 0.125 stays,
  // 0.1250001 gives 0.25. Zero, negative values, values above 1 and NAN give 0, so callers that
  // want full size for those must decide it before they snap.
  struct Case {
    double s, zoom;
  } cases[] = {{0.0, 0}, {-1, 0}, {1e-9, 0.125}, {0.125, 0.125}, {0.1250001, 0.25}, {0.25, 0.25}, {0.3, 0.5},
               {0.5, 0.5},  {0.75, 1},  {1.0, 1},         {1.0000001, 0},   {NAN, 0},     {INFINITY, 0}};
  for (const Case& c : cases) EXPECT_EQ(TwImageRecord::snapZoomLevel(c.s), c.zoom) << c.s;
}

TEST_F(PictavoFramePeer, InformationExports) {
  const std::string path = im("i.tif", "-size 123x45 gradient:red-none -depth 8 -type TrueColorAlpha");
  TwClientView* view = nullptr;
  ASSERT_EQ(CreateView(path.c_str(), -1, &view), TW_OK);
  EXPECT_EQ(GetOriginalWidthHeight(view).width, 123);
  EXPECT_EQ(GetOriginalWidthHeight(view).height, 45);
  EXPECT_EQ(GetImageDepth(view), 8);
  EXPECT_EQ(GetPixelType(view), 0);
  EXPECT_EQ(ImageHasAlpha(view), 1);
  EXPECT_EQ(AlphaChannelCount(view), 1);
  EXPECT_EQ(ImageHasTransIndex(view), 0);
  // Set by hand because the file has no transparent colour. Index 0 is a valid entry and must
  // count as one; -1 is the value for none.
  view->rec().transparentIndex = 0;
  EXPECT_EQ(ImageHasTransIndex(view), 1);
  EXPECT_EQ(view->rec().tileDim, 123);
  // The dimension is kept twice, in the view's record and in a setting shared by the engine. At
  // 123 it is below the cap, so both agree.
  EXPECT_EQ(ImfTileSettings::tileDim(), 123);
  // A null view answers the neutral value.
  EXPECT_EQ(GetOriginalWidthHeight(nullptr).width, 0);
  EXPECT_EQ(GetDPI(nullptr).x, 0.0);
  EXPECT_EQ(GetImageDepth(nullptr), 0);
  EXPECT_EQ(ImageHasAlpha(nullptr), 0);
  EXPECT_EQ(GetBoundingRect(nullptr, 72).right, 0);
  DeleteView(&view);
}

TEST_F(PictavoFramePeer, LargeImagesTakeTheCappedTileDimension) {
  const std::string path = im("big.tif", "-size 3000x20 xc:white");
  TwClientView* view = nullptr;
  ASSERT_EQ(CreateView(path.c_str(), -1, &view), TW_OK);
  EXPECT_EQ(view->rec().tileDim, 3000);
  // Only the shared setting is held to 512; the view's record keeps the uncapped 3000.
  EXPECT_EQ(ImfTileSettings::tileDim(), 512);
  DeleteView(&view);
}
