// The road client (bench/road/pictavo_road.c) built against an installed copy
// of the library by scripts/road.sh and run on a peer-made picture: it ends
// with status 0 after every step, and the files it saves decode to what its
// view showed last (the LZW TIFF exactly, the JPEG within its quality).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "TestFiles.h"
#include "TestPnm.h"

using PictavoTest::runCommand;

TEST(PictavoRoadPeer, TheClientRunsTheRoadAndSavesWhatItsViewShowed) {
  PictavoTest::TempDir dir;
  std::string out;
  const std::string image = dir.file("in.tif");
  ASSERT_EQ(runCommand("convert-im6.q16 logo: -resize '640x480!' -depth 8 -type TrueColor '" + image + "'", &out), 0)
      << out;
  const std::string road = dir.file("road");
  ASSERT_EQ(runCommand("PICTAVO_PREFIX='" + dir.file("prefix") + "' CFLAGS='" PICTAVO_CLIENT_FLAGS "' '" PICTAVO_SOURCE_DIR
                       "/scripts/road.sh' '" PICTAVO_BUILD_DIR "' '" + image + "' '" + road + "'",
                       &out),
            0)
      << out;
  for (const char* step : {"render at zoom 1 (640 x 480)", "render at zoom 1/4 (160 x 120)", "Crop", "Rotate",
                           "UnsharpMask", "Undo", "Redo", "SaveAs LZW TIFF", "SaveAs JPEG", "whole road"})
    EXPECT_NE(out.find(step), std::string::npos) << step << " missing in\n" << out;

  const auto shown = PictavoTest::readPnm(road + "/final-view.ppm");
  ASSERT_TRUE(shown.ok()) << out;
  ASSERT_EQ(runCommand("tiffinfo '" + road + "/road-lzw.tif' | grep -q LZW && tiffcp -c none '" + road +
                           "/road-lzw.tif' '" + dir.file("plain.tif") + "' && tifftopnm '" + dir.file("plain.tif") +
                           "' > '" + dir.file("saved.ppm") + "'",
                       &out),
            0)
      << out;
  const auto saved = PictavoTest::readPnm(dir.file("saved.ppm"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved.width, shown.width);
  EXPECT_EQ(saved.height, shown.height);
  EXPECT_TRUE(saved.bytes == shown.bytes) << "the LZW TIFF differs from the view";

  ASSERT_EQ(runCommand("djpeg -pnm '" + road + "/road-q80.jpg' > '" + dir.file("jpeg.ppm") + "'", &out), 0) << out;
  const auto jpeg = PictavoTest::readPnm(dir.file("jpeg.ppm"));
  ASSERT_TRUE(jpeg.ok());
  ASSERT_EQ(jpeg.width, shown.width);
  ASSERT_EQ(jpeg.height, shown.height);
  double squares = 0;
  for (size_t i = 0; i < shown.bytes.size(); ++i) {
    const double d = double(jpeg.bytes[i]) - double(shown.bytes[i]);
    squares += d * d;
  }
  const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / double(shown.bytes.size())));
  EXPECT_GT(psnr, 30.0) << "the JPEG is far from the view";
}
