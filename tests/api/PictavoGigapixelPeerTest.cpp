// A 20000 x 20000 RGB tiled TIFF without reduced levels, made by libvips,
// shown under a 64 MiB budget: the whole image at 1/64 (the secondary pyramid
// is made on the way) and a 2000 x 2000 window at zoom 1. The peak resident
// set stays under twice the budget; the window equals `vips crop` exactly and
// the 1/64 view `vips shrink` within the rounding of six 2:1 reductions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "TestFiles.h"
#include "TestPnm.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

using PictavoTest::runCommand;

TEST(PictavoGigapixelPeer, ALargeImageUnderASmallBudgetIsShownRightInLittleMemory) {
  if (kSanitized) GTEST_SKIP() << "memory figures mean nothing under a sanitizer";
  // On disk, not in a memory file system: 1.2 GB of image and its pyramid.
  PictavoTest::TempDir dir("/var/tmp");
  const std::string image = dir.file("in.tif");
  std::string out;
  ASSERT_EQ(runCommand(std::string(PICTAVO_MAKE_GIGAPIXEL) + " 20000 " + image, &out), 0) << out;

  // The engine's temporary files go into the same folder, and must be gone.
  const std::string tmp = dir.file("tmp");
  std::filesystem::create_directory(tmp);
  ASSERT_EQ(runCommand("TMP=" + tmp + " TMPDIR=" + tmp + " " + PICTAVO_GIGAPIXEL_CHECK + " " + image + " 64 " +
                           dir.path().string(),
                       &out),
            0)
      << out;
  std::istringstream report(out);
  std::string word;
  long x0 = -1, y0 = -1, peakKB = -1;
  while (report >> word) {
    if (word == "window") report >> x0 >> y0;
    if (word == "peak_rss_kb") report >> peakKB;
  }
  ASSERT_GT(peakKB, 0) << out;
  EXPECT_LT(peakKB, 128 * 1024) << "peak resident set " << peakKB << " KB under a 64 MiB budget";
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "temporary files left in " << tmp;

  // The window at zoom 1: exactly the peer's crop.
  ASSERT_EQ(runCommand("vips crop " + image + " " + dir.file("crop.ppm") + " " + std::to_string(x0) + " " +
                           std::to_string(y0) + " 2000 2000",
                       &out),
            0)
      << out;
  const auto window = PictavoTest::readPnm(dir.file("window.ppm"));
  const auto crop = PictavoTest::readPnm(dir.file("crop.ppm"));
  ASSERT_TRUE(window.ok() && crop.ok());
  ASSERT_EQ(window.width, 2000);
  ASSERT_EQ(window.height, 2000);
  EXPECT_TRUE(window.bytes == crop.bytes);

  // The whole image at 1/64 (its display is the 312 whole boxes of 64 a side)
  // against a 64 x 64 box mean.
  ASSERT_EQ(runCommand("vips shrink " + image + " " + dir.file("shrink.ppm") + " 64 64", &out), 0) << out;
  const auto whole = PictavoTest::readPnm(dir.file("whole-64.ppm"));
  const auto shrink = PictavoTest::readPnm(dir.file("shrink.ppm"));
  ASSERT_TRUE(whole.ok() && shrink.ok());
  ASSERT_EQ(whole.width, 312);
  ASSERT_EQ(whole.height, 312);
  ASSERT_EQ(shrink.width, 312);
  int worst = 0;
  for (int y = 0; y < 312; ++y)
    for (int x = 0; x < 312; ++x)
      for (int c = 0; c < 3; ++c) {
        const int a = whole.bytes[(size_t(y) * whole.width + x) * 3 + c];
        const int b = shrink.bytes[(size_t(y) * shrink.width + x) * 3 + c];
        worst = std::max(worst, std::abs(a - b));
      }
  EXPECT_LE(worst, 2);
}

}  // namespace
