// The unsharp mask's blur against vips' separable convolution of the tent
// mask 1, 2, .., 2n + 1, .., 2, 1 over (2n + 1)^2 in floating point, on
// random 8-bit gray and RGB images: at every pixel whose window lies inside
// the image, ours (amount -1 writes the blur) is the peer's mean truncated,
// or, where the x sums are divided first (n from 27), at most 2 below it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ImfOp/ImfOp_UnsharpMask.h"
#include "ImfOp/Support/ImfOpTestRas.h"
#include "Irs/Irs_Grab.h"
#include "TestFiles.h"
#include "TestPnm.h"

using namespace PictavoTest;

namespace {

TEST(ImfOp_UnsharpMaskPeer, TheBlurIsTheTentMeanTruncated) {
  Irs_Grab();
  TempDir dir;
  const struct {
    PixelTypeId type;
    int channels, n;
  } cases[] = {{Irs::BW, 1, 1}, {Irs::RGB, 3, 1}, {Irs::BW, 1, 3}, {Irs::RGB, 3, 4}, {Irs::BW, 1, 27}};
  for (const auto& c : cases) {
    const int w = 60 + 4 * c.n, h = 37 + 4 * c.n;
    IrsRas ras = ImfOpTest::randomRas(c.type, IgcRect(0, 0, w, h), 7 + c.n);
    const std::vector<int> in = ImfOpTest::samples(ras);
    const std::string a = dir.file("in.pnm"), mask = dir.file("tent.mat"), b = dir.file("out.v");
    writePnm(a, std::vector<uint8_t>(in.begin(), in.end()), w, h, c.channels, 255);
    {
      std::ofstream m(mask);
      m << 4 * c.n + 1 << " 1 " << (2 * c.n + 1) * (2 * c.n + 1) << " 0\n";
      for (int i = 0; i <= 4 * c.n; ++i) m << std::min(i, 4 * c.n - i) + 1 << (i == 4 * c.n ? "\n" : " ");
    }
    ASSERT_EQ(runCommand("vips convsep " + a + " " + b + " " + mask + " --precision float"), 0);
    // A float image: 64 header bytes, then the samples interleaved.
    std::ifstream f(b, std::ios::binary);
    std::vector<float> peer(static_cast<size_t>(w) * h * c.channels);
    f.seekg(64);
    f.read(reinterpret_cast<char*>(peer.data()), static_cast<std::streamsize>(peer.size() * sizeof(float)));
    ASSERT_TRUE(f.good());
    const IgcRect inner(2 * c.n, 2 * c.n, w - 2 * c.n, h - 2 * c.n);
    IrsRas dst = IrsCreateRasRaster(IrsRasSpec(c.type, inner));
    ImfOp_UnsharpMask::apply(dst, ras, -1.0, c.n, 0);
    const std::vector<int> ours = ImfOpTest::samples(dst);
    const double below = c.n >= 27 ? 2.0 : 1.0;
    int bad = 0;
    for (int y = inner.y0; y < inner.y1; ++y)
      for (int x = inner.x0; x < inner.x1; ++x)
        for (int k = 0; k < c.channels; ++k) {
          const double v = peer[(static_cast<size_t>(y) * w + x) * c.channels + k];
          const int o = ours[(static_cast<size_t>(y - inner.y0) * (w - 4 * c.n) + (x - inner.x0)) * c.channels + k];
          bad += !(o <= v + 1e-3 && o > v - below - 1e-3);
        }
    EXPECT_EQ(bad, 0) << IrsPixelType(c.type).name() << " n " << c.n;
  }
  Irs_Release();
}

}  // namespace
