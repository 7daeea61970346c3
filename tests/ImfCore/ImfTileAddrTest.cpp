// Tile addresses: the hash, the matching rule, the rectangles and the soft
// reference on the state.

#include "ImfCore/ImfTileAddr.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/Support/ImfTestState.h"

namespace {

// Two states of equal size, so only their identity tells them apart. Tests declare this before
// their addresses: locals are destroyed in reverse order, so the addresses drop their soft
// references before the states are released.
struct States {
  ImfTestState* a = ImfTestState::make(IgcXY(300, 200));
  ImfTestState* b = ImfTestState::make(IgcXY(300, 200));
  ~States() {
    a->release();
    b->release();
  }
};

}  // namespace

// Pixel type and encoding can match without being equal, so hashing them would part addresses that
// match. All four addresses differ only in state, type or encoding and must share one hash; the
// three further checks each change one spatial field.
TEST(ImfTileAddr, HashCoversOnlyTheSpatialPart) {
  States s;
  const ImfTileAddr addrs[] = {
      ImfTileAddr(1.0, 0, 0, 128, 128, nullptr),
      ImfTileAddr(1.0, 0, 0, 128, 128, s.a, Irs::BGR, 0),
      ImfTileAddr(1.0, 0, 0, 128, 128, s.b, Irs::RGB, 150),
      ImfTileAddr(1.0, 0, 0, 128, 128, s.a, 0, 201),
  };
  for (const ImfTileAddr& a : addrs) EXPECT_EQ(uint32_t(a.hash()), 0xB6E22400u);
  EXPECT_NE(ImfTileAddr(0.5, 0, 0, 128, 128, nullptr).hash(), addrs[0].hash());
  EXPECT_NE(ImfTileAddr(1.0, 1, 0, 128, 128, nullptr).hash(), addrs[0].hash());
  EXPECT_NE(ImfTileAddr(1.0, 0, 0, 128, 64, nullptr).hash(), addrs[0].hash());
}

// A wanted pixel type of 0 accepts any stored type, and a wanted encoding of 1 accepts any stored
// encoding. A wanted 201 accepts 100, 175 and 201 but not 0 or 1, while a wanted 100 accepts only
// 100. The rule is therefore one-sided: stored 100 serves wanted 201, but not the reverse, so the
// stored address has to be the one matches() is called on.
TEST(ImfTileAddr, MatchingRule) {
  States s;
  struct Case {
    uint8_t storedPt, storedEnc, wantedPt, wantedEnc;
    bool match;
  } cases[] = {
      {Irs::BGR, 0, 0, 0, true},        {Irs::RGB, 0, 0, 0, true},       {Irs::BGR, 0, Irs::BGR, 0, true},
      {Irs::BGR, 0, Irs::RGB, 0, false}, {Irs::BGR, 0, Irs::BGR, 1, true}, {Irs::BGR, 150, 0, 1, true},
      {Irs::BGR, 100, 0, 201, true},    {Irs::BGR, 175, 0, 201, true},   {Irs::BGR, 201, 0, 201, true},
      {Irs::BGR, 0, 0, 201, false},     {Irs::BGR, 1, 0, 201, false},    {Irs::BGR, 100, 0, 100, true},
      {Irs::BGR, 101, 0, 100, false},   {Irs::BGR, 201, 0, 100, false},  {Irs::BGR, 0, 0, 100, false},
  };
  for (const Case& c : cases) {
    ImfTileAddr stored(0.5, 3, 4, 128, 128, s.a, c.storedPt, c.storedEnc);
    ImfTileAddr wanted(0.5, 3, 4, 128, 128, s.a, c.wantedPt, c.wantedEnc);
    EXPECT_EQ(stored.matches(wanted), c.match) << int(c.storedPt) << "/" << int(c.storedEnc) << " for "
                                               << int(c.wantedPt) << "/" << int(c.wantedEnc);
  }
  // Only the state differs: never a match. Nor does any spatial field.
  ImfTileAddr stored(1.0, 0, 0, 128, 128, s.a, 0, 1);
  EXPECT_FALSE(stored.matches(ImfTileAddr(1.0, 0, 0, 128, 128, s.b, 0, 1)));
  EXPECT_FALSE(stored.matches(ImfTileAddr(0.5, 0, 0, 128, 128, s.a, 0, 1)));
  EXPECT_FALSE(stored.matches(ImfTileAddr(1.0, 0, 1, 128, 128, s.a, 0, 1)));
  EXPECT_FALSE(stored.matches(ImfTileAddr(1.0, 0, 0, 128, 127, s.a, 0, 1)));
}

// rect() is clipped to the image at the tile's scale, fullResRect() is not. At 0.5 the image is
// 150 x 100, so tile (1,2) is cut to x 128 to 150 and is empty in y, as it starts at 256. At full
// resolution edges are rounded outward: 100 / 0.3 is 333.3 and becomes 334. A tile starting
// exactly at the width counts as outside.
TEST(ImfTileAddr, RectanglesAtTheirScaleAndAtFullResolution) {
  States s;  // 300 x 200
  struct Case {
    double scale;
    int x, y, w, h;
    IgcRect rect, fullRes;
    bool outside;
  } cases[] = {
      {1.0, 2, 0, 128, 128, {256, 0, 300, 128}, {256, 0, 384, 128}, false},  // last tile of a row
      {1.0, 1, 1, 128, 128, {128, 128, 256, 200}, {128, 128, 256, 256}, false},
      {0.5, 1, 2, 128, 128, {128, 256, 150, 256}, {256, 512, 512, 768}, true},
      {0.3, 0, 0, 100, 100, {0, 0, 90, 60}, {0, 0, 334, 334}, false},
      {1.0, 3, 0, 100, 100, {300, 0, 300, 100}, {300, 0, 400, 100}, true},  // starts at the width
      {1.0, 2, 0, 150, 100, {300, 0, 300, 100}, {300, 0, 450, 100}, true},
      {1.0, 1, 0, 150, 100, {150, 0, 300, 100}, {150, 0, 300, 100}, false},  // overlaps the last column
      {1.0, -1, 0, 128, 128, {0, 0, 0, 128}, {-128, 0, 0, 128}, true},
      {2.0, 4, 0, 128, 128, {512, 0, 600, 128}, {256, 0, 320, 64}, false},
  };
  for (const Case& c : cases) {
    ImfTileAddr a(c.scale, c.x, c.y, c.w, c.h, s.a);
    EXPECT_EQ(a.rect(*s.a), c.rect) << c.scale << " (" << c.x << "," << c.y << ")";
    EXPECT_EQ(a.fullResRect(), c.fullRes) << c.scale << " (" << c.x << "," << c.y << ")";
    EXPECT_EQ(a.isOutside(*s.a), c.outside) << c.scale << " (" << c.x << "," << c.y << ")";
  }
  // A grid position times a large side passes 2^31 without wrapping.
  ImfTileAddr far(1.0, 40000, 0, 65536, 1, s.a);
  EXPECT_TRUE(far.isOutside(*s.a));
  EXPECT_GT(far.fullResRect().x0, 0);
}

TEST(ImfTileAddr, DefaultsCopiesAndTheSoftStateReference) {
  ImfTileAddr d;
  EXPECT_EQ(d.scale, 1.0);
  EXPECT_EQ(d.width, ImfTileSettings::tileDim());
  EXPECT_EQ(d.height, ImfTileSettings::tileDim());
  EXPECT_EQ(d.state(), nullptr);
  EXPECT_EQ(d.pixelType(), 0);
  EXPECT_EQ(d.encoding(), 0);

  States s;
  {
    ImfTileAddr a(1.0, 0, 0, 128, 128, s.a);
    EXPECT_EQ(s.a->softRefs(), 1);
    EXPECT_EQ(s.a->refs(), 1);  // never a strong reference
    ImfTileAddr copy(a);
    EXPECT_EQ(s.a->softRefs(), 2);
    copy = a;  // the same state: nothing changes
    EXPECT_EQ(s.a->softRefs(), 2);
    // Moves the address to another state and keeps its spatial part: the soft reference on the old
    // state is dropped and one on the new state is taken.
    copy.reduce(s.b);
    EXPECT_EQ(s.a->softRefs(), 1);
    EXPECT_EQ(s.b->softRefs(), 1);
    EXPECT_EQ(copy.scale, 1.0);
    // Reducing to the state already held must not count it twice.
    copy.reduce(s.b);
    EXPECT_EQ(s.b->softRefs(), 1);
    // Assigning across states releases the last soft reference on the first state and adds a
    // second on the other.
    a = copy;
    EXPECT_EQ(s.a->softRefs(), 0);
    EXPECT_EQ(s.b->softRefs(), 2);
  }
  EXPECT_EQ(s.a->softRefs(), 0);
  EXPECT_EQ(s.b->softRefs(), 0);
}

// Only open fields are filled in: type 0 becomes the state's RGB, and Any becomes its encoding,
// 175. The second address names BGR and 0 explicitly and keeps both.
TEST(ImfTileAddr, ResolvingTakesTheStatesPixelTypeAndStoredEncoding) {
  ImfTestState* st = ImfTestState::make(IgcXY(64, 64), Irs::RGB, 175);
  ImfTileAddr a(1.0, 0, 0, 128, 128, st, 0, ImfTileAddr::Any);
  a.resolvePixelType();
  a.resolveEncoding();
  EXPECT_EQ(a.pixelType(), Irs::RGB);
  EXPECT_EQ(a.encoding(), 175);
  ImfTileAddr b(1.0, 0, 0, 128, 128, st, Irs::BGR, 0);
  b.resolvePixelType();
  b.resolveEncoding();
  EXPECT_EQ(b.pixelType(), Irs::BGR);
  EXPECT_EQ(b.encoding(), 0);
  EXPECT_FALSE(a.stateIsDead());
  ImfTileAddr keep(a);
  // Gives up the only strong reference. The addresses still hold soft ones, which lets
  // stateIsDead() be asked afterwards.
  st->release();
  EXPECT_TRUE(keep.stateIsDead());  // its memory is held, not the state
}

TEST(ImfTileAddr, DumpWritesScalesOfPowersOfTwoAsFractions) {
  ImfTestState* st = ImfTestState::make(IgcXY(64, 64));
  // Set before freeze, which takes the next number: the state becomes 42, the "st42" expected at
  // the end of each dump.
  ImfImageState::setSequenceCounter(41);
  st->freeze();
  struct Case {
    double scale;
    const char* text;
  } cases[] = {{1.0, " 1/1 "}, {0.5, " 1/2 "}, {0.0625, " 1/16 "}, {0.3, " 0.3 "}, {2.0, " 2 "}};
  for (const Case& c : cases) {
    std::ostringstream os;
    ImfTileAddr(c.scale, 1, 2, 128, 64, st, Irs::BGR, 150).dump(os);
    std::string text = os.str();
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    // The expected ending is exactly 12 characters long, so this also shows that nothing follows
    // the state number.
    EXPECT_EQ(text.substr(text.size() - 12), " enc150 st42") << text;
  }
  std::ostringstream os;
  // The denominator 2147483648 is one more than a signed 32-bit int can hold, so the fraction has
  // to be formed in a wider type.
  ImfTileAddr(std::ldexp(1.0, -31), 0, 0, 1, 1, st).dump(os);
  EXPECT_NE(os.str().find(" 1/2147483648 "), std::string::npos) << os.str();
  st->release();
}
