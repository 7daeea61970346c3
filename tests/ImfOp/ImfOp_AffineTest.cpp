// The affine node on an image on the real scheduler: orientations exact,
// their reduced views the reductions of the full result, rotations, skews
// and scales the same at every tile size and equal to the same transform
// done in one call over the whole image, a crop exact, undo and redo back to
// the input.

#include "ImfOp/ImfOp_Affine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "Igc/IgcBag.h"
#include "Igc/IgcKeys.h"
#include "Igc/IgcStorable.h"
#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfRasSupplierMulti.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/Support/ImfTestImages.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "ImfOp/ImfOp_AffineState_.h"
#include "ImfOp/ImfOp_Invert.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsDebugColor.h"
#include "Irs/IrsOpAffine.h"

namespace {

// Pushes affine nodes with various parameters on an image and compares what the head shows with
// results worked out independently: pixels moved one by one, a single transform call over the
// whole output, or a crop of the input. Other tests look past the pixels at tile buffers, the path
// items in the property bags, the parameter record's copying and the stored text. Tests that
// change the global tile size put it back on leaving, because later tests in the process share it.
const IgcXY kSize(300, 200);

class ImfOp_AffineTest : public ImfSchedulerFixture {
 protected:
  void SetUp() override {
    ImfSchedulerFixture::SetUp();
    input = ImfTestPatternRas(IgcRect(kSize));
    source = ImfTestPixelsOf(input, input.rect());
    anchor = IgcSmartPointer<ImfAnchor_SmallRas>(new ImfAnchor_SmallRas(input));
    anchor->freeze();
    image = ImfImage::create(anchor.get());
  }
  void TearDown() override {
    // Released from the image back to the input it rests on, and before the base class ends the
    // scheduler fixture.
    image.release();
    anchor.release();
    input = IrsRas();
    ImfSchedulerFixture::TearDown();
  }
  ImfTestPixels show(double scale = 1.0) { return ImfTestRead(*image->head()->peekState(), ImfTestRequest(scale)); }
  // Returns the node so that a test can reach its parameters and its state after the push.
  IgcSmartPointer<ImfOp_Affine> push(const ImfOp_AffineParams& p) {
    IgcSmartPointer<ImfOp_Affine> n(new ImfOp_Affine(p));
    image->push(n.get(), 0);
    return n;
  }
  // The source's pixels through an orientation about (0, 0), moved to the
  // origin: out(x', y') = in(x, y).
  ImfTestPixels oriented(int code) {
    IgcAffine m;
    m.setSymmetry(IgcSymmetry(code), 0.0, 0.0);
    // The orientation about (0, 0) can move the image to negative coordinates; the corner of these
    // bounds is subtracted later to bring it back. The output size comes from them too, since a
    // quarter turn swaps width and height.
    const IgcFRect b = IgcTransformBounds(IgcFRect(IgcRect(kSize)), m);
    const IgcXY size(static_cast<int>(b.x1 - b.x0), static_cast<int>(b.y1 - b.y0));
    ImfTestPixels out{IgcRect(size), 3, {}};
    out.s.assign(size_t(size.x) * size.y * 3, 0);
    for (int y = 0; y < kSize.y; ++y)
      for (int x = 0; x < kSize.x; ++x) {
        // Pixel centres are mapped, not corners. Under a horizontal flip x = 0 goes to -0.5, and
        // less the bound of -300 that is 299.5, which is column 299. The corner would land on 300,
        // outside the output.
        const IgcFXY q = IgcFXY(x + 0.5, y + 0.5) * m;
        const int ox = static_cast<int>(std::floor(q.x - b.x0)), oy = static_cast<int>(std::floor(q.y - b.y0));
        for (int c = 0; c < 3; ++c) out.at(ox, oy, c) = source.at(x, y, c);
      }
    return out;
  }

  IrsRas input;
  ImfTestPixels source;
  IgcSmartPointer<ImfAnchor_SmallRas> anchor;
  IgcSmartPointer<ImfImage> image;
};

TEST_F(ImfOp_AffineTest, OrientationsAreExactAndTheirReducedViewsTheReductions) {
  for (int code : {7, 5, 1, 2, 3}) {
    ImfOp_AffineParams p;
    p.setOrientation(IgcSymmetry(code));
    push(p);
    const ImfTestPixels want = oriented(code);
    const ImfTestPixels full = show();
    EXPECT_EQ(full, want) << code;
    // The reduced views are compared with reductions of the expected pixels and without tolerance,
    // so a level resampled by itself would have to agree exactly.
    EXPECT_EQ(show(0.5), ImfTestReduce2(want)) << code;
    EXPECT_EQ(show(0.25), ImfTestReduce2(ImfTestReduce2(want))) << code;
    // Each orientation is taken off again, so the next one is applied to the source and not to the
    // previous result.
    image->undo(1);
    EXPECT_EQ(show(), source);
  }
}

TEST_F(ImfOp_AffineTest, ATransformsPixelsAreTheSameAtEveryTileSize) {
  // The sharp test pattern rotated, skewed and scaled with the engine's tiles
  // at several sizes: every tiling gives the same pixels, and where the
  // input is read at full resolution they are those of the same transform
  // done in one call over the whole output, the background beyond the input.
  struct RestoreTileDim {
    // The old tile size is saved on construction and restored by the destructor, which also runs
    // when a failed assertion leaves the test early.
    int32_t dim = ImfTileSettings::tileDim();
    ~RestoreTileDim() { ImfTileSettings::setTileDim(dim); }
  } restore;
  const auto rotation = [](double degrees, double scale) {
    const double r = degrees * M_PI / 180;
    return IgcAffine(scale * std::cos(r), scale * std::sin(r), -scale * std::sin(r), scale * std::cos(r), 0, 0);
  };
  const struct {
    const char* name;
    IgcAffine matrix;
    Irs::FilterId filter;
  } cases[] = {
      {"rotate 10", rotation(10, 1), Irs::Lanczos2},
      {"rotate 45", rotation(45, 1), Irs::Lanczos2},
      {"rotate -33, bilinear", rotation(-33, 1), Irs::Bilinear},
      {"skew 12", IgcAffine(1, 0, std::tan(12 * M_PI / 180), 1, 0, 0), Irs::Lanczos2},
      {"scale 1.37", IgcAffine(1.37, 0, 0, 1.37, 0, 0), Irs::Lanczos3},
      {"rotate 20, scale 0.7 (two levels)", rotation(20, 0.7), Irs::Bilinear},
  };
  for (const auto& c : cases) {
    // Holds the result of the first tile size, 512; the results of the smaller sizes are compared
    // with it.
    ImfTestPixels first;
    for (int dim : {512, 64, 100, 128, 256}) {
      // The tile size is set before a new anchor and image are made, so that nothing computed at
      // the previous size can be reused.
      ImfTileSettings::setTileDim(dim);
      image.release();
      anchor = IgcSmartPointer<ImfAnchor_SmallRas>(new ImfAnchor_SmallRas(input));
      anchor->freeze();
      image = ImfImage::create(anchor.get());
      ImfOp_AffineParams p;
      p.matrix = c.matrix;
      p.filter = c.filter;
      p.background = IrsPixelValue(IrsPixelType(Irs::RGB), 128, 128, 128, 0, 0);
      IgcSmartPointer<ImfOp_Affine> node = push(p);
      auto* state = dynamic_cast<ImfOp_AffineState_*>(node->peekState());
      ASSERT_TRUE(state);
      const ImfTestPixels got = show();
      if (first.s.empty()) first = got;
      EXPECT_EQ(got, first) << c.name << ", tiles of " << dim;
      // Read at full resolution, the tile's matrix is the composite one.
      const ImfAffinePlan& plan = state->plan;
      // Plans with a negative source level, or with level 0 but not exact, are left out of the
      // direct comparison, because the composite matrix would not describe what their tiles did.
      // They are still compared across the tile sizes above.
      if (plan.sourceLevel < 0 || (plan.sourceLevel == 0 && !plan.exactLevel)) continue;
      const IgcXY d = plan.outputDims();
      // The source rectangle covers what the filter reads for the whole output and can therefore
      // reach beyond the input.
      const IgcRect need = IrsAffineNeededSourceRect(c.filter, IgcRect(d), plan.composite);
      IrsRas src = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, need));
      // Filled before the copy: where the rectangle extends past the input the background remains,
      // and the filter blends it in at the edges.
      src.fill(p.background);
      src.copy(input);
      IrsRas whole = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(d)));
      IrsAffineTransform(whole, c.filter, plan.composite, src);
      EXPECT_EQ(got, ImfTestPixelsOf(whole, whole.rect())) << c.name << ", tiles of " << dim;
    }
  }
}

TEST_F(ImfOp_AffineTest, ACropIsExactAndUndoRedoComeBack) {
  ImfOp_AffineParams p;
  p.filter = Irs::Lanczos2;
  p.setOutputRect(IgcRect(30, 20, 250, 170));
  push(p);
  const ImfTestPixels cropped = ImfTestPixelsOf(input, IgcRect(30, 20, 250, 170));
  ImfTestPixels got = show();
  // A crop starts at the origin again: 250 - 30 = 220 wide and 170 - 20 = 150 high. The reference
  // keeps the input's coordinates, so only the samples are compared.
  EXPECT_EQ(got.rect, IgcRect(0, 0, 220, 150));
  EXPECT_EQ(got.s, cropped.s);
  ImfOp_AffineParams flip;
  flip.setOrientation(IgcSymmetry(7));
  push(flip);
  // Takes off the flip and the crop together; the two redos below bring them back one at a time,
  // crop first.
  image->undo(2);
  EXPECT_EQ(show(), source);
  image->redo(1);
  got = show();
  EXPECT_EQ(got.s, cropped.s);
  image->redo(1);
  ImfTestPixels mirrored = show();
  ASSERT_EQ(mirrored.rect, IgcRect(0, 0, 220, 150));
  // Column 0 of the flipped crop is the crop's last column, 219, which lies at x = 30 + 219 = 249
  // in the input.
  EXPECT_EQ(mirrored.at(0, 5, 1), cropped.at(30 + 219, 20 + 5, 1));
}

// A crop's tile is the window its state assembled from its input's tiles,
// taken as it is: its raster is the mosaic's buffer, not a copy of it.
TEST_F(ImfOp_AffineTest, ACropTileTakesItsAssembledWindowAsItIs) {
  struct RestoreTileDim {
    int32_t dim = ImfTileSettings::tileDim();
    ~RestoreTileDim() { ImfTileSettings::setTileDim(dim); }
  } restore;
  ImfTileSettings::setTileDim(64);  // an input of several tiles a crop tile's window crosses
  IgcSmartPointer<ImfNode> invert(new ImfOp_Invert(IgcRectArea(IgcRect(kSize))));
  // An operator below the crop gives its predecessor state computed tiles, which can be looked up
  // at the end of the test.
  image->push(invert.get(), 0);
  const ImfTestPixels inverted = show();
  ImfOp_AffineParams p;
  p.setOutputRect(IgcRect(30, 20, 250, 170));
  push(p);
  ImfTestPixels want{IgcRect(0, 0, 220, 150), 3, {}};
  for (int y = 20; y < 170; ++y)
    for (int x = 30; x < 250; ++x)
      for (int c = 0; c < 3; ++c) want.s.push_back(inverted.at(x, y, c));
  // Besides checking the pixels, this read computes the crop's tiles; the lookups below rely on
  // it.
  EXPECT_EQ(show().s, want.s);
  ImfImageState* crop = image->head()->peekState();
  ASSERT_TRUE(dynamic_cast<ImfOp_AffineState_*>(crop));
  ImfImageState* in = crop->predecessor();
  // Windows that cross input tiles. Cell (1, 1) covers 64 to 128 in both directions, which is x 94
  // to 158 and y 84 to 148 in the input, on both sides of the tile edge at 128.
  for (IgcXY cell : {IgcXY(0, 0), IgcXY(1, 1), IgcXY(2, 0)}) {
    IgcSmartPointer<ImfTile> t = ImfTileAddr(1.0, cell.x, cell.y, 64, 64, crop, 0, 0).findTile();
    ASSERT_TRUE(t) << cell;
    const IrsRas r = t->getRaster();
    // The crop's requests carry its fill: white, the input having no alpha.
    IrsPixelValue fill(IrsPixelType(Irs::RGB), 255, 255, 255, 0, 0);
    // The fill is part of the supplier's key, so it has to be in the input's pixel type to find
    // the supplier the crop used.
    fill.convertTo(in->pixelType());
    IgcSmartPointer<ImfRasSupplierMulti> m =
        ImfRasSupplierMultiKey(in, IgcRectArea(r.rect() + IgcXY(30, 20)), 1.0, fill, false).supplier();
    ASSERT_TRUE(m && m->hasRaster()) << cell << ": the window was assembled once, by the crop";
    // Compares the buffers themselves, not the pixels: equal pixels in a second buffer would mean
    // that the window had been copied.
    EXPECT_EQ(m->getRaster().buffer(), r.buffer()) << cell;
  }
  // A window inside one input tile is copied: the tile's buffer is larger
  // than the window and is not kept alive by it.
  IgcSmartPointer<ImfTile> edge = ImfTileAddr(1.0, 3, 2, 64, 64, crop, 0, 0).findTile();
  // Cell (3, 2) of the crop covers x 192 to 220 and y 128 to 150. In the input that is x 222 to
  // 250 and y 148 to 170, wholly inside the input's own tile (3, 2).
  IgcSmartPointer<ImfTile> under = ImfTileAddr(1.0, 3, 2, 64, 64, in, 0, 0).findTile();
  ASSERT_TRUE(edge && under);
  EXPECT_NE(edge->getRaster().buffer(), under->getRaster().buffer());
}

TEST_F(ImfOp_AffineTest, MatricesWithoutAScalePassTheInputThrough) {
  const double nan = std::nan("");
  // A NaN, an all-zero matrix, an infinite offset, and two finite matrices whose output would be
  // far too large: 300 pixels scaled by 1e12 are 3e14 wide, beyond a 32-bit size.
  const IgcAffine bad[] = {IgcAffine(nan, 0, 0, 1, 0, 0), IgcAffine(0, 0, 0, 0, 0, 0),
                           IgcAffine(1, 0, 0, 1, INFINITY, 0), IgcAffine(1e12, 0, 0, 1e12, 0, 0),
                           IgcAffine(1, 0, std::tan(89.99999999 * M_PI / 180), 1, 0, 0)};
  for (const IgcAffine& m : bad) {
    ImfOp_AffineParams p;
    p.matrix = m;
    p.filter = Irs::Lanczos2;
    push(p);
    // The node stays on the image but keeps the input's size and pixels, at the reduced level as
    // well.
    EXPECT_EQ(image->head()->dim(), kSize);
    EXPECT_EQ(show(), source);
    EXPECT_EQ(show(0.5), ImfTestReduce2(source));
    image->undo(1);
  }
}

// A closed rectangle path of the given name.
IgcPath box(double x0, double y0, double x1, double y1, const char* name) {
  IgcPath p;
  p.moveTo(IgcFXY(x0, y0));
  p.lineTo(IgcFXY(x1, y0));
  p.lineTo(IgcFXY(x1, y1));
  p.lineTo(IgcFXY(x0, y1));
  p.closeContour();
  p.setName(name);
  return p;
}

// The input holds a clip path "clip" (unless the case says none) and
// embedded paths "one", "two" and a second "clip" in keys 2, 3 and 5 (1
// and 4 free); the node flips horizontally, so its composite maps x to
// 300 - x. Each key's expected path: "-" absent, "E" empty, "C", "1", "2",
// "3" the input's own, "C*" ... "3*" those through the flip, "P" the given path (named as
// shown after a colon).
TEST_F(ImfOp_AffineTest, PathOperationsRewriteTheSixPathKeys) {
  const IgcPath clip = box(10, 20, 30, 40, "clip"), one = box(50, 60, 70, 80, "one"), two = box(1, 2, 3, 4, "two");
  const IgcPath three = box(5, 6, 7, 8, "clip");  // the clip path's name again
  const IgcPath given = box(100, 100, 150, 120, "given");
  const IgcAffine mirror(-1, 0, 0, 1, kSize.x, 0);
  // Operations 0, 9 and -1 carry the paths along through the flip. Operations 1 to 7 leave the
  // paths they do not touch in input coordinates, and 8 empties all six keys. An empty path still
  // occupies its key, which is why "E" and "-" are told apart.
  struct Case {
    int op;
    // Operation 4 looks for the whole name among the embedded paths only: "tw" changes nothing,
    // and "clip" replaces the path in key 5, not the clip path. Operation 7 tries the clip path
    // too, and with "none", which matches no path, the clip path is the one emptied.
    const char* name;
    // Whether a clip path exists changes the outcome: operation 2 replaces one but does not create
    // it, while 5 first moves the old one to key 1, the first free key, and has nothing to move
    // without it.
    bool clip;
    const char* want[6];  // clip, embedded 1 to 5
  } cases[] = {
      {0, "", true, {"C*", "-", "1*", "2*", "-", "3*"}},       {9, "", true, {"C*", "-", "1*", "2*", "-", "3*"}},
      {-1, "", false, {"-", "-", "1*", "2*", "-", "3*"}},      {1, "new", true, {"P:new", "-", "1", "2", "-", "3"}},
      {1, "new", false, {"P:new", "-", "1", "2", "-", "3"}},   {2, "new", true, {"P:new", "-", "1", "2", "-", "3"}},
      {2, "new", false, {"-", "-", "1", "2", "-", "3"}},       {3, "new", true, {"C", "P:new", "1", "2", "-", "3"}},
      {4, "two", true, {"C", "-", "1", "P:two", "-", "3"}},    {4, "clip", true, {"C", "-", "1", "2", "-", "P:clip"}},
      {4, "tw", true, {"C", "-", "1", "2", "-", "3"}},         {5, "new", true, {"P:given", "C", "1", "2", "-", "3"}},
      {5, "new", false, {"P:given", "-", "1", "2", "-", "3"}}, {6, "new", true, {"E", "C", "1", "2", "-", "3"}},
      {7, "one", true, {"C", "-", "E", "2", "-", "3"}},        {7, "clip", true, {"E", "-", "1", "2", "-", "3"}},
      {7, "clip", false, {"-", "-", "1", "2", "-", "E"}},      {7, "none", true, {"E", "-", "1", "2", "-", "3"}},
      {8, "", true, {"E", "E", "E", "E", "E", "E"}},
  };
  // In the same order as the expected strings, so want[i] describes keys[i].
  const int keys[6] = {IgcKey_ImageClipPath::id(),      IgcKey_ImageEmbeddedPath1::id(),
                       IgcKey_ImageEmbeddedPath2::id(), IgcKey_ImageEmbeddedPath3::id(),
                       IgcKey_ImageEmbeddedPath4::id(), IgcKey_ImageEmbeddedPath5::id()};
  for (const Case& k : cases) {
    IgcSmartPointer<ImfAnchor_SmallRas> a(new ImfAnchor_SmallRas(input));
    // The paths are put in the anchor's bag before it is frozen and before the image is made from
    // it.
    if (k.clip) a->writableBag()->put(new IgcBagItem_IgcPath(keys[0], clip));
    a->writableBag()->put(new IgcBagItem_IgcPath(keys[2], one));
    a->writableBag()->put(new IgcBagItem_IgcPath(keys[3], two));
    a->writableBag()->put(new IgcBagItem_IgcPath(keys[5], three));
    a->freeze();
    IgcSmartPointer<ImfImage> img = ImfImage::create(a.get());
    ImfOp_AffineParams p;
    p.setOrientation(IgcSymmetry(7));
    p.pathOp = k.op;
    p.path = given;
    p.setPathName(k.name);
    IgcSmartPointer<ImfOp_Affine> n(new ImfOp_Affine(p));
    img->push(n.get(), 0);
    // The expected transformed paths are computed with this mirror, so the node must have arrived
    // at the same matrix. It takes the clip path's x range of 10 to 30 to 270 to 290.
    ASSERT_EQ(n->params.composite, mirror);
    for (int i = 0; i < 6; ++i) {
      const std::string w = k.want[i];
      // The node's own bag and the properties of its state must agree, so each key is checked in
      // both.
      for (const IgcBag* bag : {n->readBag(), n->peekState()->props().readBag()}) {
        SCOPED_TRACE(std::string("op ") + std::to_string(k.op) + " " + k.name + " clip " + std::to_string(k.clip) +
                     " key " + std::to_string(i));
        if (w == "-") {
          EXPECT_EQ(bag->find(keys[i]), nullptr);
          continue;
        }
        ASSERT_NE(bag->find(keys[i]), nullptr);
        const IgcPath got = IgcBagValueOr(bag, keys[i], IgcPath());
        IgcPath want;
        if (w == "E") {
          want = IgcPath();
        } else if (w[0] == 'P') {
          // Skips the "P:" and leaves the name that the given path is expected to carry.
          want = box(100, 100, 150, 120, w.c_str() + 2);
        } else {
          want = w[0] == 'C' ? clip : w[0] == '1' ? one : w[0] == '2' ? two : three;
          // A second character can only be the star here, as the "P" forms were handled above.
          if (w.size() == 2) want = want.transformed(mirror);
        }
        // Compares emptiness, bounds and name, which tell these boxes apart; the individual points
        // are not compared.
        EXPECT_EQ(got.isEmpty(), want.isEmpty());
        EXPECT_EQ(got.bounds(), want.bounds());
        EXPECT_STREQ(got.name(), want.name());
      }
    }
    n.release();
    img.release();
    a.release();
  }
}

TEST_F(ImfOp_AffineTest, RecordCopiesCarryThePathOnlyForItsOperations) {
  for (int op : {0, 1, 7, 8}) {
    ImfOp_AffineParams p;
    p.pathOp = op;
    p.path = box(0, 0, 5, 5, "p");
    p.setPathName("name");
    // The target gets a path and a name of its own first, so that an assignment which skips them
    // can be told from one that copies them.
    ImfOp_AffineParams q;
    q.path = box(1, 1, 2, 2, "q");
    q.setPathName("own");
    q = p;
    const bool carried = op >= 1 && op <= 7;
    EXPECT_EQ(q.pathOp, op);
    EXPECT_STREQ(q.path.name(), carried ? "p" : "q") << op;
    EXPECT_STREQ(q.pathName, carried ? "name" : "own") << op;
    // A copy constructor has no earlier value to keep, so a name that is not carried comes out
    // empty.
    const ImfOp_AffineParams c(p);
    EXPECT_STREQ(c.pathName, carried ? "name" : "") << op;
  }
  ImfOp_AffineParams p;
  // A name that is too long is cut to 255 characters and stays terminated.
  const std::string longName(300, 'x');
  p.setPathName(longName.c_str());
  EXPECT_EQ(std::strlen(p.pathName), 255u);
}

// The corners a rotation leaves uncovered: the background, or the image's
// transparent index colour whatever the background.
TEST_F(ImfOp_AffineTest, UncoveredPixelsTakeTheTransparentIndexColour) {
  struct Case {
    // The colour is packed as 0xRRGGBB: 0x123456 gives 0x12, 0x34, 0x56. Zero is a valid entry,
    // black, so a missing index has to be -1 and the item is put only for values from 0 up.
    int index;  // -1: none
    bool background;
    int r, g, b;
  } cases[] = {{-1, true, 200, 10, 30},
               {-1, false, 255, 255, 255},
               {0x123456, true, 0x12, 0x34, 0x56},
               {0x123456, false, 0x12, 0x34, 0x56},
               {0, true, 0, 0, 0}};
  for (const Case& k : cases) {
    IgcSmartPointer<ImfAnchor_SmallRas> a(new ImfAnchor_SmallRas(input));
    if (k.index >= 0) a->writableBag()->put(new IgcBagItem_int(IgcKey_ImageTransIndexColor::id(), k.index));
    a->freeze();
    IgcSmartPointer<ImfImage> img = ImfImage::create(a.get());
    ImfOp_AffineParams p;
    p.matrix.rotate(45 * M_PI / 180);
    p.matrix.snap(p.epsilon);
    p.filter = Irs::Lanczos2;
    if (k.background) p.background = IrsPixelValue(IrsPixelType(Irs::RGB), 200, 10, 30, 0, 0);
    IgcSmartPointer<ImfOp_Affine> n(new ImfOp_Affine(p));
    img->push(n.get(), 0);
    const ImfTestPixels got = ImfTestRead(*img->head()->peekState(), ImfTestRequest(1.0));
    const int want[3] = {k.r, k.g, k.b};
    // Pixel (0, 0) is a corner of the rotated image's bounding box, which a 45 degree turn leaves
    // uncovered.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(got.at(0, 0, c), want[c]) << k.index << " " << k.background << " " << c;
    img.release();
    a.release();
  }
}

TEST_F(ImfOp_AffineTest, ThePrefillDebugColourIsRegistered) {
  int found = 0;
  for (const IrsDebugColor& c : IrsDebugColor::registry())
    if (std::strcmp(c.name(), "Affine Op tile prefill") == 0) {
      ++found;
      EXPECT_EQ(c.r(), 100);
      EXPECT_EQ(c.g(), 0);
      EXPECT_EQ(c.b(), 200);
    }
  // Counting instead of stopping at the first match also catches a colour registered twice.
  EXPECT_EQ(found, 1);
}

// The inner block destroys the writer before the text is read from the stream.
std::string stored(const ImfNode& node) {
  std::ostringstream ss;
  {
    IgcStorableWriter w(ss, false, IgcStorableLittleEndian);
    node.store(w);
  }
  return ss.str();
}

TEST_F(ImfOp_AffineTest, StoredFormListsTheRecordOneValueALine) {
  ImfOp_AffineParams p;
  p.matrix = IgcAffine(0.5, 0, 0, 2, 3, -4);
  p.filter = Irs::Lanczos3;
  p.reservedFlag = false;
  IgcSmartPointer<ImfOp_Affine> plain(new ImfOp_Affine(p));
  // The record is changed after the first node was built; that node must still store the earlier
  // values, since it holds its own copy.
  p.setOutputRect(IgcRect(1, 2, 30, 40));
  p.reservedFlag = true;
  IgcSmartPointer<ImfOp_Affine> cropped(new ImfOp_Affine(p));
  const std::string id0 = std::to_string(plain->objectId()), id1 = std::to_string(cropped->objectId());
  const std::string s0 = stored(*plain), s1 = stored(*cropped);
  // After the matrix, epsilon and filter comes a 0 or 1 for the output rectangle. The rectangle
  // has a line of its own only after a 1, so the reserved flag, which comes last, moves down by
  // one line.
  const std::string w0 = "ImfOp_Affine " + id0 + "\n[0.5,0,0,2,3,-4]\n1e-15\n5\n0\n0\n";
  const std::string w1 = "ImfOp_Affine " + id1 + "\n[0.5,0,0,2,3,-4]\n1e-15\n5\n1\n[(1,2)(30,40)]\n1\n";
  EXPECT_NE(s0.find(w0), std::string::npos) << s0;
  EXPECT_NE(s1.find(w1), std::string::npos) << s1;
}

}  // namespace
