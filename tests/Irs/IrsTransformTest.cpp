// The transform base (how transform and transformInPlace run a transform)
// and the multi-raster set's add.

#include <gtest/gtest.h>

#include <vector>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsTransform.h"
#include "Support/IrsRaise.h"

using namespace Irs;

namespace {

// The tests count on the pixels of a new raster reading 0 until put changes them.
IrsRas raster(PixelTypeId t, IgcRect r, double scale = 1.0) {
  IrsRas v = IrsCreateRasRaster(IrsRasSpec(t, r, scale));
  return v;
}

// Takes view coordinates and adds the offset to reach the buffer. The value goes into the first
// three samples, which serves grey and RGB alike. The view is const, but the pixels behind it are
// still written.
void put(const IrsRasConst& v, int x, int y, int value) {
  IrsSamples s;
  s.set(IgcDtBit8Id, value, value, value, 0, 0);
  v.buffer()->writePixelValue(IgcPos(x, y) + v.offset(), s);
}

// Returns the first sample only, which is the whole pixel for BW.
int at(const IrsRasConst& v, int x, int y) {
  IrsSamples s;
  v.buffer()->readPixelValue(IgcPos(x, y) + v.offset(), s);
  return s.bytes()[0];
}

// Records its calls; in place it adds 1 to every pixel of the raster and may
// move the raster to the target's rectangle.
class Probe : public IrsTransform {
 public:
  explicit Probe(bool inPlace, bool reachTarget = false) : inPlace_(inPlace), reachTarget_(reachTarget) {}
  IrsRasSpec neededSourceRect(const IrsRasSpec& dst, const IgcRect&) const override { return dst; }
  bool canRunInPlace(const IrsRasSpec&, const IrsRasSpec&, const IgcRect&) const override { return inPlace_; }
  void applyInPlace(IrsRas& ras, const IrsRasSpec& target, const IgcRect&) const override {
    ++inPlaceCalls;
    // Kept for comparing addresses, never for reading, since the buffer may be gone once the
    // transform returns.
    seen = ras.buffer();
    const IgcRect r = ras.rect();
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x) put(ras, x, y, at(ras, x, y) + 1);
    // Narrows the raster to the target's rectangle on the same buffer. The target's scale and type
    // are not applied, so a target that differs in those is still not reached.
    if (reachTarget_) ras = IrsRas(IrsRasConst(ras, target.rect));
  }
  void apply(IrsRas& dst, const IrsRasConst& src, const IgcRect&) const override {
    ++applyCalls;
    dst.copy(src);
  }
  // Mutable because the overridden functions are const and still have to record their calls.
  mutable int inPlaceCalls = 0;
  mutable int applyCalls = 0;
  mutable const IrsBuf* seen = nullptr;

 private:
  bool inPlace_, reachTarget_;
};

// Overrides just the two queries, leaving apply and applyInPlace to the base so that their raising
// can be tested.
class Bare : public IrsTransform {
 public:
  IrsRasSpec neededSourceRect(const IrsRasSpec& dst, const IgcRect&) const override { return dst; }
  bool canRunInPlace(const IrsRasSpec&, const IrsRasSpec&, const IgcRect&) const override { return false; }
};

// Keeps the area's own iteration order, which the node order is checked against.
std::vector<IgcRect> rects(const IgcRectArea& a) {
  std::vector<IgcRect> out;
  for (const IgcRect& r : a) out.push_back(r);
  return out;
}

// The node's rect is in target coordinates, while view is the raster's rectangle in its own
// coordinates. They differ when the scales differ.
struct PatchSeen {
  IgcRect view, rect;
  double scale;
};

std::vector<PatchSeen> patches(IrsRasMulti& m) {
  std::vector<PatchSeen> out;
  for (IrsRasMulti_Node& n : m.patches) {
    // The node has a field named rect, so the raster's rect() function is reached through an
    // IrsRas reference.
    const IrsRas& v = n;
    out.push_back({v.rect(), n.rect, v.scale()});
  }
  return out;
}

}  // namespace

TEST(IrsTransform, BaseVirtualsRaise) {
  Bare t;
  IrsRas a = raster(BW, IgcRect(0, 0, 2, 2));
  // Pass 0 calls applyInPlace and pass 1 calls apply.
  for (int which = 0; which < 2; ++which) {
    IrsRaised r = IrsCatchRaise([&] {
      if (which == 0)
        t.applyInPlace(a, a.spec(), a.rect());
      else
        t.apply(a, a, a.rect());
    });
    EXPECT_TRUE(r.logicError) << which;
    EXPECT_EQ(r.description, IrsLogicErrorText("IrsTransform virtual not defined"));
  }
  // transform on a transform that does not run in place reaches the base apply.
  EXPECT_TRUE(IrsCatchRaise([&] { t.transform(a, a, a.rect()); }).logicError);
}

TEST(IrsTransform, NotInPlaceCallsApplyOnly) {
  Probe t(false);
  IrsRas src = raster(BW, IgcRect(0, 0, 3, 3)), dst = raster(BW, IgcRect(0, 0, 3, 3));
  put(src, 1, 1, 40);
  t.transform(dst, src, dst.rect());
  EXPECT_EQ(t.applyCalls, 1);
  EXPECT_EQ(t.inPlaceCalls, 0);
  // 40 and not 41: the in-place route would have added 1.
  EXPECT_EQ(at(dst, 1, 1), 40);
}

TEST(IrsTransform, InPlaceWorksOnACopyAndConvertsIntoTheDestination) {
  Probe t(true);
  IrsRas src = raster(BW, IgcRect(2, 2, 6, 6)), dst = raster(BW, IgcRect(0, 0, 8, 8));
  put(src, 3, 4, 40);
  t.transform(dst, src, dst.rect());
  EXPECT_EQ(t.applyCalls, 0);
  EXPECT_EQ(t.inPlaceCalls, 1);
  // The transform must work on a copy, because applyInPlace overwrites the pixels it is given.
  EXPECT_NE(t.seen, src.buffer());
  EXPECT_EQ(at(src, 3, 4), 40);  // the source is left alone
  EXPECT_EQ(at(dst, 3, 4), 41);
  // This source pixel was never set, so it is 0 + 1. It shows that the whole source rectangle was
  // processed and carried over.
  EXPECT_EQ(at(dst, 2, 2), 1);
  EXPECT_EQ(at(dst, 1, 1), 0);  // outside the source's rectangle
}

TEST(IrsTransform, TransformInPlaceKeepsTheBufferWhenTheTargetIsReached) {
  IrsRas ras = raster(BW, IgcRect(0, 0, 6, 6));
  const IrsBuf* before = ras.buffer();
  Probe reach(true, true);
  // Probe does not read the last rectangle, so an empty one will do here and below.
  reach.transformInPlace(ras, IrsRasSpec(BW, IgcRect(1, 1, 4, 4)), IgcRect());
  EXPECT_EQ(ras.buffer(), before);
  EXPECT_EQ(ras.rect(), IgcRect(1, 1, 4, 4));

  // The type and the rectangle reached at another scale: a new raster at the
  // target's scale.
  IrsRas scaled = raster(BW, IgcRect(0, 0, 6, 6));
  put(scaled, 2, 2, 5);
  const IrsBuf* unscaled = scaled.buffer();
  reach.transformInPlace(scaled, IrsRasSpec(BW, IgcRect(1, 1, 4, 4), 0.25), IgcRect());
  EXPECT_NE(scaled.buffer(), unscaled);
  EXPECT_EQ(scaled.rect(), IgcRect(1, 1, 4, 4));
  EXPECT_EQ(scaled.scale(), 0.25);
  // The pixel keeps its coordinates although the scale went from 1 to 0.25: the conversion carries
  // pixels over by position and does not resample. The value is 5 + 1.
  EXPECT_EQ(at(scaled, 2, 2), 6);

  // Not reached (another rectangle): a new raster of the target, converted.
  IrsRas other = raster(BW, IgcRect(0, 0, 6, 6));
  put(other, 2, 2, 9);
  const IrsBuf* old = other.buffer();
  Probe stay(true, false);
  stay.transformInPlace(other, IrsRasSpec(BW, IgcRect(2, 2, 9, 9), 0.5), IgcRect());
  EXPECT_NE(other.buffer(), old);
  EXPECT_EQ(other.rect(), IgcRect(2, 2, 9, 9));
  EXPECT_EQ(other.scale(), 0.5);
  // Pixel (2, 2) lies in the overlap of the old rectangle and the target, so its value must
  // survive as 9 + 1.
  EXPECT_EQ(at(other, 2, 2), 10);

  // Another pixel type: converted into it.
  IrsRas grey = raster(BW, IgcRect(0, 0, 4, 4));
  put(grey, 1, 1, 70);
  stay.transformInPlace(grey, IrsRasSpec(RGB, IgcRect(0, 0, 4, 4)), IgcRect());
  EXPECT_EQ(grey.pixelType(), IrsPixelType(RGB));
  IrsSamples px;
  grey.buffer()->readPixelValue(IgcPos(1, 1) + grey.offset(), px);
  // The single grey sample, 70 + 1, has to reach the first and the third colour sample.
  EXPECT_EQ(px.bytes()[0], 71);
  EXPECT_EQ(px.bytes()[2], 71);
}

TEST(IrsRasMulti, TargetScaleRasterGoesToTheFrontOneNodePerRectangle) {
  struct Case {
    PixelTypeId target, raster;
    bool exact;
  } cases[] = {{RGB, RGB, true}, {RGB16, RGB, true}, {RGB, RGB16, false}, {Matte, RGB, false}};
  // The types decide only between exact and approximate, not where nodes go. An RGB raster is
  // exact for an RGB16 target, but not the other way round.
  for (const Case& c : cases) {
    IrsRasMulti m;
    m.targetScale = 1.0;
    m.targetType = c.target;
    m.wanted = IgcRectArea(IgcRect(0, 0, 100, 100));
    IrsRas first = raster(c.raster, IgcRect(0, 0, 50, 50));
    // The two rectangles share rows 5 to 10, and an area may divide them in its own way. The node
    // count is therefore compared with the area's own list instead of a fixed 2.
    IgcRectArea region(IgcRect(0, 0, 10, 10));
    region.addRect(IgcRect(20, 5, 30, 15));
    m.add(first, region);
    std::vector<PatchSeen> p = patches(m);
    ASSERT_EQ(p.size(), rects(region).size()) << c.raster;
    // Front insertion: the last rectangle of the region comes first.
    std::vector<IgcRect> rr = rects(region);
    for (size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(p[i].rect, rr[rr.size() - 1 - i]);
      // Raster and target have the same scale, so the two coordinate systems coincide.
      EXPECT_EQ(p[i].view, p[i].rect);
    }
    EXPECT_EQ(m.covered, region);
    EXPECT_EQ(m.exact.isEmpty(), !c.exact) << c.raster;
    EXPECT_EQ(m.approximate.isEmpty(), c.exact) << c.raster;

    // A later raster at the target scale goes in front of the first.
    IrsRas second = raster(c.raster, IgcRect(40, 40, 60, 60));
    m.add(second, IgcRectArea(IgcRect(40, 40, 60, 60)));
    EXPECT_EQ(static_cast<IrsRas&>(*m.patches.first()).buffer(), second.buffer());
  }
}

TEST(IrsRasMulti, CoarserRasterAddsOnlyTheUncoveredPartAtTheBack) {
  IrsRasMulti m;
  m.targetScale = 1.0;
  m.targetType = RGB;
  m.wanted = IgcRectArea(IgcRect(0, 0, 20, 20));
  IrsRas fine = raster(RGB, IgcRect(0, 0, 20, 10));
  m.add(fine, IgcRectArea(IgcRect(0, 0, 20, 10)));
  // Half resolution: raster pixel (x, y) covers target (2x, 2y)..(2x+2, 2y+2).
  IrsRas coarse = raster(RGB, IgcRect(0, 0, 8, 8), 0.5);
  m.add(coarse, IgcRectArea(IgcRect(0, 0, 20, 20)));
  std::vector<PatchSeen> p = patches(m);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].rect, IgcRect(0, 0, 20, 10));
  // Clipped to the raster at the target scale (0..16), uncovered part only.
  EXPECT_EQ(p[1].rect, IgcRect(0, 10, 16, 16));
  // The target rectangle times 0.5: (0, 10, 16, 16) becomes (0, 5, 8, 8).
  EXPECT_EQ(p[1].view, IgcRect(0, 5, 8, 8));
  EXPECT_EQ(p[1].scale, 0.5);
  EXPECT_EQ(m.approximate, IgcRectArea(IgcRect(0, 10, 16, 16)));
  EXPECT_EQ(m.exact, IgcRectArea(IgcRect(0, 0, 20, 10)));

  // Odd target rectangles round outward on the raster and stay in it.
  IrsRasMulti odd;
  odd.targetScale = 1.0;
  odd.targetType = RGB;
  odd.wanted = IgcRectArea(IgcRect(0, 0, 20, 20));
  odd.add(coarse, IgcRectArea(IgcRect(3, 3, 7, 16)));
  p = patches(odd);
  ASSERT_EQ(p.size(), 1u);
  // Halving (3, 3, 7, 16) gives (1.5, 1.5, 3.5, 8); the near edges round down to 1 and the far
  // edges up to 4 and 8.
  EXPECT_EQ(p[0].view, IgcRect(1, 1, 4, 8));

  // A finer raster whose rounded-out view would pass its edge is cut to it.
  IrsRasMulti cut;
  cut.targetScale = 1.0;
  cut.targetType = RGB;
  cut.wanted = IgcRectArea(IgcRect(0, 0, 20, 20));
  cut.add(raster(RGB, IgcRect(0, 0, 10, 10), 1.5), IgcRectArea(IgcRect(0, 0, 20, 20)));
  p = patches(cut);
  ASSERT_EQ(p.size(), 1u);
  // At the target scale the raster ends at 10 / 1.5 = 6.67, rounded out to 7. Going back, 7 * 1.5
  // = 10.5 would round out to 11, so the view is cut to the raster's edge at 10.
  EXPECT_EQ(p[0].rect, IgcRect(0, 0, 7, 7));
  EXPECT_EQ(p[0].view, IgcRect(0, 0, 10, 10));

  // The same raster again adds nothing.
  odd.add(coarse, IgcRectArea(IgcRect(3, 3, 7, 16)));
  // The first add already covered this region, so the uncovered part is empty and no node is made.
  EXPECT_EQ(odd.patches.count(), 1);
}

TEST(IrsRasMulti, FinerRasterCountsAsTargetScaleOnlyWhenAsked) {
  for (bool finerIsExact : {false, true}) {
    IrsRasMulti m;
    m.targetScale = 0.5;
    m.targetType = RGB;
    m.finerIsExact = finerIsExact;
    m.wanted = IgcRectArea(IgcRect(0, 0, 10, 10));
    IrsRas first = raster(RGB, IgcRect(0, 0, 10, 10), 0.5);
    m.add(first, IgcRectArea(IgcRect(0, 0, 10, 2)));
    IrsRas finer = raster(RGB, IgcRect(0, 0, 20, 20), 1.0);
    // Target rows 2 to 4 at scale 0.5 are rows 4 to 8 of the finer raster, whose view is therefore
    // (0, 4, 20, 8).
    m.add(finer, IgcRectArea(IgcRect(0, 2, 10, 4)));
    std::vector<PatchSeen> p = patches(m);
    ASSERT_EQ(p.size(), 2u);
    // A raster counted as exact goes to the front, index 0; otherwise it goes behind the first
    // one, at index 1.
    EXPECT_EQ(p[finerIsExact ? 0 : 1].scale, 1.0);
    EXPECT_EQ(p[finerIsExact ? 0 : 1].view, IgcRect(0, 4, 20, 8));
    // Each add covers 10 by 2 target pixels, so the exact area is 40 when the finer raster counts
    // and 20 when it does not.
    EXPECT_EQ(m.exact.area(), finerIsExact ? 40 : 20);
    EXPECT_EQ(m.approximate.area(), finerIsExact ? 0 : 20);
  }
}

TEST(IrsRasMulti, AddBeforeTheTargetScaleIsSetRaises) {
  IrsRasMulti m;
  // Only wanted is set. The add must raise before it creates a node, so the patch list has to stay
  // empty.
  m.wanted = IgcRectArea(IgcRect(0, 0, 4, 4));
  IrsRas r = raster(RGB, IgcRect(0, 0, 4, 4));
  EXPECT_TRUE(IrsCatchRaise([&] { m.add(r, IgcRectArea(IgcRect(0, 0, 4, 4))); }).logicError);
  EXPECT_TRUE(m.patches.isEmpty());
}
