// 8-bit inversion of a four-sample raster against `vips invert` on the same
// bytes, and 16-bit inversion against ImageMagick's -negate of a 16-bit PPM.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Irs/IrsPixelLoops.h"
#include "Irs/IrsRas.h"

using namespace Irs;

namespace {

// Gives each test a temporary directory for trading pixel files with an external program. A test
// writes random samples to a file, has the program invert them, and inverts its own copy in memory
// with IrsInvertOp through IrsForEachPixel. It then reads the program's output and compares the
// two. The programs must be installed for the tests to pass.
class InvertPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("irs_invert_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  // ASSERT_EQ returns from this helper only, so the calling test goes on after a failed command.
  // Only standard output is dropped; error messages stay visible.
  static void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " > /dev/null").c_str()), 0) << cmd; }
  // A file that cannot be opened reads as an empty vector.
  static std::vector<uint8_t> read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void write(const std::string& p, const std::string& header, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << header;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::path dir_;
};

}  // namespace

TEST_F(InvertPeer, EightBitAgainstVips) {
  const int w = 61, h = 37;
  std::vector<uint8_t> bytes(size_t{4} * w * h);
  std::mt19937 rng(11);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  write(path("in.raw"), "", bytes);
  // The trailing 4 is the number of bands; with no header, vips needs it and the size to split the
  // bytes into pixels.
  run("vips rawload " + path("in.raw") + " " + path("in.v") + " " + std::to_string(w) + " " + std::to_string(h) + " 4");
  run("vips invert " + path("in.v") + " " + path("out.v"));
  run("vips rawsave " + path("out.v") + " " + path("out.raw"));
  // The raster works directly on the vector, so the inversion changes it in place. The input file
  // has to be written before this.
  IrsSamplePtr first(bytes.data(), 0);
  IrsRas v = IrsCreateRasOnMemory(IrsRasSpec(CMYK, IgcRect(0, 0, w, h)), IgcXY(), &first);
  IrsInvertOp<Normal8> op{4};
  IrsForEachPixel<IrsMapTag<Normal8>>(v, op);
  EXPECT_EQ(read(path("out.raw")), bytes);
}

TEST_F(InvertPeer, SixteenBitAgainstImageMagick) {
  const int w = 23, h = 9;
  std::vector<uint8_t> be(size_t{6} * w * h);  // PPM samples are big-endian
  std::mt19937 rng(5);
  for (auto& b : be) b = static_cast<uint8_t>(rng());
  write(path("in.ppm"), "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n65535\n", be);
  run("/usr/bin/convert-im6.q16 " + path("in.ppm") + " -negate " + path("out.ppm"));
  std::vector<uint16_t> samples(size_t{3} * w * h);
  // Joins each byte pair into a native 16-bit value: 0x12, 0x34 becomes 0x1234 on any host.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(be[2 * i] << 8 | be[2 * i + 1]);
  IrsSamplePtr first(reinterpret_cast<uint8_t*>(samples.data()), 0);
  IrsRas v = IrsCreateRasOnMemory(IrsRasSpec(RGB16, IgcRect(0, 0, w, h)), IgcXY(), &first);
  IrsInvertOp<Normal16> op{3};
  IrsForEachPixel<IrsMapTag<Normal16>>(v, op);
  const std::vector<uint8_t> out = read(path("out.ppm"));
  ASSERT_GE(out.size(), be.size());
  // The length of the header ImageMagick writes is not known here, so the samples are located by
  // counting back from the end. The size check above keeps this offset from going below zero.
  const uint8_t* px = out.data() + (out.size() - be.size());
  for (size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(samples[i], static_cast<uint16_t>(px[2 * i] << 8 | px[2 * i + 1])) << i;
}
