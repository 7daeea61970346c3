// Threshold, posterize and solarize against ImageMagick on an 8-bit gray
// ramp: -threshold and -solarize at t x 257, -posterize for 2 to 16 levels.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImfOp/ImfOp_Posterize.h"
#include "ImfOp/ImfOp_Solarize.h"
#include "ImfOp/ImfOp_Threshold.h"
#include "ImfOp/Support/ImfOpTestRas.h"
#include "TestFiles.h"
#include "TestPnm.h"

using namespace PictavoTest;

namespace {

// Writes the 256 grays as a one-row image, has the external convert program process it, and runs
// the matching operator on the same samples in memory. All cases share one input and one output
// file in a temporary directory, so each command overwrites the previous result.
TEST(ImfOpThresholdFamilyPeer, EqualsConvertOnAGrayRamp) {
  TempDir dir;
  std::vector<uint8_t> ramp(256);
  for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
  const std::string in = dir.file("ramp.pgm"), out = dir.file("out.pgm");
  writePnm(in, ramp, 256, 1, 1);
  const IgcRectArea all{IgcRect(0, 0, 256, 1)};
  auto check = [&](const ImfOp_Filter1x1& op, const std::string& args) {
    // A failed command must end the case here, or the previous case's output would be read as this
    // one's. The assertion leaves only the lambda; later cases still run.
    ASSERT_EQ(runCommand("/usr/bin/convert-im6.q16 " + in + " " + args + " " + out), 0) << args;
    const Pnm peer = readPnm(out);
    ASSERT_TRUE(peer.ok()) << args;
    IrsRas r = IrsCreateRasRaster(IrsRasSpec(Irs::BW, IgcRect(0, 0, 256, 1)));
    ImfOpTest::put(r, std::vector<int>(ramp.begin(), ramp.end()));
    op.runPoint(r);
    EXPECT_EQ(ImfOpTest::samples(r), std::vector<int>(peer.bytes.begin(), peer.bytes.end())) << args;
  };
  for (int t : {0, 1, 64, 127, 128, 200, 254}) {
    // The q16 program compares on a 0 to 65535 scale, where 255 x 257 = 65535; a level of 128
    // becomes 32896.
    check(ImfOp_Threshold(all, t), "-threshold " + std::to_string(t * 257));
    check(ImfOp_Solarize(all, t), "-solarize " + std::to_string(t * 257));
  }
  for (int n = 2; n <= 16; ++n) check(ImfOp_Posterize(all, n), "-posterize " + std::to_string(n));
}

}  // namespace
