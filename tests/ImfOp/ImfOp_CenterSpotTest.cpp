// Centre spot: the worked values on a frozen node, every type against the
// factor rule written here (alpha unchanged), reduced scales, untrusted
// strengths, radii and offsets.

#include "ImfOp/ImfOp_CenterSpot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ImfOp/Support/ImfOpPointCheck.h"

using namespace ImfOpTest;

namespace {

// The operator frozen on a root of the size.
IgcSmartPointer<ImfOp_CenterSpot> frozen(IgcXY dim, int strength, int radius, int ox = 0, int oy = 0,
                                         PixelTypeId type = Irs::RGB) {
  auto root = ImfTestLeaf::root(dim, type);
  IgcSmartPointer<ImfOp_CenterSpot> op(new ImfOp_CenterSpot(IgcRectArea(IgcRect(dim)), strength, radius, ox, oy));
  ImfTAS_HotlistSet hot;
  op->setPredecessor(root.get(), &hot);
  return op;
}

// The rule, from its text, for pixel (x, y) at scale s of an image w x h.
void ref(int* px, const IrsPixelType& t, int x, int y, int w, int h, int strength, int radius, int ox, int oy,
         double s) {
  // The sample size comes from the pixel type handed in; the operators here are often frozen on a
  // different type from the raster they run on.
  const bool wide = t.dataType() == IgcDtBit16Id;
  const double M = wide ? 65535 : 255;
  // A reduced image rounds its size up, and the centre is then found in the reduced size, not
  // scaled down from the full one.
  const int W = int(std::ceil(w * s)), H = int(std::ceil(h * s));
  // An even side takes the later of its two middle pixels: 200 gives ceil(99.5) = 100, 199 gives
  // ceil(99) = 99. Offsets shrink with the scale.
  const int cx = int(std::ceil(W * 0.5 + ox * s - 0.5)), cy = int(std::ceil(H * 0.5 + oy * s - 0.5));
  // The centre has distance 0, so it takes M instead of a division by zero. Elsewhere strength 32
  // means a factor of 1 at the radius: radius 100 at distance 50 gives 2.
  const double f = x == cx && y == cy ? M : radius * s / std::hypot(x - cx, y - cy) * (strength / 32.0);
  const int n = t.numComponents();
  for (int c = 0; c < n; ++c) {
    // Four components count as inks and are divided by the factor. Zero ink stays 0 even where the
    // factor is not positive; other inks then go to the maximum, while light values go to 0.
    const double v = n == 4 ? (px[c] ? (f > 0 ? px[c] / f : M) : 0) : std::max(0.0, px[c] * f);
    // Fractions are dropped, not rounded: 100 * 0.7071 gives 70. The bound is applied before the
    // conversion to int.
    px[c] = int(std::min(M, std::floor(v)));
  }
}

int at(const IrsRas& r, int x, int y, int c) {
  IrsRas one(r, IgcRect(x, y, x + 1, y + 1));
  return samples(one)[c];
}

TEST(ImfOp_CenterSpot, WorkedValues) {
  auto op = frozen(IgcXY(201, 201), 32, 100);
  IrsRas r = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 201, 201)));
  put(r, std::vector<int>(201 * 201 * 3, 100));
  // A view on the pixels of r: values put here are what the operator reads, and reading it after
  // the run shows the result.
  IrsRas centre(r, IgcRect(100, 100, 101, 101));
  put(centre, {0, 7, 100});
  op->runPoint(r);
  EXPECT_EQ(samples(centre), (std::vector<int>{0, 255, 255}));
  EXPECT_EQ(at(r, 200, 100, 0), 100);  // at the radius: unchanged
  EXPECT_EQ(at(r, 150, 100, 0), 200);  // half-way: doubled
  EXPECT_EQ(at(r, 0, 0, 0), 70);       // x 0.707
  EXPECT_EQ(at(r, 101, 100, 0), 255);  // clamped
  // Centres of even and odd sizes; strength 0 leaves only the centre.
  for (int side : {200, 199}) {
    // With strength 0 the factor is 0 away from the centre, so 9 becomes 0; at the centre it is
    // 255 and 9 clamps to 255.
    auto z = frozen(IgcXY(side, side), 0, 50);
    IrsRas q = IrsCreateRasRaster(IrsRasSpec(Irs::BW, IgcRect(0, 0, side, side)));
    put(q, std::vector<int>(side * side, 9));
    z->runPoint(q);
    const std::vector<int> s = samples(q);
    const int c = side == 200 ? 100 : 99;
    for (int i = 0; i < side * side; ++i) ASSERT_EQ(s[i], i == c * side + c ? 255 : 0) << side << " " << i;
  }
  // 16 bits: the centre becomes 65535 (light) or v / 65535 (inks).
  auto w = frozen(IgcXY(5, 5), 32, 2, 0, 0, Irs::RGB16);
  // A raster of one pixel placed at (2, 2), the centre of 5 x 5. The distance is taken from image
  // coordinates, not from the raster's own corner.
  IrsRas l = IrsCreateRasRaster(IrsRasSpec(Irs::RGB16, IgcRect(2, 2, 3, 3)));
  put(l, {1, 2, 3});
  w->runPoint(l);
  EXPECT_EQ(samples(l), (std::vector<int>{65535, 65535, 65535}));
  IrsRas k = IrsCreateRasRaster(IrsRasSpec(Irs::CMYK16, IgcRect(2, 2, 3, 3)));
  put(k, {65535, 65534, 100, 0});
  w->runPoint(k);
  // 65535 / 65535 is exactly 1, while 65534 / 65535 falls just short and is cut to 0.
  EXPECT_EQ(samples(k), (std::vector<int>{1, 0, 0, 0}));
}

TEST(ImfOp_CenterSpot, EveryTypeFollowsTheFactorRuleAtEveryScale) {
  // Zero or negative strength and negative radius are included, as they take the branches for a
  // factor that is not positive.
  const int params[][4] = {{32, 10, 0, 0}, {50, 25, -7, 12}, {5, 3, 30, -30}, {0, 10, 0, 0}, {-20, 10, 3, 3}, {40, -8, 0, 0}};
  for (const auto& p : params)
    for (double scale : {1.0, 0.5}) {
      auto op = frozen(IgcXY(80, 60), p[0], p[1], p[2], p[3]);
      for (PixelTypeId id : pointTypes()) {
        // The rectangle starts above the image, at y = -2, so rows outside it must follow the same
        // rule.
        const IgcRect rect(3, -2, 40, 29);
        IrsRas r = randomRas(id, rect, 17);
        // The scale travels with the raster, so one frozen operator serves both scales; it has to
        // be set before runPoint.
        r.setScale(scale);
        // Taken before the run, since runPoint changes r in place; ref then turns this copy into
        // the expected result.
        std::vector<int> e = samples(r);
        const int n = IrsPixelType(id).numComponents();
        for (int y = rect.y0; y < rect.y1; ++y)
          for (int x = rect.x0; x < rect.x1; ++x)
            ref(&e[(size_t(y - rect.y0) * (rect.x1 - rect.x0) + (x - rect.x0)) * n], IrsPixelType(id), x, y, 80, 60, p[0],
                p[1], p[2], p[3], scale);
        op->runPoint(r);
        EXPECT_EQ(samples(r), e) << IrsPixelType(id).name() << " " << p[0] << " " << p[1] << " at " << scale;
      }
    }
}

TEST(ImfOp_CenterSpot, AlphaIsKeptAndUntrustedOffsetsStayInRange) {
  // The int32 ends for strength, radius and both offsets. No exact values are expected, just
  // samples within 0 to 255 and alpha left alone.
  auto op = frozen(IgcXY(50, 50), 2147483647, 2147483647, 2147483647, -2147483647 - 1);
  IrsRas r = IrsCreateRasAlpha(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 50, 50)));
  put(r, std::vector<int>(50 * 50 * 3, 10));
  // The alpha plane is reached through r, so the 77s put into it are there when the operator runs
  // on r.
  IrsRas a = r.alpha();
  put(a, std::vector<int>(50 * 50, 77));
  op->runPoint(r);
  EXPECT_EQ(samples(a), std::vector<int>(50 * 50, 77));
  for (int v : samples(r)) ASSERT_TRUE(v >= 0 && v <= 255);
}

}  // namespace
