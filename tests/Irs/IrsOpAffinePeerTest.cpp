// Quarter turns, flips and transposes through the affine operator against
// netpbm's pamflip and ImageMagick on real images (ImageMagick's built-in
// "rose:", 70 x 46, and "logo:", 640 x 480, written out by the test). The
// short filters sample whole pixels there, so every result must be exact.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsOpAffine.h"
#include "TestFiles.h"
#include "TestPnm.h"

using namespace Irs;

namespace {

const char* const kMagick = "/usr/bin/convert-im6.q16";
const char* const kPamflip = "/usr/bin/pamflip";

using PictavoTest::Pnm;

Pnm readPpm(const std::string& path) { return PictavoTest::readPnm(path); }

void run(const std::string& cmd) { ASSERT_EQ(PictavoTest::runCommand(cmd), 0) << cmd; }

struct Op {
  const char* name;
  const char* magick;
  const char* pamflip;
  // Forward map for a W x H source: coefficients of (x, y, 1) per axis, the
  // constants in units of W and H; and whether the output is H x W.
  double a, b, c, d;
  int txW, txH, tyW, tyH;
  bool swaps;
};

const Op kOps[] = {
    {"cw", "-rotate 90", "-cw", 0, 1, -1, 0, 0, 1, 0, 0, true},
    {"180", "-rotate 180", "-r180", -1, 0, 0, -1, 1, 0, 0, 1, false},
    {"ccw", "-rotate 270", "-ccw", 0, -1, 1, 0, 0, 0, 1, 0, true},
    {"lr", "-flop", "-lr", -1, 0, 0, 1, 1, 0, 0, 0, false},
    {"tb", "-flip", "-tb", 1, 0, 0, -1, 0, 0, 0, 1, false},
    {"xy", "-transpose", "-xy", 0, 1, 1, 0, 0, 0, 0, 0, true},
};

// The image as a source view with a 3-pixel border of noise, which the
// short filters give zero weight at whole-pixel positions.
IrsRas sourceOf(const Pnm& p) {
  const IgcRect r(-3, -3, p.width + 3, p.height + 3);
  IrsRas v = IrsCreateRasRaster(IrsRasSpec(RGB, r));
  IrsBufWriteAccess<unsigned char> w;
  w.openWhole(v);
  uint32_t seed = 7;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x)
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1103515245u + 12345u;
        const bool inside = x >= 0 && y >= 0 && x < p.width && y < p.height;
        w.ptr()[static_cast<std::ptrdiff_t>(y - r.y0) * w.rowInc() + (x - r.x0) * w.pixelInc() + c] =
            inside ? p.bytes[(static_cast<size_t>(y) * p.width + x) * 3 + c] : static_cast<uint8_t>(seed >> 16);
      }
  return v;
}

std::vector<uint8_t> bytesOf(const IrsRasConst& v) {
  IrsBufReadAccess<unsigned char> a;
  a.openWhole(v);
  std::vector<uint8_t> out;
  const IgcRect r = v.rect();
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x)
      for (int c = 0; c < 3; ++c)
        out.push_back(a.ptr()[static_cast<std::ptrdiff_t>(y - r.y0) * a.rowInc() + (x - r.x0) * a.pixelInc() + c]);
  return out;
}

}  // namespace

TEST(IrsOpAffinePeer, QuarterTurnsAndFlipsMatchPamflipAndImageMagick) {
  PictavoTest::TempDir dir;
  for (const char* image : {"rose", "logo"}) {
    const std::string in = dir.file(std::string(image) + ".ppm");
    run(std::string(kMagick) + " " + image + ": -depth 8 " + in);
    const Pnm src = readPpm(in);
    ASSERT_GT(src.width, 0) << image;
    const IrsRas view = sourceOf(src);
    for (const Op& op : kOps) {
      const std::string viaMagick = dir.file(std::string(image) + "_" + op.name + "_im.ppm");
      const std::string viaPamflip = dir.file(std::string(image) + "_" + op.name + "_pam.ppm");
      run(std::string(kMagick) + " " + in + " " + op.magick + " " + viaMagick);
      run(std::string(kPamflip) + " " + op.pamflip + " " + in + " > " + viaPamflip);
      const Pnm im = readPpm(viaMagick), pam = readPpm(viaPamflip);
      const double W = src.width, H = src.height;
      const IgcAffine m(op.a, op.b, op.c, op.d, op.txW * W + op.txH * H, op.tyW * W + op.tyH * H);
      const IgcRect dst = op.swaps ? IgcRect(0, 0, src.height, src.width) : IgcRect(0, 0, src.width, src.height);
      ASSERT_EQ(im.width, dst.x1);
      ASSERT_EQ(pam.width, dst.x1);
      ASSERT_EQ(im.height, dst.y1);
      for (FilterId f : {FourierBox, Bilinear, Biquadric}) {
        IrsRas out = IrsCreateRasRaster(IrsRasSpec(RGB, dst));
        IrsAffineTransform(out, f, m, view);
        const std::vector<uint8_t> ours = bytesOf(out);
        EXPECT_TRUE(ours == im.bytes) << image << " " << op.name << " filter " << f << " against ImageMagick";
        EXPECT_TRUE(ours == pam.bytes) << image << " " << op.name << " filter " << f << " against pamflip";
      }
    }
  }
}
