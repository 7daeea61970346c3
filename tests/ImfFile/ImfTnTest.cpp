// The thumbnail cache entry and the file anchor's thumbnail operations over
// a file class of the test that renders (or fails to render) a thumbnail.

#include <gtest/gtest.h>

#include "Igc/IgcBag.h"
#include "Igc/IgcKeys.h"
#include "ImfCore/Support/ImfTestImages.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfTn.h"
#include "ImfFile/ImfTnInfo.h"
#include "Irs/IrsBagItems.h"

namespace {

// Puts a real file anchor on top of a stub image file whose switches decide whether a thumbnail is
// rendered, refused by an exception, or returned as a default raster. Requests made on the anchor
// reach the stub, which counts them, so a test can tell a kept thumbnail from a newly rendered
// one. The fixture builds a new file and a frozen anchor for each test, and the tests change the
// stub's public fields between requests to alter its next answer. The size and state records are
// filled through the same anchor.
class ThumbFile : public ImfFile {
 public:
  ThumbFile() : ImfFile("/tmp/thumb.img"), bag_(IgcBag::create()) {
    bag_->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(40, 30)));
    bag_->put(new IgcBagItem_int(IgcKey_ImagePixelType::id(), Irs::RGB));
  }
  const IgcBag* props() const override { return bag_.get(); }
  IrsPixelType pixelType() const override { return IrsPixelType(Irs::RGB); }
  IgcRect rectAtScale(double) const override { return IgcRect(0, 0, 40, 30); }
  void checkSaveOntoExisting() const override {}
  void writeTile(ImfTile&) override {}
  IrsRas thumbnail(IgcXY wanted, IgcSmartPointer<IgcAllocator> allocator) override {
    // Counted before the failure and empty cases, so those requests count too.
    ++calls;
    if (fail) throw new IgcEx_LogicError(IgcNewWhere("ImfTnTest", __LINE__), "no thumbnail");
    if (!render) return {};
    // The scale is the field's value and is not worked out from the size: 8 x 6 out of 40 x 30
    // would be 0.2, yet the raster says 0.25. The attach test depends on that fixed number.
    IrsRas r = IrsCreateRasRaster(IrsRasSpec(IrsPixelType(Irs::RGB), IgcRect(wanted), scale), allocator);
    r.fillColor(1, 2, 3, 0, 0);
    return r;
  }
  // Half the wanted size, as a reduced read would give.
  int thumbnailInfo(ImfTnInfo* info) const override {
    // The record is left untouched here, so a caller sees the width and height it started with.
    if (!render) return 0;
    info->width = info->wanted.x / 2;
    info->height = info->wanted.y / 2;
    return 2;
  }
  int calls = 0;
  bool fail = false;
  bool render = true;
  double scale = 0.25;

 private:
  IgcSmartPointer<IgcBag> bag_;
};

class ImfTnTest : public ImfSchedulerFixture {
 protected:
  void SetUp() override {
    ImfSchedulerFixture::SetUp();
    file = IgcSmartPointer<ThumbFile>(new ThumbFile);
    anchor = IgcSmartPointer<ImfAnchor_File>(new ImfAnchor_File(file.get()));
    anchor->freeze();
  }
  void TearDown() override {
    // The anchor was built on the file's pointer, so it goes first, and both go before the base
    // fixture is torn down.
    anchor.release();
    file.release();
    ImfSchedulerFixture::TearDown();
  }
  IgcSmartPointer<ThumbFile> file;
  IgcSmartPointer<ImfAnchor_File> anchor;
};

TEST_F(ImfTnTest, AThumbnailHoldsTheRasterItTookUntilItsPixelsAreDiscarded) {
  IgcSmartPointer<ImfTn> tn(new ImfTn);
  EXPECT_FALSE(tn->holdsPixels());
  EXPECT_EQ(tn->raster().scale(), 1.0);
  // An origin away from zero and a scale other than 1 differ from the empty entry's values, so the
  // checks below can pass only with this raster's own geometry.
  IrsRas r = IrsCreateRasRaster(IrsRasSpec(IrsPixelType(Irs::RGB), IgcRect(5, 5, 25, 15), 0.125), tn->allocator());
  r.fillColor(9, 9, 9, 0, 0);
  tn->takeRaster(r);
  EXPECT_TRUE(tn->holdsPixels());
  EXPECT_TRUE(tn->isDone());
  EXPECT_EQ(tn->raster().rect(), IgcRect(5, 5, 25, 15));
  EXPECT_EQ(tn->raster().scale(), 0.125);
  // The same buffer address shows that the entry shares the pixels it takes and does not copy
  // them.
  EXPECT_EQ(tn->raster().buffer(), r.buffer());
  EXPECT_TRUE(tn->lockedHoldsPixels());
  tn->discardContents();
  EXPECT_FALSE(tn->holdsPixels());
  EXPECT_EQ(tn->raster().scale(), 1.0);
  EXPECT_EQ(tn->raster().rect(), IgcRect());
}

TEST_F(ImfTnTest, TheAnchorKeepsAThumbnailOfTheSizeAndAsksTheFileForAnother) {
  ImfTn* first = anchor->saveRequest(IgcXY(8, 6));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->holdsPixels());
  EXPECT_EQ(first->raster().rect(), IgcRect(0, 0, 8, 6));
  // The same size returns the same entry, and the call count stays at 1.
  EXPECT_EQ(anchor->saveRequest(IgcXY(8, 6)), first);
  EXPECT_EQ(file->calls, 1);
  ImfTn* other = anchor->saveRequest(IgcXY(4, 3));
  EXPECT_NE(other, first);
  EXPECT_EQ(file->calls, 2);
  // The anchor's current thumbnail is the latest one requested, 4 x 3, and no longer the 8 x 6
  // one.
  EXPECT_EQ(anchor->thumbnail().get(), other);
}

TEST_F(ImfTnTest, AFileThatFailsOrRendersNothingLeavesAnEmptyThumbnail) {
  anchor->saveRequest(IgcXY(8, 6));
  file->fail = true;
  // A size other than the held 8 x 6 is needed, or the kept thumbnail would answer and the file
  // would not be asked. The exception must not leave saveRequest: an empty entry comes back and
  // becomes the current one.
  ImfTn* failed = anchor->saveRequest(IgcXY(5, 5));
  EXPECT_FALSE(failed->holdsPixels());
  EXPECT_EQ(anchor->thumbnail().get(), failed);
  file->fail = false;
  file->render = false;
  EXPECT_FALSE(anchor->saveRequest(IgcXY(5, 5))->holdsPixels());
}

TEST_F(ImfTnTest, AnAttachedThumbnailReplacesOnlyAnEmptyOrNoFinerOne) {
  ImfTn* held = anchor->saveRequest(IgcXY(8, 6));  // scale 0.25
  auto made = [](double scale) {
    IgcSmartPointer<ImfTn> tn(new ImfTn);
    tn->takeRaster(IrsCreateRasRaster(IrsRasSpec(IrsPixelType(Irs::RGB), IgcRect(0, 0, 4, 4), scale)));
    return tn;
  };
  IgcSmartPointer<ImfTn> coarser = made(0.125);
  anchor->attachSave(coarser.get());
  // 0.125 is less than the held 0.25, so the held entry stays.
  EXPECT_EQ(anchor->thumbnail().get(), held);
  IgcSmartPointer<ImfTn> same = made(0.25);
  anchor->attachSave(same.get());
  // An equal scale is enough to replace, 0.25 against 0.25. Attaching null then clears the
  // thumbnail, pixels or not.
  EXPECT_EQ(anchor->thumbnail().get(), same.get());
  anchor->attachSave(nullptr);
  EXPECT_FALSE(anchor->thumbnail());
}

TEST_F(ImfTnTest, TheSizeRecordCarriesTheFilesAnswer) {
  ImfTnInfo info;
  info.wanted = IgcXY(16, 12);
  EXPECT_EQ(anchor->reducedReadLevel(&info), 2);
  EXPECT_EQ(info.width, 8);
  EXPECT_EQ(info.height, 6);
  file->render = false;
  ImfTnInfo none;
  none.wanted = IgcXY(16, 12);
  EXPECT_EQ(anchor->reducedReadLevel(&none), 0);
  EXPECT_EQ(none.width, 0);
}

TEST_F(ImfTnTest, TheThumbnailRecordTakesTheSizeOfPixelsHeldAndTheAnchor) {
  struct Case {
    const char* name;
    bool request, discard;
    bool holds;
  } cases[] = {
      {"no thumbnail", false, false, false},
      {"pixels held", true, false, true},
      {"pixels discarded", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left, so the cases do not depend on their order.
    anchor->attachSave(nullptr);
    if (c.request) {
      ImfTn* tn = anchor->saveRequest(IgcXY(10, 7));
      // The entry stays attached to the anchor but has no pixels, which must give the same record
      // as having no thumbnail.
      if (c.discard) tn->discardContents();
    }
    ImfTnInfo info;
    EXPECT_EQ(anchor->saveState(&info), c.holds);
    EXPECT_EQ(info.width, c.holds ? 10 : 0);
    EXPECT_EQ(info.height, c.holds ? 7 : 0);
    EXPECT_EQ(info.anchor.get(), c.holds ? static_cast<ImfImageState*>(anchor.get()) : nullptr);
  }
}

}  // namespace
