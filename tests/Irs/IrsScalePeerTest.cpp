// Magnification, reduction and the Lanczos scaler against peers: ImageMagick
// "-sample" (replication, exact), "vips shrink" (the same 2 x 2 box; vips
// rounds otherwise, so within 1) and "vips reduce --kernel lanczos2" (close,
// by PSNR) on ImageMagick's built-in "rose:" and a smooth picture.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Irs/IrsRas.h"
#include "Irs/IrsScaleRas.h"
#include "TestPnm.h"

using namespace Irs;
using PictavoTest::Pnm;
using PictavoTest::readPnm;

namespace {

// Both are absolute paths, and SetUp asserts that they exist, so on a machine without these tools
// the tests fail; they are not skipped.
const char* const kMagick = "/usr/bin/convert-im6.q16";
const char* const kVips = "/usr/bin/vips";

// Gives each test a scratch directory holding rose.ppm. The process id in the directory name keeps
// test processes that run at the same time out of each other's files.
class Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("irs_scale_peer_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // A fatal failure in SetUp makes gtest leave out the test body but still run TearDown, so the
    // directory is removed even when a tool is absent.
    ASSERT_TRUE(std::filesystem::exists(kMagick)) << "ImageMagick is needed";
    ASSERT_TRUE(std::filesystem::exists(kVips)) << "vips is needed";
    run(std::string(kMagick) + " rose: -depth 8 " + path("rose.ppm"));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

  std::filesystem::path dir_;
};

// Wraps a tightly packed RGB vector as a view: 3 bytes from pixel to pixel and 3 * w from row to
// row, without row padding. The scaled result lands in the vector itself, which is why the tests
// compare `dst` directly and must not resize it while the view is in use.
IrsRas onMemory(std::vector<uint8_t>& mem, int w, int h) {
  static thread_local IrsSamplePtr first;
  first = IrsSamplePtr(mem.data(), 0);
  return IrsCreateRasOnMemory(IrsRasSpec(RGB, IgcRect(0, 0, w, h)), IgcXY(3, 3 * w), &first);
}

}  // namespace

TEST_F(Peer, MagnifyEqualsImageMagickSample) {
  const Pnm rose = readPnm(path("rose.ppm"));
  ASSERT_EQ(rose.width, 70);
  for (int f : {2, 3, 4}) {
    std::vector<uint8_t> src = rose.bytes;
    // Both sides grow by f, so x3 needs nine times the source bytes.
    std::vector<uint8_t> dst(src.size() * f * f);
    IrsRas s = onMemory(src, rose.width, rose.height);
    IrsRas d = onMemory(dst, rose.width * f, rose.height * f);
    d.magnify(s, f);
    const std::string out = path("sample" + std::to_string(f) + ".ppm");
    run(std::string(kMagick) + " " + path("rose.ppm") + " -sample " + std::to_string(100 * f) + "% " + out);
    const Pnm want = readPnm(out);
    ASSERT_EQ(want.width, rose.width * f);
    // Replication does no arithmetic on samples, so the two pictures can be compared byte for
    // byte.
    ASSERT_EQ(dst, want.bytes) << "x" << f;
  }
}

TEST_F(Peer, ReduceIsWithinOneOfVipsShrink) {
  const Pnm rose = readPnm(path("rose.ppm"));
  std::vector<uint8_t> src = rose.bytes;
  // Integer halving drops an odd last row or column, which has no partner for a 2 x 2 block. The
  // leading size_t makes the whole product unsigned and wide.
  std::vector<uint8_t> dst(size_t{3} * (rose.width / 2) * (rose.height / 2));
  IrsRas s = onMemory(src, rose.width, rose.height);
  IrsRas d = onMemory(dst, rose.width / 2, rose.height / 2);
  d.reduce(s, 2);
  run(std::string(kVips) + " shrink " + path("rose.ppm") + " " + path("shrunk.ppm") + " 2 2");
  const Pnm want = readPnm(path("shrunk.ppm"));
  ASSERT_EQ(want.width, rose.width / 2);
  ASSERT_EQ(want.bytes.size(), dst.size());
  int worst = 0;
  // The bytes are widened to int before the subtraction, so a difference in either direction
  // survives to std::abs.
  for (size_t i = 0; i < dst.size(); ++i) worst = std::max(worst, std::abs(int(dst[i]) - int(want.bytes[i])));
  EXPECT_LE(worst, 1);
}

TEST_F(Peer, LanczosHalvingOfASmoothPictureIsCloseToVipsReduce) {
  // A smooth gradient: the two sides place their samples half a source pixel
  // apart (no half-pixel shift here), which matters little on it.
  const int w = 256, h = 160;
  std::vector<uint8_t> src(size_t{3} * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      src[(size_t(y) * w + x) * 3 + 0] = static_cast<uint8_t>(x);
      // The wave stays between 28 and 228, so the cast cannot wrap, and it turns slowly, one
      // radian in 40 columns or 30 rows.
      src[(size_t(y) * w + x) * 3 + 1] = static_cast<uint8_t>(128 + 100 * std::sin(x / 40.0 + y / 30.0));
      // Runs from 0 in the first row to exactly 255 in the last: 159 * 255 / 159.
      src[(size_t(y) * w + x) * 3 + 2] = static_cast<uint8_t>(y * 255 / (h - 1));
    }
  PictavoTest::writePnm(path("smooth.ppm"), src, w, h, 3);
  std::vector<uint8_t> dst(size_t{3} * (w / 2) * (h / 2));
  IrsRas s = onMemory(src, w, h);
  IrsRas d = onMemory(dst, w / 2, h / 2);
  // The last argument selects the method: false is the Lanczos path, true would be point sampling.
  IrsScaleRas(d, s, false);
  run(std::string(kVips) + " reduce " + path("smooth.ppm") + " " + path("reduced.ppm") + " 2 2 --kernel lanczos2");
  const Pnm want = readPnm(path("reduced.ppm"));
  ASSERT_EQ(want.bytes.size(), dst.size());
  double se = 0;
  for (size_t i = 0; i < dst.size(); ++i) se += std::pow(double(dst[i]) - double(want.bytes[i]), 2);
  // The error is averaged over samples, not pixels. A result of 30 dB means a mean square error of
  // about 65, or roughly 8 levels. Identical pictures divide by zero, which gives infinity and
  // passes.
  const double psnr = 10 * std::log10(255.0 * 255.0 / (se / double(dst.size())));
  EXPECT_GT(psnr, 30) << psnr;
}
