// An image chain on the real scheduler: a small-raster anchor under a
// per-pixel node, a neighbourhood node and another per-pixel node, read
// through supplyRect at several scales against a reference computed here;
// tiles the chain leaves unchanged shared with the states below; undo and
// redo with their notices; and a one-layer group that yields the layer
// image's own tiles.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfGroupNode.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfMsgNotifyDelta.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/Support/ImfTestImages.h"
#include "ImfCore/Support/ImfTestOps.h"
#include "ImfCore/Support/ImfTestRead.h"

namespace {

// With 128-pixel tiles the image is a grid of 3 by 2, the last column 44 pixels wide (256 to 300)
// and the last row 72 high (128 to 200). Each of the areas below lies in a different tile, so the
// tests can name the one node that owns each changed tile.
constexpr IgcXY kSize(300, 200);
const IgcRect kP1Area(0, 0, 128, 128);     // in tile (0,0)
const IgcRect kBoxArea(140, 10, 200, 100);  // in tile (1,0)
const IgcRect kP2Area(0, 128, 128, 200);    // in tile (0,1)

// The cast keeps the low eight bits, so a sample of 100 with mul 3 and add 7 gives 307 and is
// stored as 51. The node under test has to wrap the same way for the results to match.
void pointRef(ImfTestPixels& p, const IgcRect& area, int mul, int add) {
  for (int y = area.y0; y < area.y1; ++y)
    for (int x = area.x0; x < area.x1; ++x)
      for (int c = 0; c < p.n; ++c) p.at(x, y, c) = uint8_t(p.at(x, y, c) * mul + add);
}

void boxRef(ImfTestPixels& p, const IgcRect& area) {
  // Averages are taken from this copy; read from p, a pixel would take in neighbours that were
  // already averaged.
  ImfTestPixels in = p;
  auto at = [&](int x, int y, int c) {
    // Outside the image the nearest edge pixel is repeated: x -1 reads x 0, x 300 reads x 299. The
    // limits come from kSize, so p must cover the whole image from the origin.
    return in.at(std::clamp(x, 0, kSize.x - 1), std::clamp(y, 0, kSize.y - 1), c);
  };
  for (int y = area.y0; y < area.y1; ++y)
    for (int x = area.x0; x < area.x1; ++x)
      for (int c = 0; c < p.n; ++c) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) sum += at(x + dx, y + dy, c);
        // Adding 4 rounds to nearest: a sum of 13 gives 17 / 9 = 1, a sum of 14 gives 18 / 9 = 2.
        p.at(x, y, c) = uint8_t((sum + 4) / 9);
      }
}

struct Notice {
  IgcRectArea area;
  int reason;
};

class Recorder : public IgcReceiver {
 public:
  void receive(IgcMessage* m) override {
    // Messages of other types are dropped, so positions in got count delta notices alone.
    if (auto* n = dynamic_cast<ImfMsgNotifyDelta*>(m)) got.push_back({n->area(), n->reason()});
  }
  std::vector<Notice> got;
};

class ImfChainTest : public ImfSchedulerFixture {
 protected:
  void SetUp() override {
    ImfSchedulerFixture::SetUp();
    IrsRas ras = ImfTestPatternRas(IgcRect(kSize));
    source = ImfTestPixelsOf(ras, ras.rect());
    anchor = IgcSmartPointer<ImfAnchor_SmallRas>(new ImfAnchor_SmallRas(ras));
    anchor->freeze();
    image = ImfImage::create(anchor.get());
    // Attached before the first push, so that each push leaves one notice; the undo test counts on
    // finding three.
    image->attach(&rec);
    p1 = IgcSmartPointer<ImfTestPointOp>(new ImfTestPointOp(3, 7, kP1Area));
    box = IgcSmartPointer<ImfTestBoxOp>(new ImfTestBoxOp(kBoxArea));
    p2 = IgcSmartPointer<ImfTestPointOp>(new ImfTestPointOp(5, 1, kP2Area));
    image->push(p1.get(), 1);
    image->push(box.get(), 2);
    image->push(p2.get(), 3);
    // The references are built step by step in push order and each stage is kept, since undo makes
    // the head show the earlier ones again.
    afterP1 = source;
    pointRef(afterP1, kP1Area, 3, 7);
    afterBox = afterP1;
    boxRef(afterBox, kBoxArea);
    afterP2 = afterBox;
    pointRef(afterP2, kP2Area, 5, 1);
  }
  void TearDown() override {
    // The chain is let go here, because members would otherwise live until the fixture is
    // destroyed, which is after the base TearDown has run.
    image->detach(&rec);
    image.release();
    p1.release();
    box.release();
    p2.release();
    anchor.release();
    ImfSchedulerFixture::TearDown();
  }
  // The reference belongs to whichever node is head now; after a push, undo or redo it has to be
  // fetched again.
  ImfImageState& head() { return *image->head()->peekState(); }
  // An anchor of its own over the pixels: any scale derives from full
  // resolution the same way as the chain's.
  static IgcSmartPointer<ImfAnchor_SmallRas> anchorOf(const ImfTestPixels& p) {
    IrsRas ras = IrsCreateRasRaster(IrsRasSpec(IrsPixelType(Irs::RGB), p.rect));
    {
      // The block ends the life of the write access before the raster goes to the anchor.
      IrsBufWriteAccess<unsigned char> acc;
      acc.open(ras, ras.rect());
      for (int y = p.rect.y0; y < p.rect.y1; ++y)
        for (int x = p.rect.x0; x < p.rect.x1; ++x)
          for (int c = 0; c < 3; ++c)
            acc.ptr()[(y - p.rect.y0) * acc.rowInc() + (x - p.rect.x0) * acc.pixelInc() + c] = p.at(x, y, c);
    }
    IgcSmartPointer<ImfAnchor_SmallRas> a(new ImfAnchor_SmallRas(ras));
    a->freeze();
    return a;
  }
  // A null tile is passed on without a wait, and a failed wait is recorded as a test failure but
  // the tile is returned all the same.
  static IgcSmartPointer<ImfTile> tileOf(ImfImageState* s, int x, int y) {
    IgcSmartPointer<ImfTile> t = ImfTileAddr(1.0, x, y, 128, 128, s).tile();
    if (t) {
      IgcWaiter w(t.get());
      EXPECT_TRUE(w.wait(IgcPriRank::class3Half));
    }
    return t;
  }

  ImfTestPixels source, afterP1, afterBox, afterP2;
  IgcSmartPointer<ImfAnchor_SmallRas> anchor;
  IgcSmartPointer<ImfImage> image;
  IgcSmartPointer<ImfTestPointOp> p1, p2;
  IgcSmartPointer<ImfTestBoxOp> box;
  Recorder rec;
};

}  // namespace

TEST_F(ImfChainTest, ReadsAtFullResolutionEqualTheReference) {
  struct Case {
    const char* what;
    IgcRectArea area;
  } cases[] = {
      {"the whole image", IgcRectArea()},
      {"a misaligned rectangle across four tiles", IgcRectArea(IgcRect(100, 50, 220, 170))},
      {"one tile exactly", IgcRectArea(IgcRect(128, 0, 256, 128))},
  };
  for (const Case& c : cases) {
    ImfTestPixels got = ImfTestRead(head(), ImfTestRequest(1.0, c.area));
    // A default area means the whole image and gives no bounds of its own, so the expected pixels
    // are cut at the rectangle the read returned.
    IgcRect r = got.rect;
    ImfTestPixels want{r, afterP2.n, {}};
    want.s.assign(size_t(r.size().x) * r.size().y * want.n, 0);
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x)
        for (int k = 0; k < want.n; ++k) want.at(x, y, k) = afterP2.at(x, y, k);
    EXPECT_EQ(got, want) << c.what;
  }
}

TEST_F(ImfChainTest, ReducedLevelsAreTwoToOneReductionsOfTheChainsPixels) {
  // Each level is reduced from the one above it, so the quarter level carries the rounding of both
  // steps and is not taken from the full pixels directly.
  ImfTestPixels half = ImfTestReduce2(afterP2);
  EXPECT_EQ(ImfTestRead(head(), ImfTestRequest(0.5)), half);
  EXPECT_EQ(ImfTestRead(head(), ImfTestRequest(0.25)), ImfTestReduce2(half));
}

TEST_F(ImfChainTest, OtherScalesEqualTheSameReadOfAnImageOfTheChainsPixels) {
  IgcSmartPointer<ImfAnchor_SmallRas> same = anchorOf(afterP2);
  for (double scale : {0.3, 0.75}) EXPECT_EQ(ImfTestRead(head(), ImfTestRequest(scale)), ImfTestRead(*same, ImfTestRequest(scale))) << scale;
  // Scale 2 fails the same way for both.
  ImfImageState::SupplierList list;
  // Supplying fills the list even for a magnification; the failure shows only when the supplier is
  // waited on.
  head().supplyRect(list, ImfTestRequest(2.0));
  ASSERT_FALSE(list.isEmpty());
  IgcWaiter w(ImfRasSupplier::of(*list.first()));
  EXPECT_FALSE(w.wait(IgcPriRank::class3Half));
  ASSERT_TRUE(w.exception());
  EXPECT_STREQ(w.exception()->rootCause()->description(), "Tile cannot be created.");
  list.deleteAll();
}

TEST_F(ImfChainTest, ATileTheChainDoesNotChangeIsTheVeryTileOfTheStateBelow) {
  // The count is static and runs on across tests, hence the difference.
  const int64_t before = ImfTestOpBase::computed().load();
  ImfTestRead(head(), ImfTestRequest(1.0));
  // One tile for each node: each changes one tile of the grid.
  EXPECT_EQ(ImfTestOpBase::computed().load() - before, 3);
  ImfTestRead(head(), ImfTestRequest(1.0));
  EXPECT_EQ(ImfTestOpBase::computed().load() - before, 3);
  struct Case {
    int x, y;
    ImfImageState* owner;
  } cases[] = {
      {0, 0, p1.get()}, {1, 0, box.get()}, {2, 0, anchor.get()},
      {0, 1, p2.get()}, {1, 1, anchor.get()}, {2, 1, anchor.get()},
  };
  for (const Case& c : cases) {
    IgcSmartPointer<ImfTile> t = tileOf(&head(), c.x, c.y);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->state(), c.owner) << c.x << "," << c.y;
    // Compares pointers, not pixels: asking the owner directly has to give the same object, not an
    // equal copy.
    EXPECT_EQ(t.get(), tileOf(c.owner, c.x, c.y).get()) << c.x << "," << c.y;
  }
  // The box node's tile read its predecessor's: the per-pixel node's tile
  // (0,0) is the one the head shows, made once.
  EXPECT_EQ(ImfTestOpBase::computed().load() - before, 3);
}

TEST_F(ImfChainTest, UndoAndRedoMoveTheHeadSendTheirAreasAndKeepTheTiles) {
  ASSERT_EQ(rec.got.size(), 3u);
  EXPECT_EQ(rec.got[0].area, IgcRectArea(kP1Area));
  EXPECT_EQ(rec.got[1].area, IgcRectArea(kBoxArea));
  EXPECT_EQ(rec.got[2].area, IgcRectArea(kP2Area));
  EXPECT_EQ(ImfTestRead(head(), ImfTestRequest(1.0)), afterP2);
  // Taken after a full read of the head, when each node's changed tile has been made, so that undo
  // and redo have only to find them.
  const int64_t before = ImfTestOpBase::computed().load();
  rec.got.clear();

  image->undo(1);
  ASSERT_EQ(rec.got.size(), 1u);
  EXPECT_EQ(rec.got[0].reason, ImfMsgNotifyDelta::kUndo);
  EXPECT_EQ(rec.got[0].area, IgcRectArea(kP2Area));
  EXPECT_EQ(ImfTestRead(head(), ImfTestRequest(1.0)), afterBox);

  image->undo(1);
  EXPECT_EQ(rec.got[1].area, IgcRectArea(kBoxArea));
  EXPECT_EQ(ImfTestRead(head(), ImfTestRequest(1.0)), afterP1);

  // Redoing two nodes at once sends a single notice whose area is the union of both, which is why
  // the count goes from 2 to 3.
  image->redo(2);
  ASSERT_EQ(rec.got.size(), 3u);
  EXPECT_EQ(rec.got[2].reason, ImfMsgNotifyDelta::kRedo);
  IgcRectArea both(kBoxArea);
  both.addRect(kP2Area);
  EXPECT_EQ(rec.got[2].area, both);
  EXPECT_EQ(image->head().get(), static_cast<ImfNode*>(p2.get()));
  EXPECT_EQ(ImfTestRead(head(), ImfTestRequest(1.0)), afterP2);
  // Every tile was found again: nothing computed since the first read.
  EXPECT_EQ(ImfTestOpBase::computed().load() - before, 0);
}

TEST_F(ImfChainTest, AOneLayerGroupYieldsTheLayerImagesOwnTiles) {
  IgcSmartPointer<ImfGroupNode> group(new ImfGroupNode);
  group->addLayer(image.get());
  ImfTAS_HotlistSet hot;
  group->setPredecessor(nullptr, &hot);
  ImfImageState* gs = group->peekState();
  ASSERT_TRUE(gs);
  // The group has a state of its own, yet the tiles compared below must be the layer image's own
  // objects.
  EXPECT_NE(gs, &head());
  EXPECT_EQ(gs->props().dim(), kSize);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(tileOf(gs, x, y).get(), tileOf(&head(), x, y).get()) << x << "," << y;
  EXPECT_EQ(ImfTestRead(*gs, ImfTestRequest(1.0)), afterP2);
}

// 16 threads read the chain at random scales, power-of-two ones in random
// rectangles: every read equals the reference, no tile is computed twice at
// once, and every tile is computed once in all (as many runs as whole reads
// of each scale on a fresh chain make).
TEST_F(ImfChainTest, SixteenThreadsReadingAtRandomScalesComputeEachTileOnceAndNeverTwiceAtOnce) {
  const double scales[] = {1.0, 0.5, 0.25, 0.125, 0.75, 0.3};
  constexpr int kScales = 6;
  // The three nodes over the whole image, so that every tile is computed.
  const IgcRect all(kSize);
  ImfTestPixels ref = source;
  // The order has to follow the pushes: with wrapping and rounding in between, the three steps do
  // not commute.
  pointRef(ref, all, 3, 7);
  boxRef(ref, all);
  pointRef(ref, all, 5, 1);
  IgcSmartPointer<ImfAnchor_SmallRas> same = anchorOf(ref);
  std::vector<ImfTestPixels> want;
  for (double s : scales) want.push_back(ImfTestRead(*same, ImfTestRequest(s)));
  // Builds new nodes over the shared anchor, so no computed tile carries over from one chain to
  // the next.
  auto chain = [&] {
    IgcSmartPointer<ImfImage> c = ImfImage::create(anchor.get());
    IgcSmartPointer<ImfTestPointOp> q1(new ImfTestPointOp(3, 7));
    IgcSmartPointer<ImfTestBoxOp> qb(new ImfTestBoxOp());
    IgcSmartPointer<ImfTestPointOp> q2(new ImfTestPointOp(5, 1));
    c->push(q1.get(), 1);
    c->push(qb.get(), 2);
    c->push(q2.get(), 3);
    return c;
  };
  // The runs of whole reads of every scale on a fresh chain.
  const int64_t freshStart = ImfTestOpBase::computed().load();
  {
    IgcSmartPointer<ImfImage> fresh = chain();
    for (int k = 0; k < kScales; ++k)
      EXPECT_EQ(ImfTestRead(*fresh->head()->peekState(), ImfTestRequest(scales[k])), want[size_t(k)]) << scales[k];
  }
  const int64_t wholeRuns = ImfTestOpBase::computed().load() - freshStart;
  ASSERT_GT(wholeRuns, 0);

  IgcSmartPointer<ImfImage> raced = chain();
  ImfImageState& head = *raced->head()->peekState();
  const int64_t overlaps = imftest::computeLog().overlaps.load();
  const int64_t start = ImfTestOpBase::computed().load();
  std::atomic<int> wrong{0}, reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 16; ++i)
    readers.emplace_back([&, i] {
      unsigned n = 777u + unsigned(i) * 7919u;
      for (int k = 0; k < 10; ++k) {
        n = n * 1103515245u + 12345u;
        const int which = int((n >> 8) % kScales);
        const double s = scales[which];
        const ImfTestPixels& ref = want[size_t(which)];
        IgcRectArea area;
        // Exact comparison of doubles works here because s is copied from the table of the same
        // literals.
        if (s == 1.0 || s == 0.5 || s == 0.25 || s == 0.125) {
          const IgcXY d = ref.rect.size();
          // The corner lies inside the level and at least one pixel is added, so the rectangle is
          // never empty. At full size with x0 = 290 and n % 97 = 40, the right edge would be 331
          // and is cut to 300.
          const int x0 = int((n >> 12) % unsigned(d.x)), y0 = int((n >> 20) % unsigned(d.y));
          area = IgcRectArea(IgcRect(x0, y0, std::min(d.x, x0 + 1 + int(n % 97)), std::min(d.y, y0 + 1 + int(n % 61))));
        }
        ImfTestPixels got = ImfTestRead(head, ImfTestRequest(s, area));
        reads.fetch_add(1);
        for (int y = got.rect.y0; y < got.rect.y1; ++y)
          for (int x = got.rect.x0; x < got.rect.x1; ++x)
            for (int c = 0; c < 3; ++c)
              if (got.at(x, y, c) != ref.at(x, y, c)) {
                // The break leaves only the channel loop, so a pixel counts once however many
                // channels differ.
                wrong.fetch_add(1);
                break;
              }
      }
    });
  for (auto& t : readers) t.join();
  EXPECT_EQ(reads.load(), 160);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(imftest::computeLog().overlaps.load(), overlaps);
  // Whatever the threads left is read whole: each tile was computed once.
  for (int k = 0; k < kScales; ++k) EXPECT_EQ(ImfTestRead(head, ImfTestRequest(scales[k])), want[size_t(k)]) << scales[k];
  EXPECT_EQ(ImfTestOpBase::computed().load() - start, wholeRuns);
}
