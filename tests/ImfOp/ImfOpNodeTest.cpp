// The operators as nodes of an image on the real scheduler: every tile of
// the head equals the operator's body applied to the whole image (black
// beyond the edges for the neighbourhood operators), undo and redo show the
// same pixels as the operations applied from scratch, tiles outside an
// operator's area are the predecessor's very tiles, reduced views follow
// the operator's scale support, and tile failures carry the operator's
// exception.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Igc/IgcBag.h"
#include "Igc/IgcKeys.h"
#include "Igc/IgcStorable.h"
#include "Irs/IrsBagItems.h"
#include "IgcWork/IgcWaiter.h"
#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/Support/ImfTestImages.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "ImfOp/ImfConvolve3x3.h"
#include "ImfOp/ImfOp_ChangePixelType.h"
#include "ImfOp/ImfOp_Convolution3x3.h"
#include "ImfOp/ImfOp_GaussianBlur.h"
#include "ImfOp/ImfOp_LevelsAdjust.h"
#include "ImfOp/ImfOp_RemapChannels.h"

namespace {

const IgcXY kSize(300, 200);

// The whole image through one operator, as the bodies compute it.
using Whole = std::function<IrsRas(const IrsRasConst&)>;

// A neighbourhood body over the image: the source padded with black by the
// border.
template <class Body>
IrsRas neighbourhood(const IrsRasConst& in, int border, const Body& body) {
  const IgcRect r = in.rect();
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(in.pixelType(), IgcRect(r.x0 - border, r.y0 - border, r.x1 + border, r.y1 + border)));
  src.clear();
  src.copy(in);
  IrsRas out = IrsCreateRasRaster(IrsRasSpec(in.pixelType(), r));
  body(out, IrsRasConst(src));
  return out;
}

IrsRas rasOf(const ImfTestPixels& p, PixelTypeId type = Irs::RGB) {
  IrsRas r = IrsCreateRasRaster(IrsRasSpec(type, p.rect));
  IrsBufWriteAccess<unsigned char> acc;
  acc.open(r, p.rect);
  for (int y = p.rect.y0; y < p.rect.y1; ++y)
    for (int x = p.rect.x0; x < p.rect.x1; ++x)
      for (int c = 0; c < p.n; ++c) acc.ptr()[(y - p.rect.y0) * acc.rowInc() + (x - p.rect.x0) * acc.pixelInc() + c] = p.at(x, y, c);
  acc.end();
  return r;
}

int worstDifference(const ImfTestPixels& a, const ImfTestPixels& b) {
  EXPECT_EQ(a.rect, b.rect);
  EXPECT_EQ(a.s.size(), b.s.size());
  int worst = 0;
  for (size_t i = 0; i < std::min(a.s.size(), b.s.size()); ++i) worst = std::max(worst, std::abs(a.s[i] - b.s[i]));
  return worst;
}

struct Operation {
  std::string name;
  std::function<IgcSmartPointer<ImfNode>()> make;
  Whole whole;
  bool derivedBelowFullScale;  // the neighbourhood operators
};

ImfLevelsSpec kLevels[4] = {{10, 240, 1.3, 250, 5}, {0, 200, 0.7, 255, 20}, {30, 255, 2.2, 180, 0}, {5, 250, 1.0, 0, 255}};

std::vector<Operation> operations() {
  static uint8_t t[3][256];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) t[c][i] = static_cast<uint8_t>((i * (c + 2) + 40 * c) & 255);
  const IgcRectArea all{IgcRect(kSize)};
  std::vector<Operation> ops;
  ops.push_back({"Laplacian",
                 [] { return IgcSmartPointer<ImfNode>(new ImfOp_Convolution3x3(ImfKernel3x3::laplacianEdge(0))); },
                 [](const IrsRasConst& in) {
                   return neighbourhood(in, 1, [](IrsRas& d, const IrsRasConst& s) {
                     ImfConvolve3x3(d, s, ImfKernel3x3::laplacianEdge(0));
                   });
                 },
                 true});
  ops.push_back({"Blur More",
                 [] { return IgcSmartPointer<ImfNode>(new ImfOp_Convolution3x3(ImfKernel3x3::blurMore())); },
                 [](const IrsRasConst& in) {
                   return neighbourhood(in, 1, [](IrsRas& d, const IrsRasConst& s) {
                     ImfConvolve3x3(d, s, ImfKernel3x3::blurMore());
                   });
                 },
                 true});
  ops.push_back({"Gaussian 2", [all] { return IgcSmartPointer<ImfNode>(new ImfOp_GaussianBlur(all, 2)); },
                 [](const IrsRasConst& in) {
                   const ImfGaussianBody g(2);
                   return neighbourhood(in, g.border, [&](IrsRas& d, const IrsRasConst& s) { g.apply(d, s); });
                 },
                 true});
  ops.push_back({"Levels", [all] { return IgcSmartPointer<ImfNode>(new ImfOp_LevelsAdjust(all, 4, kLevels)); },
                 [](const IrsRasConst& in) {
                   IrsRas out = IrsRas(in).duplicate();
                   ImfLevelsTables tables;
                   tables.build(4, kLevels);
                   tables.apply(out);
                   return out;
                 },
                 false});
  ops.push_back({"Curves",
                 [all] { return IgcSmartPointer<ImfNode>(new ImfOp_RemapChannels(all, t[0], t[1], t[2], nullptr)); },
                 [](const IrsRasConst& in) {
                   IrsRas out = IrsRas(in).duplicate();
                   ImfRemapTables(t[0], t[1], t[2], nullptr).apply(out);
                   return out;
                 },
                 false});
  return ops;
}

class ImfOpNodeTest : public ImfSchedulerFixture {
 protected:
  void SetUp() override {
    ImfSchedulerFixture::SetUp();
    input = ImfTestPatternRas(IgcRect(kSize));
    anchor = IgcSmartPointer<ImfAnchor_SmallRas>(new ImfAnchor_SmallRas(input));
    anchor->freeze();
    image = ImfImage::create(anchor.get());
  }
  void TearDown() override {
    nodes.clear();
    image.release();
    anchor.release();
    input = IrsRas();
    ImfSchedulerFixture::TearDown();
  }
  ImfImageState& head() { return *image->head()->peekState(); }
  ImfTestPixels show(double scale = 1.0) { return ImfTestRead(head(), ImfTestRequest(scale)); }
  void push(const Operation& op) {
    IgcSmartPointer<ImfNode> n = op.make();
    n->setName(op.name.c_str());
    nodes.push_back(n);
    image->push(n.get(), 0);
  }
  // The operations applied one after the other to the whole input.
  ImfTestPixels fromScratch(const std::vector<const Operation*>& ops) {
    IrsRas r = input;
    for (const Operation* op : ops) r = op->whole(r);
    return ImfTestPixelsOf(r, r.rect());
  }

  IrsRas input;
  IgcSmartPointer<ImfAnchor_SmallRas> anchor;
  IgcSmartPointer<ImfImage> image;
  std::vector<IgcSmartPointer<ImfNode>> nodes;
};

TEST_F(ImfOpNodeTest, RemappingFailsItsTilesWithTheOperatorsException) {
  static uint8_t t0[256];
  IgcSmartPointer<ImfNode> curves(new ImfOp_RemapChannels(IgcRectArea(IgcRect(kSize)), t0, nullptr, nullptr, nullptr));
  image->push(curves.get(), 0);
  IgcSmartPointer<ImfTile> t = ImfTileAddr(1.0, 0, 0, 128, 128, curves->peekState()).tile();
  ASSERT_TRUE(t);
  IgcWaiter w(t.get());
  EXPECT_FALSE(w.wait(IgcPriRank::class3Half));
  ASSERT_TRUE(w.exception());
  EXPECT_STREQ(w.exception()->rootCause()->description(),
               "Incorrect channel count for specified image. Specified: 1 Expected: 3.");
  IgcClearExceptionQueue();
}

TEST_F(ImfOpNodeTest, EveryTileEqualsTheBodyOverTheWholeImage) {
  for (const Operation& op : operations()) {
    push(op);
    EXPECT_EQ(show(), fromScratch({&op})) << op.name;
    image->undo(1);
  }
}

TEST_F(ImfOpNodeTest, AnImageOfOneTileGetsItsBorderToo) {
  input = ImfTestPatternRas(IgcRect(IgcXY(50, 37)));
  image.release();
  anchor = IgcSmartPointer<ImfAnchor_SmallRas>(new ImfAnchor_SmallRas(input));
  anchor->freeze();
  image = ImfImage::create(anchor.get());
  for (const Operation& op : operations()) {
    if (!op.derivedBelowFullScale) continue;
    IgcSmartPointer<ImfNode> n = op.make();
    if (auto* blur = dynamic_cast<ImfOp_GaussianBlur*>(n.get())) n = IgcSmartPointer<ImfNode>(new ImfOp_GaussianBlur(IgcRectArea(IgcRect(IgcXY(50, 37))), blur->body.radius));
    image->push(n.get(), 0);
    EXPECT_EQ(show(), fromScratch({&op})) << op.name;
    image->undo(1);
  }
}

TEST_F(ImfOpNodeTest, UndoAndRedoShowTheOperationsAppliedFromScratch) {
  const std::vector<Operation> ops = operations();
  // Push, undo and redo in a fixed mixed order; after each step the head
  // shows the operations that are done, applied from scratch.
  std::vector<const Operation*> done, undone;
  auto check = [&](const std::string& step) { EXPECT_EQ(show(), fromScratch(done)) << step; };
  const struct {
    char what;  // p push, u undo, r redo
    int op;
  } steps[] = {{'p', 0}, {'p', 2}, {'p', 3}, {'u', 0}, {'u', 0}, {'r', 0}, {'p', 4}, {'u', 0},
               {'u', 0}, {'u', 0}, {'r', 0}, {'p', 1}, {'p', 2}, {'u', 0}, {'r', 0}};
  for (const auto& s : steps) {
    if (s.what == 'p') {
      push(ops[s.op]);
      done.push_back(&ops[s.op]);
      undone.clear();
      check("push " + ops[s.op].name);
    } else if (s.what == 'u') {
      image->undo(1);
      undone.push_back(done.back());
      done.pop_back();
      check("undo");
    } else {
      image->redo(1);
      done.push_back(undone.back());
      undone.pop_back();
      check("redo");
    }
  }
}

TEST_F(ImfOpNodeTest, TilesOutsideTheChangedAreaAreThePredecessorsVeryTiles) {
  // A blur of the top-left corner: tiles away from it are the anchor's.
  IgcSmartPointer<ImfNode> blur(new ImfOp_GaussianBlur(IgcRectArea(IgcRect(0, 0, 40, 40)), 1));
  image->push(blur.get(), 0);
  show();
  auto tileOf = [](ImfImageState* s, int x, int y) {
    IgcSmartPointer<ImfTile> t = ImfTileAddr(1.0, x, y, 128, 128, s).tile();
    if (t) {
      IgcWaiter w(t.get());
      EXPECT_TRUE(w.wait(IgcPriRank::class3Half));
    }
    return t;
  };
  ImfImageState* top = blur->peekState();
  IgcSmartPointer<ImfTile> changed = tileOf(top, 0, 0);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->state(), top);
  for (IgcXY t : {IgcXY(1, 0), IgcXY(2, 1), IgcXY(0, 1)}) {
    IgcSmartPointer<ImfTile> mine = tileOf(top, t.x, t.y);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine.get(), tileOf(anchor.get(), t.x, t.y).get()) << t.x << "," << t.y;
  }
}

TEST_F(ImfOpNodeTest, ReducedViewsFollowTheScaleSupport) {
  for (const Operation& op : operations()) {
    push(op);
    const ImfTestPixels full = fromScratch({&op});
    ImfTestPixels level = full;
    ImfTestPixels reducedInput = ImfTestPixelsOf(input, input.rect());
    for (double scale : {0.5, 0.25}) {
      level = ImfTestReduce2(level);
      reducedInput = ImfTestReduce2(reducedInput);
      const ImfTestPixels shown = show(scale);
      if (op.derivedBelowFullScale) {
        // Scaled down from the full-resolution result.
        EXPECT_LE(worstDifference(shown, level), 1) << op.name << " at " << scale;
      } else {
        // Computed on the reduced level itself.
        const IrsRas r = op.whole(rasOf(reducedInput));
        EXPECT_EQ(shown, ImfTestPixelsOf(r, r.rect())) << op.name << " at " << scale;
      }
    }
    image->undo(1);
  }
}

TEST_F(ImfOpNodeTest, ClonesComputeAsTheirOriginals) {
  for (const Operation& op : operations()) {
    IgcSmartPointer<ImfNode> original = op.make();
    IgcSmartPointer<ImfNode> copy = original->clone();
    ASSERT_TRUE(copy) << op.name;
    image->push(copy.get(), 0);
    EXPECT_EQ(show(), fromScratch({&op})) << op.name;
    image->undo(1);
  }
}

}  // namespace

namespace {

TEST_F(ImfOpNodeTest, PixelTypeChangesEqualTheConversionLayer) {
  const PixelTypeId targets[] = {Irs::CMYK, Irs::BGR, Irs::WB, Irs::RGB};
  for (PixelTypeId target : targets) {
    IgcSmartPointer<ImfOp_ChangePixelType> change(new ImfOp_ChangePixelType(target));
    change->setName("ChangePixelType");
    image->push(change.get(), 0);
    // The type is the image's at once, before any tile is computed.
    EXPECT_EQ(image->head()->peekState()->pixelType(), IrsPixelType(target));
    for (double scale : {1.0, 0.5, 0.25}) {
      // A level is converted from the predecessor's own level.
      IrsRas level = input;
      for (double s = 1.0; s > scale; s /= 2) {
        IrsRas half = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(IgcXY((level.rect().x1 + 1) / 2, (level.rect().y1 + 1) / 2))));
        half.reduce(level, 2);
        level = half;
      }
      IrsRas want = IrsCreateRasRaster(IrsRasSpec(target, level.rect()));
      want.convert(level, 1);
      EXPECT_EQ(show(scale), ImfTestPixelsOf(want, want.rect())) << IrsPixelType(target).name() << " at " << scale;
    }
    EXPECT_EQ(change->tileDim(0.25), anchor->tileDim(0.25));
    EXPECT_EQ(change->tileDim(0.3), IgcXY(128, 128));
    image->undo(1);
    EXPECT_EQ(image->head()->peekState()->pixelType(), IrsPixelType(Irs::RGB));
  }
}

TEST_F(ImfOpNodeTest, APixelTypeResolvedAtFreezeFollowsTheColourGroup) {
  IgcSmartPointer<ImfOp_ChangePixelType> change(new ImfOp_ChangePixelType(IrsPixelType()));
  change->bitsPerSample = 16;
  image->push(change.get(), 0);
  EXPECT_EQ(change->targetType, IrsPixelType(Irs::RGB16));
  EXPECT_FALSE(change->explicitType);
}

// The drivers' alpha steps, on rasters with a varying alpha plane: the
// catalogue's operators keep it, a point operator without its own alpha step
// transforms it like colour.
class ImfTestInvert : public ImfOp_Filter1x1 {
 public:
  void computeRect(IrsRas& work) const override {
    const IgcRect r = work.rect();
    IrsBufWriteAccess<unsigned char> acc;
    acc.open(work, r);
    const int n = work.numComponents();
    for (int y = 0; y < r.y1 - r.y0; ++y)
      for (int x = 0; x < r.x1 - r.x0; ++x)
        for (int c = 0; c < n; ++c) {
          unsigned char& v = acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + c];
          v = uint8_t(255 - v);
        }
    acc.end();
  }
  IgcSmartPointer<ImfNode> clone() const override { return {}; }
};

IrsRas withVaryingAlpha(const IgcRect& rect) {
  IrsRas r = IrsCreateRasAlpha(IrsRasSpec(Irs::RGB, rect));
  r.copy(ImfTestPatternRas(rect));
  IrsRas a = r.alpha();
  IrsBufWriteAccess<unsigned char> acc;
  acc.open(a, rect);
  for (int y = rect.y0; y < rect.y1; ++y)
    for (int x = rect.x0; x < rect.x1; ++x)
      acc.ptr()[(y - rect.y0) * acc.rowInc() + (x - rect.x0) * acc.pixelInc()] = uint8_t((x * 5 + y * 3) & 255);
  acc.end();
  return r;
}

TEST_F(ImfOpNodeTest, TheCataloguesOperatorsKeepAVaryingAlphaPlane) {
  const IgcRect tile(0, 0, 40, 30);
  for (const Operation& op : operations()) {
    IgcSmartPointer<ImfNode> node = op.make();
    if (auto* point = dynamic_cast<ImfOp_Filter1x1*>(node.get())) {
      IrsRas ras = withVaryingAlpha(tile);
      const ImfTestPixels before = ImfTestPixelsOf(ras.alpha(), tile);
      point->runPoint(ras);
      EXPECT_EQ(ImfTestPixelsOf(ras.alpha(), tile), before) << op.name;
    } else {
      auto* nxn = dynamic_cast<ImfOp_FilterNxN*>(node.get());
      ASSERT_TRUE(nxn) << op.name;
      const int b = nxn->border;
      const IrsRas src = withVaryingAlpha(IgcRect(-b, -b, tile.x1 + b, tile.y1 + b));
      IrsRas dst = IrsCreateRasAlpha(IrsRasSpec(Irs::RGB, tile));
      nxn->runNeighbourhood(dst, src);
      EXPECT_EQ(ImfTestPixelsOf(dst.alpha(), tile), ImfTestPixelsOf(src.alpha(), tile)) << op.name;
    }
  }
}

TEST_F(ImfOpNodeTest, APointOperatorWithoutItsOwnAlphaStepTransformsAVaryingPlane) {
  const IgcRect tile(0, 0, 20, 10);
  IgcSmartPointer<ImfTestInvert> inv(new ImfTestInvert);
  IrsRas varying = withVaryingAlpha(tile);
  const ImfTestPixels before = ImfTestPixelsOf(varying.alpha(), tile);
  inv->runPoint(varying);
  const ImfTestPixels after = ImfTestPixelsOf(varying.alpha(), tile);
  for (size_t i = 0; i < before.s.size(); ++i) ASSERT_EQ(after.s[i], 255 - before.s[i]);
}

std::string stored(const ImfNode& node) {
  std::ostringstream ss;
  {
    IgcStorableWriter w(ss, false, IgcStorableLittleEndian);
    node.store(w);
  }
  return ss.str();
}

TEST_F(ImfOpNodeTest, StorableFormsOfTheOperatorsThatHaveOne) {
  uint8_t t[2][256];
  for (int i = 0; i < 256; ++i) t[0][i] = uint8_t(255 - i), t[1][i] = uint8_t(i / 2);
  IgcSmartPointer<ImfOp_RemapChannels> curves(new ImfOp_RemapChannels(IgcRectArea(IgcRect(0, 0, 4, 4)), t[0], t[1], nullptr, nullptr));
  const std::string c = stored(*curves);
  EXPECT_NE(c.find("ImfOp_RemapChannels " + std::to_string(curves->objectId()) + "\n"), std::string::npos) << c;
  // channelCount, then sixteen values a line, each followed by a blank.
  EXPECT_NE(c.find("\n2\n255 254 253 252 251 250 249 248 247 246 245 244 243 242 241 240 \n"), std::string::npos) << c;
  EXPECT_NE(c.find("\n0 0 1 1 2 2 3 3 4 4 5 5 6 6 7 7 \n"), std::string::npos) << c;
  IgcSmartPointer<ImfOp_Convolution3x3> conv(new ImfOp_Convolution3x3(ImfKernel3x3::lowPass(2)));
  const std::string k = stored(*conv);
  EXPECT_NE(k.find("ImfOp_Convolution3x3 " + std::to_string(conv->objectId()) + "\n"), std::string::npos) << k;
  EXPECT_NE(k.find("\n[1 1 1\n1 4 1\n1 1 1]\n12\n0\n"), std::string::npos) << k;
  IgcSmartPointer<ImfOp_ChangePixelType> change(new ImfOp_ChangePixelType(Irs::CMYK));
  image->push(change.get(), 0);
  const std::string p = stored(*change);
  EXPECT_NE(p.find("ImfOp_ChangePixelType " + std::to_string(change->objectId()) + "\n" + std::to_string(Irs::CMYK) + "\n0\n"),
            std::string::npos) << p;
}

TEST_F(ImfOpNodeTest, LevelsRecolourTheColourMapOfTheNode) {
  // A three-entry map in the anchor's properties.
  IrsRas map = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 3, 1)));
  {
    IrsBufWriteAccess<unsigned char> acc;
    acc.open(map, map.rect());
    const uint8_t v[9] = {0, 10, 20, 100, 150, 200, 255, 128, 64};
    for (int i = 0; i < 9; ++i) acc.ptr()[(i / 3) * acc.pixelInc() + i % 3] = v[i];
    acc.end();
  }
  image.release();
  anchor = IgcSmartPointer<ImfAnchor_SmallRas>(new ImfAnchor_SmallRas(input));
  anchor->writableBag()->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), map));
  anchor->freeze();
  image = ImfImage::create(anchor.get());
  IgcSmartPointer<ImfNode> levels(new ImfOp_LevelsAdjust(IgcRectArea(IgcRect(kSize)), 4, kLevels));
  image->push(levels.get(), 0);
  const IrsRas mine = IgcBagValueOr(levels->readBag(), IgcKey_ImageColorMap::id(), IrsRas());
  ASSERT_FALSE(mine.isEmpty());
  ImfLevelsTables t;
  t.build(4, kLevels);
  const ImfTestPixels before = ImfTestPixelsOf(map, map.rect()), after = ImfTestPixelsOf(mine, mine.rect());
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(after.at(i, 0, c), uint8_t(t.levels[256 * c + before.at(i, 0, c)])) << i << c;
  // The anchor keeps its own map.
  const IrsRas theirs = IgcBagValueOr(anchor->readBag(), IgcKey_ImageColorMap::id(), IrsRas());
  EXPECT_EQ(ImfTestPixelsOf(theirs, theirs.rect()), before);
}

}  // namespace
