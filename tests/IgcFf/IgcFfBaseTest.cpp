/*
 * Checks the state that IgcFfBase keeps for a codec: a bag of image properties and a counted
 * reference to its file. Setters write into the bag under separate keys, and getters read it back,
 * falling through to a parent bag when the codec was copied from another. The tests compare
 * reference counts before and after scopes to show who holds the bag and the file, and count a
 * bag's own entries to show where a write went.
 */
#include "IgcFf/IgcFfBase.h"

#include <gtest/gtest.h>

#include <string>

#include "Igc/IgcKeys.h"
#include "IgcIo/IgcFileRaw.h"
#include "Irs/IrsRasSpec.h"
#include "TestFiles.h"

namespace {

// A codec that opens its file through the base.
class TestCodec : public IgcFfBase {
 public:
  TestCodec() = default;
  // The copy goes through the base's copy constructor, which links the new bag to the other
  // codec's bag and takes a further reference to its file.
  TestCodec(const TestCodec& other) : IgcFfBase(other) {}
  void open(IgcFileRaw* f) { setFile(f); }
  IgcFileRaw* raw() const { return rawFile(); }
};

// The file lies in the caller's directory, so dir must stay alive as long as the file is in use.
IgcSmartPointer<IgcFileRaw> makeFile(const PictavoTest::TempDir& dir) {
  const std::string path = dir.file("f.bin");
  PictavoTest::writeFile(path, "abc");
  return IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
}

TEST(IgcFfBase, ANewCodecHasAnEmptyUnlockedBagAndNoFile) {
  TestCodec c;
  ASSERT_NE(c.bag(), nullptr);
  EXPECT_EQ(c.bag()->ownCount(), 0);
  EXPECT_EQ(c.bag()->parent(), nullptr);
  EXPECT_FALSE(c.bag()->isLocked());
  EXPECT_FALSE(c.file());
  EXPECT_FALSE(c.isDone());
  // Finishing locks the bag and marks the codec done in one step.
  c.finish();
  EXPECT_TRUE(c.bag()->isLocked());
  EXPECT_TRUE(c.isDone());
}

TEST(IgcFfBase, PropsGiveTheBagItselfAndOutliveTheCodec) {
  IgcSmartPointer<IgcBag> bag;
  {
    TestCodec c;
    c.setDim(7, 9);
    EXPECT_EQ(c.props(bag).get(), c.bag());
    // One reference is the codec's and one is this variable's, so the count falls to 1 when the
    // codec goes and the properties stay readable.
    EXPECT_EQ(bag->refCount(), 2);
  }
  EXPECT_EQ(bag->refCount(), 1);
  EXPECT_EQ(IgcFfImageProps::dim(bag.get()), IgcXY(7, 9));
}

// Counts are taken relative to before, since f already holds the file. The codec, the pointer got
// and the copy add one each, and all three are given back at the end of the scope.
TEST(IgcFfBase, FileHandsOutAReferenceAndTheCodecDropsItsOwn) {
  PictavoTest::TempDir dir;
  IgcSmartPointer<IgcFileRaw> f = makeFile(dir);
  const int before = f->refs();
  {
    TestCodec c;
    c.open(f.get());
    EXPECT_EQ(f->refs(), before + 1);
    IgcSmartPointer<IgcFileRaw> got = c.file();
    EXPECT_EQ(got.get(), f.get());
    EXPECT_EQ(f->refs(), before + 2);
    TestCodec copy(c);
    EXPECT_EQ(copy.raw(), f.get());
    EXPECT_EQ(f->refs(), before + 3);
  }
  EXPECT_EQ(f->refs(), before);
}

TEST(IgcFfBase, ACopySeesTheOthersPropertiesUntilItSetsItsOwn) {
  TestCodec a;
  a.setPixelType(Irs::RGB);
  a.setDim(640, 480);
  TestCodec b(a);
  // The copy duplicates no properties: its bag has the other's as parent, and lookups that miss go
  // up to it. Setting CMYK puts one entry in b's own bag that hides the parent's RGB, which leaves
  // a unchanged.
  EXPECT_EQ(b.bag()->parent(), a.bag());
  EXPECT_EQ(b.pixelType(), IrsPixelType(Irs::RGB));
  EXPECT_EQ(b.dim(), IgcXY(640, 480));
  b.setPixelType(Irs::CMYK);
  EXPECT_EQ(b.pixelType(), IrsPixelType(Irs::CMYK));
  EXPECT_EQ(a.pixelType(), IrsPixelType(Irs::RGB));
  EXPECT_EQ(a.bag()->ownCount(), 3);  // dim, rect, pixel type: unchanged
  EXPECT_EQ(b.bag()->ownCount(), 1);
  b.finish();
  // Locking stops at the copy's own bag and does not reach the parent.
  EXPECT_FALSE(a.bag()->isLocked());
}

TEST(IgcFfBase, SetDimPutsTheDimensionAndTheRectangle) {
  TestCodec c;
  c.setDim(640, 480);
  EXPECT_EQ(c.dim(), IgcXY(640, 480));
  EXPECT_EQ(IgcBagValueOr(c.bag(), IgcKey_ImageRectXxx::id(), IgcRect()), IgcRect(0, 0, 640, 480));
  EXPECT_EQ(c.bounds(), IgcRect(0, 0, 640, 480));
  c.setDim(3, 2);  // replaces both
  // Still two entries, not four: a second setDim overwrites the dimension and the rectangle under
  // their keys.
  EXPECT_EQ(c.bag()->ownCount(), 2);
  EXPECT_EQ(c.bounds(), IgcRect(0, 0, 3, 2));
}

// Values are read both through the raw key and, where there is one, the getter; the getter alone
// would not notice a setter and getter that share a wrong key.
TEST(IgcFfBase, EachSetterWritesItsOwnKey) {
  TestCodec c;
  c.setDpi(72.5, 96.0);
  c.setPixelType(Irs::BW16);
  c.setFileDepth(24);
  c.setHasAlpha(true);
  c.setDoAlpha(true);
  c.setFileFormat(IgcFf_Types::kPsd);
  c.setTransIndexColor(0x123456);
  c.setDitherType(2);
  c.setDoInterlace(true);
  c.setTransIndex(5);
  c.setNumAlphaChannels(3);
  IrsRas map = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 4, 1)));
  c.setColorMap(map);
  const IgcBag* b = c.bag();
  EXPECT_EQ(c.dpi(), IgcFXY(72.5, 96.0));
  EXPECT_EQ(IgcBagValueOr(b, IgcKey_ImageDpi::id(), IgcFXY()), IgcFXY(72.5, 96.0));
  EXPECT_EQ(IgcBagValueOr(b, IgcKey_ImagePixelType::id(), IrsPixelType()), IrsPixelType(Irs::BW16));
  EXPECT_EQ(IgcBagValueOr(b, IgcKey_ImageFileDepth::id(), 0), 24);
  EXPECT_EQ(c.fileDepth(), 24);
  EXPECT_TRUE(IgcBagValueOr(b, IgcKey_ImageHasAlpha::id(), false));
  EXPECT_TRUE(c.hasAlpha());
  EXPECT_TRUE(IgcBagValueOr(b, IgcKey_ImageDoAlpha::id(), false));
  EXPECT_TRUE(c.doAlpha());
  EXPECT_EQ(IgcBagValueOr(b, IgcKey_ImageFileFormat::id(), 0), 13);
  EXPECT_EQ(IgcBagValueOr(b, IgcKey_ImageTransIndexColor::id(), 0), 0x123456);
  EXPECT_EQ(IgcBagValueOr(b, IgcKey_ImageDitherType::id(), 0), 2);
  EXPECT_EQ(c.ditherType(), 2);
  EXPECT_TRUE(IgcBagValueOr(b, IgcKey_ImageDoInterlace::id(), false));
  EXPECT_TRUE(c.doInterlace());
  EXPECT_EQ(IgcBagValueOr(b, IgcKey_ImageTransIndex::id(), 0), 5);
  EXPECT_EQ(c.transIndex(), 5);
  EXPECT_EQ(IgcBagValueOr(b, IgcKey_ImageNumAlphaChannels::id(), 0), 3);
  // The same buffer comes back, so the colour map is shared with the caller's raster and not
  // copied.
  EXPECT_EQ(c.colorMap().buf(), map.buf());
  EXPECT_EQ(c.colorMap().rect(), IgcRect(0, 0, 4, 1));
  // Twelve setters were called, so twelve entries prove that no two of them write to the same key.
  EXPECT_EQ(b->ownCount(), 12);
}

}  // namespace
