// The eight reorientations of a raster buffer against ImageMagick on a real
// image (its built-in "rose:", 70 x 46), in 8-bit RGB and in packed 1-bit.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsRas.h"
#include "TestFiles.h"
#include "TestPnm.h"

using namespace Irs;

namespace {

// The path is fixed to one build of ImageMagick 6, which must be present on the machine that runs
// these tests.
const char* const kMagick = "/usr/bin/convert-im6.q16";

using PictavoTest::Pnm;
using PictavoTest::readPnm;

class Peer : public ::testing::Test {
 protected:
  // After a fatal failure here gtest does not enter the test body, so a missing program stops the
  // test before an image is read.
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kMagick)) << "ImageMagick is needed";
    run(std::string(kMagick) + " rose: -depth 8 " + path("rose.ppm"));
    run(std::string(kMagick) + " rose: -monochrome " + path("rose.pbm"));
  }

  std::string path(const std::string& name) const { return dir_.file(name); }
  // ASSERT_EQ returns only from run, so the caller's next statements still execute; the failure is
  // recorded as fatal for the test.
  static void run(const std::string& cmd) { ASSERT_EQ(PictavoTest::runCommand(cmd), 0) << cmd; }

  PictavoTest::TempDir dir_;
};

// Code: 1 (-y, x) is a clockwise quarter turn on a y-down raster.
const char* const kOps[8] = {"",           "-rotate 90", "-rotate 180", "-rotate 270",
                             "-transpose", "-flip",      "-transverse", "-flop"};

}  // namespace

TEST_F(Peer, EightReorientationsOfAnRgbRaster) {
  const Pnm rose = readPnm(path("rose.ppm"));
  ASSERT_EQ(rose.width, 70);
  for (int code = 0; code < 8; ++code) {
    // A fresh copy per code: the raster is built on mem itself, so mem has to outlive v, and
    // rose.bytes stays as the starting image.
    std::vector<uint8_t> mem = rose.bytes;
    IrsSamplePtr first(mem.data(), 0);
    IrsRas v = IrsCreateRasOnMemory(IrsRasSpec(RGB, IgcRect(0, 0, rose.width, rose.height)), IgcXY(), &first);
    v.buf()->changeOrientation(IgcSymmetry(code));
    IgcSmartPointer<IrsBuf> plain;
    v.buf()->copyToRaster(plain, {});
    const std::string out = path("out" + std::to_string(code) + ".ppm");
    run(std::string(kMagick) + " " + path("rose.ppm") + " " + kOps[code] + " " + out);
    const Pnm want = readPnm(out);
    ASSERT_EQ(plain->dim(), IgcXY(want.width, want.height)) << code;
    // With no padding between rows, whole byte arrays can be compared below. A quarter turn gives
    // a width of 46, hence a row step of 138.
    EXPECT_EQ(plain->increments(), IgcXY(3, 3 * want.width));
    const uint8_t* got = plain->physicalBuffer()->data();
    ASSERT_EQ(std::vector<uint8_t>(got, got + want.bytes.size()), want.bytes) << kOps[code];
  }
}

TEST_F(Peer, EightReorientationsOfAOneBitRaster) {
  const Pnm rose = readPnm(path("rose.pbm"));
  // PBM rows start on a byte boundary: 70 pixels take (70 + 7) / 8 * 8 = 72 bits, the last two
  // unused.
  const int rowBits = (rose.width + 7) / 8 * 8;
  for (int code = 0; code < 8; ++code) {
    std::vector<uint8_t> mem = rose.bytes;
    IrsSamplePtr first(mem.data(), 0);
    // PBM bits are 1 for black, as the WB family stores them.
    IrsRas v = IrsCreateRasOnMemory(IrsRasSpec(WB1, IgcRect(0, 0, rose.width, rose.height)), IgcXY(1, rowBits), &first);
    v.buf()->changeOrientation(IgcSymmetry(code));
    IgcSmartPointer<IrsBuf> plain;
    v.buf()->copyToRaster(plain, {});
    const std::string out = path("out" + std::to_string(code) + ".pbm");
    run(std::string(kMagick) + " " + path("rose.pbm") + " " + kOps[code] + " " + out);
    const Pnm want = readPnm(out);
    ASSERT_EQ(plain->dim(), IgcXY(want.width, want.height)) << code;
    const int wantRow = (want.width + 7) / 8 * 8;
    const uint8_t* got = plain->physicalBuffer()->data();
    for (int y = 0; y < want.height; ++y)
      for (int x = 0; x < want.width; ++x) {
        // The copied raster packs rows without padding while the PBM pads them. At width 46, pixel
        // (0, 1) is bit 46 in got (byte 5, shift 1) but bit 48 in want (byte 6, shift 7).
        const int64_t g = int64_t{y} * want.width + x, w = int64_t{y} * wantRow + x;
        ASSERT_EQ((got[g >> 3] >> (7 - (g & 7))) & 1, (want.bytes[w >> 3] >> (7 - (w & 7))) & 1)
            << kOps[code] << " " << x << " " << y;
      }
  }
}
