// The road client (bench/road/pictavo_road.c) built against an installed copy
// of the library by scripts/road.sh and run on a peer-made picture: it ends
// with status 0 after every step, and the files it saves decode to what its
// view showed last (the LZW TIFF exactly, the JPEG within its quality).
#include <gtest/gtest.h>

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
  // In a subshell: the command runner sends stderr where stdout goes.
  ASSERT_EQ(runCommand("(tiffinfo '" + road + "/road-lzw.tif' | grep -q LZW && tiffcp -c none '" + road +
                           "/road-lzw.tif' '" + dir.file("plain.tif") + "' && tifftopnm '" + dir.file("plain.tif") +
                           "' > '" + dir.file("saved.ppm") + "')",
                       &out),
            0)
      << out;
  const auto saved = PictavoTest::readPnm(dir.file("saved.ppm"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved.width, shown.width);
  EXPECT_EQ(saved.height, shown.height);
  EXPECT_TRUE(saved.bytes == shown.bytes) << "the LZW TIFF differs from the view";

  // The JPEG loses what libjpeg loses at quality 80 on the same pixels.
  ASSERT_EQ(runCommand("(djpeg -pnm '" + road + "/road-q80.jpg' > '" + dir.file("jpeg.ppm") + "' && cjpeg -quality 80 '" +
                           road + "/final-view.ppm' | djpeg -pnm > '" + dir.file("peer.ppm") + "')",
                       &out),
            0)
      << out;
  const auto jpeg = PictavoTest::readPnm(dir.file("jpeg.ppm"));
  const auto peer = PictavoTest::readPnm(dir.file("peer.ppm"));
  ASSERT_TRUE(jpeg.ok() && peer.ok());
  ASSERT_EQ(jpeg.width, shown.width);
  ASSERT_EQ(jpeg.height, shown.height);
  auto meanSquare = [&](const PictavoTest::Pnm& p) {
    double squares = 0;
    for (size_t i = 0; i < shown.bytes.size(); ++i) {
      const double d = double(p.bytes[i]) - double(shown.bytes[i]);
      squares += d * d;
    }
    return squares / double(shown.bytes.size());
  };
  EXPECT_LE(meanSquare(jpeg), meanSquare(peer) * 1.05 + 0.25) << "the JPEG is farther from the view than libjpeg's";
}
