// Conversions into the display type BGR against ImageMagick on the pixels of
// a real photograph (its built-in "rose:"): CMYK, 16-bit RGB, grey,
// indexed and 1-bit rasters, each within one level of ImageMagick's own
// conversion of the same pixels.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsRas.h"
#include "Support/IrsConvTestUtil.h"
#include "TestPnm.h"

using namespace Irs;
using namespace IrsConvTest;

namespace {

// A fixed path to a build that computes with 16 bits a sample. Without it the tests that call run
// fail, they are not skipped.
const char* const kConvert = "/usr/bin/convert-im6.q16";

// The usual path of a test: the tool writes an input file and converts it to RGB, then the same
// input bytes go through our conversion. Both sides start from equal samples, so only the
// conversions can differ.
class ConvertPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("irs_convert_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  static void run(const std::string& cmd) {
    // ASSERT_EQ leaves the function it stands in with a plain return, so run has to return void.
    ASSERT_EQ(std::system((std::string(kConvert) + " " + cmd + " > /dev/null").c_str()), 0) << cmd;
  }
  static std::vector<uint8_t> read(const std::string& p) {
    // Binary mode keeps the raw bytes as they are. A file that cannot be opened gives an empty
    // vector.
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The photograph at twice its size (70 x 46 -> 140 x 92), so that 16-bit
  // samples take values between the 8-bit levels.
  std::string size() const { return std::to_string(kW) + "x" + std::to_string(kH); }
  static constexpr int kW = 140, kH = 92;
  std::filesystem::path dir_;
};

// Our BGR conversion of a raster against ImageMagick's RGB bytes.
void expectWithinOne(const IrsRasConst& src, const std::vector<uint8_t>& oracle, int w, int h, const char* what) {
  ASSERT_EQ(oracle.size(), size_t{3} * w * h) << what;
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(BGR, IgcRect(0, 0, w, h)));
  dst.convert(src, 1);
  // The loop runs over pixels without regard to rows, so it relies on the rows of 3 * w bytes
  // lying end to end.
  const uint8_t* p = dst.buf()->physicalBuffer()->rwData();
  int worst = 0, off = 0;
  for (int i = 0; i < w * h; ++i)
    for (int ch = 0; ch < 3; ++ch) {
      // Our bytes are blue, green, red and the oracle's red, green, blue: ch 0 is compared with
      // byte 2 of the same pixel.
      const int d = std::abs(p[3 * i + ch] - oracle[static_cast<size_t>(3 * i + 2 - ch)]);
      worst = std::max(worst, d);
      off += d != 0;
    }
  EXPECT_LE(worst, 1) << what;
  ::testing::Test::RecordProperty(std::string(what) + "_samples_off_by_one", off);
}

IrsRas rasterFromBytes(IrsPixelType t, int w, int h, const std::vector<uint8_t>& bytes, int bytesPerSample) {
  const int n = t.numComponents();
  std::vector<double> s;
  // Two-byte samples come low byte first: 0x34, 0x12 makes 0x1234.
  for (int i = 0; i < w * h * n; ++i) {
    if (bytesPerSample == 1)
      s.push_back(bytes[static_cast<size_t>(i)]);
    else
      s.push_back(bytes[static_cast<size_t>(2 * i)] | bytes[static_cast<size_t>(2 * i + 1)] << 8);
  }
  return rasterOf(t, w, h, s);
}

}  // namespace

TEST_F(ConvertPeer, CmykIntoBgr) {
  run("rose: -resize 200% -colorspace CMYK -depth 8 cmyk:" + path("in.cmyk"));
  // Raw files carry no header, so size and depth have to be given again when reading.
  run("-size " + size() + " -depth 8 cmyk:" + path("in.cmyk") + " -colorspace sRGB -depth 8 rgb:" + path("out.rgb"));
  expectWithinOne(rasterFromBytes(CMYK, kW, kH, read(path("in.cmyk")), 1), read(path("out.rgb")), kW, kH, "CMYK");
}

TEST_F(ConvertPeer, Rgb16IntoBgr) {
  run("rose: -resize 200% -depth 16 -endian LSB rgb:" + path("in.rgb16"));
  run("-size " + size() + " -depth 16 -endian LSB rgb:" + path("in.rgb16") + " -depth 8 rgb:" + path("out.rgb"));
  expectWithinOne(rasterFromBytes(RGB16, kW, kH, read(path("in.rgb16")), 2), read(path("out.rgb")), kW, kH, "RGB16");
}

TEST_F(ConvertPeer, GreyIntoBgr) {
  run("rose: -resize 200% -colorspace Gray -depth 8 gray:" + path("in.gray"));
  run("-size " + size() + " -depth 8 gray:" + path("in.gray") + " -type TrueColor -depth 8 rgb:" + path("out.rgb"));
  expectWithinOne(rasterFromBytes(BW, kW, kH, read(path("in.gray")), 1), read(path("out.rgb")), kW, kH, "BW");
  // The same grey stored as ink (WB) against ImageMagick's negation.
  run("-size " + size() + " -depth 8 gray:" + path("in.gray") + " -negate -depth 8 gray:" + path("ink.gray"));
  // Level 200 becomes ink 55 and must still end near 200, so the expected file of the BW case
  // serves again.
  expectWithinOne(rasterFromBytes(WB, kW, kH, read(path("ink.gray")), 1), read(path("out.rgb")), kW, kH, "WB");
}

// The photograph reduced to 16 colours; the indexed raster is made of the
// colours ImageMagick chose and is compared with its RGB output.
TEST_F(ConvertPeer, IndexedIntoBgr) {
  // q.rgb is both the source of the indices and the expected result.
  run("rose: -resize 200% +dither -colors 16 -depth 8 rgb:" + path("q.rgb"));
  const std::vector<uint8_t> q = read(path("q.rgb"));
  ASSERT_EQ(q.size(), size_t{3} * kW * kH);
  std::map<std::vector<uint8_t>, int> index;
  std::vector<double> cmapSamples, indices;
  for (int i = 0; i < kW * kH; ++i) {
    const std::vector<uint8_t> c(q.begin() + 3 * i, q.begin() + 3 * i + 3);
    // The map's size before the insert is the next free index, so colours are numbered in the
    // order they first appear. A colour seen before keeps its index, and cmapSamples grows only
    // for fresh ones, which keeps its order equal to the numbering.
    auto [it, fresh] = index.emplace(c, static_cast<int>(index.size()));
    if (fresh) cmapSamples.insert(cmapSamples.end(), c.begin(), c.end());
    indices.push_back(it->second);
  }
  ASSERT_LE(index.size(), 16u);
  IrsRas cmap = rasterOf(RGB, static_cast<int>(index.size()), 1, cmapSamples);
  IrsRas src = IrsCreateRasStandard(IrsRasSpec(Index, IgcRect(0, 0, kW, kH)));
  src.buf()->changeColormap(cmap.buf());
  for (int i = 0; i < kW * kH; ++i) putRaw(src, i % kW, i / kW, 0, indices[static_cast<size_t>(i)]);
  expectWithinOne(src, q, kW, kH, "Index");
}

TEST_F(ConvertPeer, OneBitIntoBgr) {
  run("rose: -resize 200% -colorspace Gray -threshold 45% -depth 1 gray:" + path("in.bits"));
  run("-size " + size() + " -depth 1 gray:" + path("in.bits") + " -type TrueColor -depth 8 rgb:" + path("out.rgb"));
  const std::vector<uint8_t> bits = read(path("in.bits"));
  // Rows of packed bits end on a whole byte: 140 pixels take 18 bytes, with 4 bits unused, so each
  // row has to be addressed by stride.
  const int stride = (kW + 7) / 8;
  ASSERT_EQ(bits.size(), size_t{1} * stride * kH);
  std::vector<double> s;
  int ones = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The leftmost pixel is the highest bit. For x = 9 this reads byte 1 and shifts by 6.
      s.push_back((bits[static_cast<size_t>(y * stride + x / 8)] >> (7 - x % 8)) & 1);
      ones += s.back() != 0;
    }
  // Both values must cover more than a tenth of the picture, otherwise the comparison would say
  // little about one of them.
  ASSERT_GT(ones, kW * kH / 10);
  ASSERT_LT(ones, kW * kH * 9 / 10);
  expectWithinOne(rasterOf(BW1, kW, kH, s), read(path("out.rgb")), kW, kH, "BW1");
}

// Depth changes against netpbm's pamdepth on every 8-bit level and on a
// sweep of 16-bit values: widening is exact (257 v); narrowing is our
// nearest value, and pamdepth's own rounding lands within one level of it.
TEST_F(ConvertPeer, DepthChangesAgainstPamdepth) {
  std::vector<uint8_t> eight(256);
  for (int v = 0; v < 256; ++v) eight[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
  PictavoTest::writePnm(path("in8.pgm"), eight.data(), 256, 1, 1, 255);
  ASSERT_EQ(std::system(("pamdepth 65535 " + path("in8.pgm") + " > " + path("out16.pgm")).c_str()), 0);
  const PictavoTest::Pnm wide = PictavoTest::readPnm(path("out16.pgm"));
  ASSERT_EQ(wide.bytes.size(), 512u);
  IrsRas src8 = rasterOf(BW, 256, 1, std::vector<double>(eight.begin(), eight.end()));
  IrsRas dst16 = IrsCreateRasRaster(IrsRasSpec(BW16, IgcRect(0, 0, 256, 1)));
  dst16.convert(src8, 1);
  // PNM stores the high byte first, unlike the input of rasterFromBytes.
  for (int v = 0; v < 256; ++v)
    EXPECT_EQ(getRaw(dst16, v, 0, 0),
              wide.bytes[static_cast<size_t>(2 * v)] << 8 | wide.bytes[static_cast<size_t>(2 * v + 1)])
        << v;

  constexpr int n = 4096;
  std::vector<uint8_t> sixteen(2 * n);
  std::vector<double> values;
  for (int i = 0; i < n; ++i) {
    // The sweep moves in steps of 16 and adds 1 more after each 256 samples, so the low four bits
    // vary as well. It starts at 0, and i = 4095 gives 65520 + 15 = 65535.
    const int v = (i * 16 + i / 256) & 0xffff;
    sixteen[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(v >> 8);
    sixteen[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>(v);
    values.push_back(v);
  }
  PictavoTest::writePnm(path("in16.pgm"), sixteen.data(), n, 1, 1, 65535);
  ASSERT_EQ(std::system(("pamdepth 255 " + path("in16.pgm") + " > " + path("out8.pgm")).c_str()), 0);
  const PictavoTest::Pnm narrow = PictavoTest::readPnm(path("out8.pgm"));
  ASSERT_EQ(narrow.bytes.size(), size_t{n});
  IrsRas src16 = rasterOf(BW16, n, 1, values);
  IrsRas dst8 = IrsCreateRasRaster(IrsRasSpec(BW, IgcRect(0, 0, n, 1)));
  dst8.convert(src16, 1);
  int off = 0;
  for (int i = 0; i < n; ++i) {
    const int ours = static_cast<int>(getRaw(dst8, i, 0, 0)), theirs = narrow.bytes[static_cast<size_t>(i)];
    EXPECT_LE(std::abs(ours - theirs), 1) << values[static_cast<size_t>(i)];
    // Adding 128 before dividing by 257 gives the nearest level, with no ties as 257 is odd. 32767
    // gives 32895 / 257 = 127, and 32895 gives 33023 / 257 = 128.
    EXPECT_EQ(ours, (static_cast<int>(values[static_cast<size_t>(i)]) + 128) / 257);
    off += ours != theirs;
  }
  ::testing::Test::RecordProperty("pamdepth_16_to_8_differences", off);
}
