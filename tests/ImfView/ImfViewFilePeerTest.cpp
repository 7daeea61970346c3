// A view over images opened from TIFF files that peers write: a libvips
// pyramid, whose tiles come through the asynchronous reads, renders every
// stored level exactly as libtiff decodes it; a stripped file without
// reduced levels renders a half within 1 of the 2:1 mean of its full
// resolution.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "IgcIo/IgcFileRaw.h"
#include "ImfFile/ImfFileLayer.h"
#include "ImfFile/ImfFileOpen.h"
#include "ImfView/Support/ImfTestView.h"
#include "TestFiles.h"
#include "TestPnm.h"

namespace {

// A calculated pattern is written as PPM, turned into a TIFF by the vips command, opened as an
// image and shown in a view, whose pixels are compared with what the libtiff tools decode from the
// same file. The 320 x 200 size halves evenly to 160 x 100 and 80 x 50, so the levels at 0.5 and
// 0.25 have no rounded edges. SetUp has to write src.ppm before a test converts it, and the file
// layer is held for the whole suite.
constexpr int kW = 320, kH = 200;

class ImfViewFilePeerTest : public ImfViewFixture {
 protected:
  static void SetUpTestSuite() { ImfFileLayer::grab(); }
  static void TearDownTestSuite() { ImfFileLayer::release(); }

  void SetUp() override {
    ImfViewFixture::SetUp();
    std::vector<std::uint8_t> px(size_t(kW) * kH * 3);
    // The channels rise at different rates and the x * y term bends the ramps, so swapped channels
    // or misplaced tiles show up. At (10,7) the first channel is 20 + 35 + 10 = 65 and the third
    // is 40 + 21 + 10 = 71.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) px[(size_t(y) * kW + x) * 3 + c] = uint8_t((x * (c + 2) + y * (5 - c) + x * y / 7) & 0xFF);
    PictavoTest::writePnm(dir_.file("src.ppm"), px, kW, kH, 3);
  }
  void sh(const std::string& cmd) {
    std::string out;
    ASSERT_EQ(PictavoTest::runCommand(cmd, &out), 0) << cmd << "\n" << out;
  }
  // What libtiff decodes from directory n, as 8-bit RGB pixels.
  ImfTestPixels reference(const std::string& tif, int n) {
    // Each call gets its own file names, as one test asks for several references.
    const std::string k = std::to_string(++made_);
    const std::string plain = dir_.file("plain" + k + ".tif"), ppm = dir_.file("plain" + k + ".ppm");
    // tiffcp takes directory n, counted from 0, and writes it uncompressed, so libtiff has done
    // the decoding by the time the PPM is made.
    sh("tiffcp -c none '" + tif + "," + std::to_string(n) + "' '" + plain + "'");
    sh("(tifftopnm '" + plain + "' > '" + ppm + "' 2>/dev/null)");
    PictavoTest::Pnm p = PictavoTest::readPnm(ppm);
    EXPECT_TRUE(p.ok() && p.channels == 3);
    return ImfTestPixels{IgcRect(0, 0, p.width, p.height), 3, p.bytes};
  }
  static IgcSmartPointer<ImfImage> open(const std::string& path) {
    IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    IgcSmartPointer<ImfFile> f = ImfFileOpen(raw.get());
    return ImfFileOpenImage(f.get());
  }
  PictavoTest::TempDir dir_;
  int made_ = 0;
};

TEST_F(ImfViewFilePeerTest, APyramidRendersEveryStoredLevelAsLibtiffDecodesIt) {
  const std::string tif = dir_.file("pyr.tif");
  sh("vips tiffsave '" + dir_.file("src.ppm") + "' '" + tif + "' --tile --tile-width 64 --tile-height 64 --pyramid");
  IgcSmartPointer<ImfImage> image = open(tif);
  ImfTestView view;
  const double scales[] = {1.0, 0.5, 0.25, 1.0};
  const int levels[] = {0, 1, 2, 0};
  for (int i = 0; i < 4; ++i) {
    show(view, image, scales[i]);
    EXPECT_TRUE(view.pendingArea().isEmpty());
    EXPECT_EQ(ImfTestMaxDiff(view.pixels(), reference(tif, levels[i])), 0) << "scale " << scales[i];
  }
  view.suspendUpdates();
}

TEST_F(ImfViewFilePeerTest, AStrippedFileRendersAHalfAsTheMeanOfItsFullResolution) {
  const std::string tif = dir_.file("strips.tif");
  sh("vips tiffsave '" + dir_.file("src.ppm") + "' '" + tif + "'");
  IgcSmartPointer<ImfImage> image = open(tif);
  ImfTestView view;
  show(view, image, 0.5);
  // Means may round differently: 1, 2, 2, 2 average 1.75, which is 2 when rounded and 1 when cut
  // off.
  EXPECT_LE(ImfTestMaxDiff(view.pixels(), ImfTestReduce2(reference(tif, 0))), 1);
  show(view, image, 1.0);
  EXPECT_EQ(ImfTestMaxDiff(view.pixels(), reference(tif, 0)), 0);
  view.suspendUpdates();
}

}  // namespace
