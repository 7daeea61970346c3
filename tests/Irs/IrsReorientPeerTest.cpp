// The eight reorientations of a raster buffer against ImageMagick on a real
// image (its built-in "rose:", 70 x 46), in 8-bit RGB and in packed 1-bit.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsRas.h"

using namespace Irs;

namespace {

const char* const kMagick = "/usr/bin/convert-im6.q16";

struct Pnm {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
};

std::string token(const std::string& s, size_t& pos) {
  for (;;) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    if (pos < s.size() && s[pos] == '#') {
      while (pos < s.size() && s[pos] != '\n') ++pos;
      continue;
    }
    break;
  }
  size_t start = pos;
  while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  return s.substr(start, pos - start);
}

// P6 (maxval 255) or P4.
Pnm readPnm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t pos = 0;
  const std::string magic = token(s, pos);
  Pnm p;
  p.width = std::stoi(token(s, pos));
  p.height = std::stoi(token(s, pos));
  if (magic == "P6") token(s, pos);
  ++pos;  // one whitespace byte before the raster
  p.bytes.assign(s.begin() + static_cast<std::ptrdiff_t>(pos), s.end());
  return p;
}

class Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("irs_reorient_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(std::filesystem::exists(kMagick)) << "ImageMagick is needed";
    run(std::string(kMagick) + " rose: -depth 8 " + path("rose.ppm"));
    run(std::string(kMagick) + " rose: -monochrome " + path("rose.pbm"));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

  std::filesystem::path dir_;
};

// Code: 1 (-y, x) is a clockwise quarter turn on a y-down raster.
const char* const kOps[8] = {"",           "-rotate 90", "-rotate 180", "-rotate 270",
                             "-transpose", "-flip",      "-transverse", "-flop"};

}  // namespace

TEST_F(Peer, EightReorientationsOfAnRgbRaster) {
  const Pnm rose = readPnm(path("rose.ppm"));
  ASSERT_EQ(rose.width, 70);
  for (int code = 0; code < 8; ++code) {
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
    EXPECT_EQ(plain->increments(), IgcXY(3, 3 * want.width));
    const uint8_t* got = plain->physicalBuffer()->data();
    ASSERT_EQ(std::vector<uint8_t>(got, got + want.bytes.size()), want.bytes) << kOps[code];
  }
}

TEST_F(Peer, EightReorientationsOfAOneBitRaster) {
  const Pnm rose = readPnm(path("rose.pbm"));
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
        const int64_t g = int64_t{y} * want.width + x, w = int64_t{y} * wantRow + x;
        ASSERT_EQ((got[g >> 3] >> (7 - (g & 7))) & 1, (want.bytes[w >> 3] >> (7 - (w & 7))) & 1)
            << kOps[code] << " " << x << " " << y;
      }
  }
}
