// Invert against ImageMagick's -negate on random 8- and 16-bit gray and RGB
// images: every sample equal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImfOp/ImfOp_Invert.h"
#include "ImfOp/Support/ImfOpTestRas.h"
#include "TestFiles.h"
#include "TestPnm.h"

using namespace PictavoTest;

namespace {

TEST(ImfOp_InvertPeer, EqualsConvertNegate) {
  TempDir dir;
  const int w = 67, h = 41;
  struct Case {
    PixelTypeId type;
    int channels, maxval;
  } cases[] = {{Irs::BW, 1, 255}, {Irs::RGB, 3, 255}, {Irs::BW16, 1, 65535}, {Irs::RGB16, 3, 65535}};
  // The seed is raised before each use, so every type gets its own image and each run repeats the
  // same four.
  uint32_t seed = 11;
  for (const Case& c : cases) {
    IrsRas ras = ImfOpTest::randomRas(c.type, IgcRect(0, 0, w, h), ++seed);
    const std::vector<int> in = ImfOpTest::samples(ras);
    std::vector<uint8_t> bytes;
    for (int v : in) {
      // PNM stores 16-bit samples with the high byte first: 1000 is written as 3, 232.
      if (c.maxval > 255) bytes.push_back(static_cast<uint8_t>(v >> 8));
      bytes.push_back(static_cast<uint8_t>(v));
    }
    const std::string a = dir.file("in.pnm"), b = dir.file("out.pnm");
    writePnm(a, bytes, w, h, c.channels, c.maxval);
    ASSERT_EQ(runCommand("/usr/bin/convert-im6.q16 " + a + " -negate " + b), 0);
    const Pnm peer = readPnm(b);
    ASSERT_TRUE(peer.ok());
    // The depth must match before any sample is read, because the loop below picks one or two
    // bytes per sample from our own maxval.
    ASSERT_EQ(peer.maxval, c.maxval);
    // runPoint works in place, so the input had to be written out for the peer before this call.
    ImfOp_Invert(IgcRectArea(IgcRect(0, 0, w, h))).runPoint(ras);
    const std::vector<int> ours = ImfOpTest::samples(ras);
    ASSERT_EQ(peer.bytes.size(), ours.size() * (c.maxval > 255 ? 2 : 1));
    // Differences are counted, so a broken type reports one failure and not up to 8241 of them.
    int bad = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const int p = c.maxval > 255 ? peer.bytes[2 * i] << 8 | peer.bytes[2 * i + 1] : peer.bytes[i];
      bad += p != ours[i];
    }
    EXPECT_EQ(bad, 0) << IrsPixelType(c.type).name();
  }
}

}  // namespace
