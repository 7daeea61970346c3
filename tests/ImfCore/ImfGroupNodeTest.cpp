// Group nodes and their layer-state lists: composition sizes, the shared
// lists, which layers make which tile, relayed notices, cloning, layer-state
// equality, the pixels of composed tiles, and related lists added by many
// threads at once.

#include "ImfCore/ImfGroupNode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ImfCore/ImfAnchor_Solid.h"
#include "ImfCore/ImfLayerListDeepHanger.h"
#include "ImfCore/ImfLayerState.h"
#include "ImfCore/ImfLayerStateList.h"
#include "ImfCore/ImfMsgNotifyDelta.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "Igc/IgcKeys.h"
#include "Irs/IrsBagItems.h"
#include "Irs/IrsPixelValue.h"

namespace {

class ImfGroupNodeTest : public ImfSchedulerFixture {};

// An image over a solid anchor of the size, colour and pixel type.
IgcSmartPointer<ImfImage> solidImage(IgcXY size, int c0, int c1 = 0, int c2 = 0, int type = Irs::RGB) {
  IgcSmartPointer<ImfAnchor_Solid> a(new ImfAnchor_Solid(IgcRect(size), IrsPixelValue(IrsPixelType(type), c0, c1, c2, 0, 0)));
  a->freeze();
  return ImfImage::create(a.get());
}

// Both opacities default to 255, which leaves the layer opaque; the two are multiplied, so 0 in
// either one hides it.
ImfLayerParams at(int x, int y, int opacityA = 255, int opacityB = 255) {
  ImfLayerParams p;
  p.offset = IgcXY(x, y);
  p.opacityA = opacityA;
  p.opacityB = opacityB;
  return p;
}

IgcSmartPointer<ImfGroupNode> groupOf(std::initializer_list<std::pair<ImfImage*, ImfLayerParams>> layers,
                                      int pixelType = Irs::RGB) {
  IgcSmartPointer<ImfGroupNode> g(new ImfGroupNode);
  // Layers are listed from the bottom up, so a later one is painted over the earlier ones.
  for (const auto& [image, params] : layers) g->addLayer(image, params);
  g->writableBag()->put(new IgcBagItem_int(IgcKey_ImagePixelType::id(), pixelType));
  ImfTAS_HotlistSet hot;
  g->setPredecessor(nullptr, &hot);
  return g;
}

IgcSmartPointer<ImfTile> readyTile(ImfImageState* s, int x, int y) {
  IgcSmartPointer<ImfTile> t = ImfTileAddr(1.0, x, y, 128, 128, s).tile();
  if (t) {
    IgcWaiter w(t.get());
    EXPECT_TRUE(w.wait(IgcPriRank::class3Half));
  }
  return t;
}

struct Recorder : IgcReceiver {
  void receive(IgcMessage* m) override {
    if (auto* n = dynamic_cast<ImfMsgNotifyDelta*>(m)) got.push_back({n->image(), n->area(), n->reason()});
  }
  struct Notice {
    ImfImage* image;
    IgcRectArea area;
    int reason;
  };
  std::vector<Notice> got;
};

}  // namespace

TEST(ImfLayerParams, OpacitiesMultiplyInEightBitsAndNestedParametersCompose) {
  struct Case {
    int a, b, effective;
  } cases[] = {{128, 128, 64}, {255, 255, 255}, {0, 255, 0}, {255, 1, 1}, {-5, 300, 0}};
  // Opacities multiply as fractions of 255: 128 x 128 / 255 is about 64. The pair (-5, 300) is out
  // of range on both sides and has to give 0, not a negative value.
  for (const Case& c : cases) EXPECT_EQ(at(0, 0, c.a, c.b).effectiveOpacity(), c.effective) << c.a << "x" << c.b;

  ImfLayerParams outer = at(5, 6, 128, 255), inner = at(10, -20, 128, 200);
  // setRGB clamps 300 to 255 and -1 to 0, and blue is stored inverted: 7 becomes 255 - 7 = 248.
  inner.color.setRGB(300, -1, 7);
  inner.setBits = ImfLayerParams::kColorSet;
  outer.options[2] = 1;
  outer.setBits = ImfLayerParams::kUseMaskAsIsSet;
  // Offsets add up, (5,6) + (10,-20) = (15,-14), and each opacity is the product of its pair, 128
  // x 128 giving 64 and 255 x 200 giving 200. The colour is set only in inner and the mask option
  // only in outer, so the result has to gather values and set bits from both.
  ImfLayerParams p = ImfLayerParams::compose(outer, inner);
  EXPECT_EQ(p.opacityA, 64);
  EXPECT_EQ(p.opacityB, 200);
  EXPECT_EQ(p.offset, IgcXY(15, -14));
  EXPECT_EQ(p.color.red, 255);
  EXPECT_EQ(p.color.green, 0);
  EXPECT_EQ(p.color.notBlue, 248);
  EXPECT_TRUE(p.useMaskAsIs());
  EXPECT_EQ(p.setBits, ImfLayerParams::kColorSet | ImfLayerParams::kUseMaskAsIsSet);
}

TEST_F(ImfGroupNodeTest, TheCompositionStartsAtTheOriginAndGrowsWithPositiveOffsets) {
  auto img = solidImage(IgcXY(100, 100), 9);
  struct Case {
    int dx;
    IgcXY dim;
  } cases[] = {{-10, IgcXY(90, 100)}, {10, IgcXY(110, 100)}, {0, IgcXY(100, 100)}};
  // The origin is fixed: at dx -10 the ten columns left of it are cut off and 90 remain, at dx 10
  // they are added as a gap and give 110.
  for (const Case& c : cases) {
    auto g = groupOf({{img.get(), at(c.dx, 0)}});
    EXPECT_EQ(g->peekState()->props().dim(), c.dim) << c.dx;
    EXPECT_EQ(g->priorityRank().value(), 0x14000000);
  }
  auto none = groupOf({});
  EXPECT_EQ(none->peekState()->props().dim(), IgcXY(640, 480));
  ImfTestPixels p = ImfTestRead(*none->peekState(), ImfTestRequest(1.0, IgcRectArea(IgcRect(0, 0, 200, 200))));
  EXPECT_EQ(std::count(p.s.begin(), p.s.end(), 0), int64_t(p.s.size()));
}

TEST_F(ImfGroupNodeTest, EqualGroupsShareOneListAndAChangedLayerMakesAnother) {
  auto a = solidImage(IgcXY(100, 100), 9), b = solidImage(IgcXY(50, 50), 7);
  auto g1 = groupOf({{a.get(), at(0, 0)}, {b.get(), at(20, 20, 128)}});
  auto g2 = groupOf({{a.get(), at(0, 0)}, {b.get(), at(20, 20, 128)}});
  // One pixel of difference in an offset, 21 for 20, is enough for a separate list.
  auto g3 = groupOf({{a.get(), at(0, 0)}, {b.get(), at(21, 20, 128)}});
  EXPECT_EQ(g1->peekState(), g2->peekState());
  EXPECT_NE(g1->peekState(), g3->peekState());
}

TEST_F(ImfGroupNodeTest, EachTileIsMadeByTheLayersThatTouchIt) {
  auto low = solidImage(IgcXY(200, 100), 10, 20, 30), top = solidImage(IgcXY(100, 100), 40, 50, 60);
  auto hidden = solidImage(IgcXY(300, 100), 1, 1, 1);
  // hidden is transparent, low opaque at the origin, top shifted to x 200.
  auto g = groupOf({{hidden.get(), at(0, 0, 0)}, {low.get(), at(0, 0)}, {top.get(), at(200, 0)}});
  ImfImageState* gs = g->peekState();
  EXPECT_EQ(gs->props().dim(), IgcXY(300, 100));

  // Tile (0,0): only low touches it (hidden is skipped): low's own tile.
  IgcSmartPointer<ImfTile> t0 = readyTile(gs, 0, 0);
  // Opaque and unshifted, low's tile can stand for the composed one, so the same object is
  // returned.
  EXPECT_EQ(t0.get(), readyTile(low->head()->peekState(), 0, 0).get());
  // Tile (2,0) (256..300): only top touches it, shifted: a list of top alone.
  IgcSmartPointer<ImfTile> t2 = readyTile(gs, 2, 0);
  auto* only = dynamic_cast<ImfLayerStateList*>(t2->state());
  ASSERT_TRUE(only);
  ASSERT_EQ(only->count(), 1);
  EXPECT_EQ(only->layer(0).state(), top->head()->peekState());
  // Tile (1,0) (128..256): low and top: a list of both, not the group's own.
  IgcSmartPointer<ImfTile> t1 = readyTile(gs, 1, 0);
  auto* two = dynamic_cast<ImfLayerStateList*>(t1->state());
  ASSERT_TRUE(two);
  EXPECT_EQ(two->count(), 2);
  EXPECT_NE(two, gs);
  // The pixels: low's colour, then top's over x 200.
  ImfTestPixels p = ImfTestRead(*gs, ImfTestRequest(1.0));
  // Columns 199 and 200 lie in the same tile (128 to 256), so this checks the seam inside one
  // composed tile.
  EXPECT_EQ(p.at(199, 50, 0), 10);
  EXPECT_EQ(p.at(200, 50, 0), 40);
  EXPECT_EQ(p.at(299, 99, 2), 60);
}

TEST_F(ImfGroupNodeTest, ALayerWithOpacityIsLaidOverWhatLiesUnderIt) {
  auto base = solidImage(IgcXY(64, 64), 0, 0, 0), over = solidImage(IgcXY(64, 64), 100, 200, 50);
  auto g = groupOf({{base.get(), at(0, 0)}, {over.get(), at(0, 0, 128, 255)}});
  ImfTestPixels p = ImfTestRead(*g->peekState(), ImfTestRequest(1.0));
  // The base is black and adds nothing, so what remains is the top layer's share: 128 of 255 parts
  // of 100, about 50.
  EXPECT_EQ(p.at(10, 10, 0), ImfMul8(128, 100));
  EXPECT_EQ(p.at(10, 10, 1), ImfMul8(128, 200));
  EXPECT_EQ(p.at(63, 63, 2), ImfMul8(128, 50));
}

TEST_F(ImfGroupNodeTest, NoticesOfLayerImagesAreRelayedMovedAndOthersAreNot) {
  auto a = solidImage(IgcXY(100, 100), 9), other = solidImage(IgcXY(100, 100), 9);
  IgcSmartPointer<ImfGroupNode> g(new ImfGroupNode);
  g->addLayer(a.get(), at(10, 5));
  // The same image is a layer twice, so one notice has to be moved by both offsets and relayed
  // once with the joined area: (10,5)-(20,15) and (200,0)-(210,10).
  g->addLayer(a.get(), at(200, 0));
  ImfTAS_HotlistSet hot;
  g->setPredecessor(nullptr, &hot);
  Recorder rec;
  g->attachReceiver(&rec);
  // Fills the cached state; without it the check that the notice clears the cache would pass even
  // if nothing were cleared.
  ASSERT_TRUE(g->peekState());

  ImfMsgNotifyDelta n(a.get(), IgcRectArea(IgcRect(0, 0, 10, 10)), 7, ImfMsgNotifyDelta::kPush);
  a->send(&n);
  ASSERT_EQ(rec.got.size(), 1u);
  IgcRectArea want(IgcRect(10, 5, 20, 15));
  want.addRect(IgcRect(200, 0, 210, 10));
  EXPECT_EQ(rec.got[0].area, want);
  EXPECT_EQ(rec.got[0].image, a.get());
  EXPECT_EQ(rec.got[0].reason, ImfMsgNotifyDelta::kRelayed);
  EXPECT_EQ(g->cachedState(), nullptr);

  // Another image's notice is not relayed; an empty one is not, but the
  // cached state goes all the same.
  ASSERT_TRUE(g->peekState());
  ImfMsgNotifyDelta foreign(other.get(), IgcRectArea(IgcRect(0, 0, 10, 10)), 0, ImfMsgNotifyDelta::kPush);
  // other is no layer of the group, so its notice is handed to receive directly instead of being
  // sent through the image.
  g->receive(&foreign);
  ImfMsgNotifyDelta empty(a.get(), IgcRectArea(), 0, ImfMsgNotifyDelta::kPush);
  a->send(&empty);
  EXPECT_EQ(rec.got.size(), 1u);
  EXPECT_EQ(g->cachedState(), nullptr);
  // rec was declared after g and is destroyed first, so it has to be detached here.
  g->detachReceiver(&rec);
}

TEST_F(ImfGroupNodeTest, ACloneHasItsOwnLayers) {
  auto a = solidImage(IgcXY(100, 100), 9);
  auto g = groupOf({{a.get(), at(3, 4, 200)}});
  IgcSmartPointer<ImfNode> c = g->clone();
  auto* cg = dynamic_cast<ImfGroupNode*>(c.get());
  ASSERT_TRUE(cg);
  EXPECT_EQ(cg->cachedState(), nullptr);
  ASSERT_EQ(cg->layers().count(), 1);
  EXPECT_EQ(cg->layers().first()->image(), a.get());
  // Changes the clone's parameters in place; had clone shared its layers, the offset of g would
  // move as well.
  cg->layers().first()->params().offset = IgcXY(50, 50);
  EXPECT_EQ(g->layers().first()->params().offset, IgcXY(3, 4));
  EXPECT_EQ(g->changedArea(), IgcRectArea(IgcRect(3, 4, 103, 104)));
}

TEST_F(ImfGroupNodeTest, LayerStatesCompareColoursOnlyForMasks) {
  auto rgb = solidImage(IgcXY(10, 10), 1), mask = solidImage(IgcXY(10, 10), 200, 0, 0, Irs::Matte);
  for (auto* img : {rgb.get(), mask.get()}) {
    ImfLayerParams p1 = at(0, 0), p2 = at(0, 0);
    p2.color.setRGB(255, 0, 0);
    IgcSmartPointer<ImfImageState> s = img->headState();
    ImfLayerState a(s.get(), p1), b(s.get(), p2);
    bool isMask = img == mask.get();
    // A mask is painted in the layer's colour, so the colour is part of its identity; an RGB layer
    // brings its own pixels and ignores it.
    EXPECT_EQ(a == b, !isMask);
    // Hashes are compared only for equal states, since unequal ones may share a hash.
    if (!isMask) {
      EXPECT_EQ(a.hash(), b.hash());
    }
  }
}

TEST_F(ImfGroupNodeTest, AMaskLayerPaintsItsColourThroughTheMaskOrItsInverse) {
  auto base = solidImage(IgcXY(32, 32), 0, 0, 0), mask = solidImage(IgcXY(32, 32), 200, 0, 0, Irs::Matte);
  for (bool asIs : {false, true}) {
    ImfLayerParams p = at(0, 0);
    p.color.setRGB(255, 0, 0);
    p.options[ImfLayerParams::kUseMaskAsIs] = asIs;
    // The set bits mark colour and option as given, so asIs = false is an explicit choice and not
    // a missing value.
    p.setBits = ImfLayerParams::kColorSet | ImfLayerParams::kUseMaskAsIsSet;
    auto g = groupOf({{base.get(), at(0, 0)}, {mask.get(), p}});
    ImfTestPixels px = ImfTestRead(*g->peekState(), ImfTestRequest(1.0));
    // As is: the hold-out factor of a plain matte, 255 - 200; inverted: 200.
    EXPECT_EQ(px.at(5, 5, 0), asIs ? 55 : 200) << asIs;
    EXPECT_EQ(px.at(5, 5, 1), 0) << asIs;
  }
}

TEST_F(ImfGroupNodeTest, ManyThreadsRetargetingOneListKeepEachRelatedListOnce) {
  // Three shifted, half-transparent layers: each tile column is made by the
  // list of the layers in it ({L1}, {}, {L2}, {L3}).
  auto l1 = solidImage(IgcXY(100, 8192), 1), l2 = solidImage(IgcXY(100, 8192), 2), l3 = solidImage(IgcXY(100, 8192), 3);
  // The layers cover x 0 to 100, 300 to 400 and 600 to 700. In 128-pixel columns that is L1, none,
  // L2, L2, L3, L3: six columns but four different sets of layers.
  auto g = groupOf({{l1.get(), at(0, 0, 200)}, {l2.get(), at(300, 0, 200)}, {l3.get(), at(600, 0, 200)}});
  auto* list = static_cast<ImfLayerStateList*>(g->peekState());
  const IgcXY grid(6, 64);
  std::atomic<int> next{0}, ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // Holds the threads back until all eight run, so that they meet while the related lists are
      // still missing.
      ready.fetch_add(1);
      while (ready.load() < 8) std::this_thread::yield();
      // fetch_add gives each index to one thread, and the loop ends at 384. Indices run along the
      // rows, so k = 13 is tile (1,2), and threads working side by side tend to ask for different
      // columns.
      for (int k; (k = next.fetch_add(1)) < grid.x * grid.y;) {
        IgcSmartPointer<ImfTile> t = ImfTileAddr(1.0, k % grid.x, k / grid.x, 128, 128, list).tile();
        EXPECT_TRUE(t);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(list->relatedCount(), 4);
}

namespace {

// Flattening nested groups for a view: every layer with its composed
// parameters; a key's path keeps the layer at its end whole and flagged.
TEST_F(ImfGroupNodeTest, NestedGroupsFlattenWithComposedParametersAlongALayerKey) {
  auto a = solidImage(IgcXY(40, 40), 1), b = solidImage(IgcXY(40, 40), 2);
  auto c = solidImage(IgcXY(40, 40), 3), d = solidImage(IgcXY(40, 40), 4);
  // Nested parameters compose: c ends at (5,5) + (10,20) = (15,25) in i1, with opacity 128 x 128 /
  // 255, about 64, and at (115,25) in i3, where i1 sits at (100,0).
  auto inner = groupOf({{c.get(), at(5, 5, 128)}, {d.get(), at(0, 0)}});
  auto i2 = ImfImage::create(inner.get());
  auto outer = groupOf({{a.get(), at(0, 0)}, {i2.get(), at(10, 20, 128)}, {b.get(), at(1, 1)}});
  auto i1 = ImfImage::create(outer.get());
  auto top = groupOf({{i1.get(), at(100, 0)}});
  auto i3 = ImfImage::create(top.get());
  // i2 appears twice, so a key has to tell the two apart by position, not by image: {1,0} flags
  // only the c of the second.
  auto twice = groupOf({{i2.get(), at(0, 0)}, {i2.get(), at(50, 0)}});
  auto i4 = ImfImage::create(twice.get());

  struct Entry {
    ImfImage* image;
    int flag;
    IgcXY offset;
    int opacityA;
  };
  // The key lists layer indices from the outermost group inwards: {1,0} in i1 is layer 1 (i2),
  // then its layer 0 (c). If the path ends at a group, that group stays one entry, as with {1}; an
  // empty key flattens the groups completely and flags nothing. An image whose head is no group
  // gives an empty list.
  struct Case {
    ImfImage* image;
    std::vector<int> key;
    std::vector<Entry> want;
  } cases[] = {
      {a.get(), {}, {}},
      {a.get(), {0}, {}},
      {i1.get(),
       {},
       {{a.get(), 0, IgcXY(0, 0), 255}, {c.get(), 0, IgcXY(15, 25), 64}, {d.get(), 0, IgcXY(10, 20), 128},
        {b.get(), 0, IgcXY(1, 1), 255}}},
      {i1.get(), {1}, {{a.get(), 0, IgcXY(0, 0), 255}, {i2.get(), 1, IgcXY(10, 20), 128}, {b.get(), 0, IgcXY(1, 1), 255}}},
      {i1.get(),
       {1, 0},
       {{a.get(), 0, IgcXY(0, 0), 255}, {c.get(), 1, IgcXY(15, 25), 64}, {d.get(), 0, IgcXY(10, 20), 128},
        {b.get(), 0, IgcXY(1, 1), 255}}},
      {i1.get(),
       {2},
       {{a.get(), 0, IgcXY(0, 0), 255}, {c.get(), 0, IgcXY(15, 25), 64}, {d.get(), 0, IgcXY(10, 20), 128},
        {b.get(), 1, IgcXY(1, 1), 255}}},
      {i3.get(),
       {},
       {{a.get(), 0, IgcXY(100, 0), 255}, {c.get(), 0, IgcXY(115, 25), 64}, {d.get(), 0, IgcXY(110, 20), 128},
        {b.get(), 0, IgcXY(101, 1), 255}}},
      {i3.get(),
       {0, 1},
       {{a.get(), 0, IgcXY(100, 0), 255}, {i2.get(), 1, IgcXY(110, 20), 128}, {b.get(), 0, IgcXY(101, 1), 255}}},
      {i3.get(), {0}, {{i1.get(), 1, IgcXY(100, 0), 255}}},
      // Off the path a group at the same depth is flattened whole.
      {i4.get(),
       {1, 0},
       {{c.get(), 0, IgcXY(5, 5), 128}, {d.get(), 0, IgcXY(0, 0), 255}, {c.get(), 1, IgcXY(55, 5), 128},
        {d.get(), 0, IgcXY(50, 0), 255}}},
  };
  for (const Case& k : cases) {
    ImfLayerListDeep list;
    list.flatten(k.image, k.key);
    SCOPED_TRACE(testing::Message() << "case with key of " << k.key.size() << " entries, " << k.want.size()
                                    << " wanted");
    // An assertion, because the loop below reads want by index and would run past its end if the
    // list were longer.
    ASSERT_EQ(list.count(), int(k.want.size()));
    std::size_t i = 0;
    for (const ImfLayerListDeepHanger& h : list) {
      // i is advanced here, so the messages below number the entries from 1.
      const Entry& e = k.want[i++];
      EXPECT_EQ(h.layer->image(), e.image) << i;
      EXPECT_EQ(int(h.flag), e.flag) << i;
      EXPECT_EQ(h.params.offset, e.offset) << i;
      EXPECT_EQ(h.params.opacityA, e.opacityA) << i;
    }
  }
}

}  // namespace
