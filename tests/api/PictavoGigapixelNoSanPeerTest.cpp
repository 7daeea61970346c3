// The gigapixel check in its small form: a 20000 x 20000 RGB tiled TIFF
// without reduced levels, made by libvips, shown at 1/64 and through a
// 2000 x 2000 window at zoom 1 by PictavoGigapixelCheck under a 64 MiB
// budget. The views match vips' shrink and crop of the same file, no
// temporary file is left, and the check's peak resident set stays under
// 256 MiB (budget, displays and a bounded working set). The image is 1.2 GB
// on disk: the file is removed at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "TestFiles.h"
#include "TestPnm.h"

using PictavoTest::runCommand;

namespace {

constexpr int kSize = 20000;
constexpr int kBudgetMiB = 64;
constexpr long kPeakBoundKB = 256L * 1024;

// The value after "key " on a line of the check's output; -1 when missing.
long reported(const std::string& out, const std::string& key) {
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + " ", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

}  // namespace

TEST(PictavoGigapixelPeer, AViewOfAGigapixelFileUnderASmallBudgetIsRightAndStaysWithinItsMemory) {
  PictavoTest::TempDir dir(std::filesystem::path("/var/tmp"));
  const std::string image = dir.file("in.tif"), tmp = dir.file("tmp");
  std::filesystem::create_directory(tmp);
  std::string out;
  ASSERT_EQ(runCommand("'" PICTAVO_MAKE_GIGAPIXEL "' " + std::to_string(kSize) + " '" + image + "'", &out), 0) << out;

  ASSERT_EQ(runCommand("TMP='" + tmp + "' TMPDIR='" + tmp + "' '" PICTAVO_GIGAPIXEL_CHECK "' '" + image + "' " +
                           std::to_string(kBudgetMiB) + " '" + dir.path().string() + "'",
                       &out),
            0)
      << out;
  const long peak = reported(out, "peak_rss_kb");
  ASSERT_GT(peak, 0) << out;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory and quarantine are not the engine's.
  EXPECT_LT(peak, kPeakBoundKB) << "peak resident set " << peak << " KB";
#endif
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a temporary file is left";

  // The window is the file's pixels exactly.
  const int x0 = kSize / 2 - 1000, y0 = kSize / 2 - 1000;
  ASSERT_EQ(runCommand("vips crop '" + image + "' '" + dir.file("crop.ppm") + "' " + std::to_string(x0) + " " +
                           std::to_string(y0) + " 2000 2000",
                       &out),
            0)
      << out;
  const auto window = PictavoTest::readPnm(dir.file("window.ppm"));
  const auto crop = PictavoTest::readPnm(dir.file("crop.ppm"));
  ASSERT_TRUE(window.ok() && crop.ok());
  ASSERT_EQ(window.width, 2000);
  ASSERT_EQ(window.height, 2000);
  EXPECT_TRUE(window.bytes == crop.bytes) << "the window differs from vips crop";

  // The whole image at 1/64: six 2:1 means, within 1 of vips' 64 x 64 means
  // over the whole blocks (vips adds a partial block at the edges).
  ASSERT_EQ(runCommand("vips shrink '" + image + "' '" + dir.file("shrink.ppm") + "' 64 64", &out), 0) << out;
  const auto whole = PictavoTest::readPnm(dir.file("whole-64.ppm"));
  const auto shrink = PictavoTest::readPnm(dir.file("shrink.ppm"));
  ASSERT_TRUE(whole.ok() && shrink.ok());
  ASSERT_EQ(whole.width, kSize / 64);
  ASSERT_EQ(whole.height, kSize / 64);
  ASSERT_GE(shrink.width, whole.width);
  ASSERT_GE(shrink.height, whole.height);
  int worst = 0;
  for (int y = 0; y < whole.height; ++y)
    for (int x = 0; x < whole.width * 3; ++x)
      worst = std::max(worst, std::abs(int(whole.bytes[size_t(y) * whole.width * 3 + x]) -
                                       int(shrink.bytes[size_t(y) * shrink.width * 3 + x])));
  EXPECT_LE(worst, 1);
}
