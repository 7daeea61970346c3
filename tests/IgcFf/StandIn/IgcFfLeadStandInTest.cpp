// The writer over the outside multi-format library with a library present
// (the stand-in beside this test, which saves its bitmaps as PPM files): the
// bitmap's depth and the rows put into it, reading the bitmap back when the
// library reports more than it holds, and failures of the library, which
// are errors with the path.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfLead.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "Irs/IrsBufAccess.h"
#include "TestFiles.h"

namespace {

OmnireaderModule& library() {
  OmnireaderModule* m = OmnireaderModule::instance();
  if (!m) throw std::runtime_error("stand-in library not found");
  return *m;
}

void configure(int extraRows, int extraStride, int failPut, int failSave, int failCreate) {
  library().entry<void (*)(int, int, int, int, int)>("omnireaderStandInConfigure")(extraRows, extraStride, failPut,
                                                                                   failSave, failCreate);
}

struct Counts {
  int creates, puts, closes, saves, open;
};
Counts counts() {
  int c[5];
  library().entry<void (*)(int*)>("omnireaderStandInCounts")(c);
  return {c[0], c[1], c[2], c[3], c[4]};
}

IgcSmartPointer<IgcBag> props(Irs::PixelTypeId type, IgcXY size) {
  IgcSmartPointer<IgcBag> b = IgcBag::create();
  b->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(type)));
  b->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), size));
  return b;
}

// An RGB image whose samples follow a pattern.
IrsRas pattern(int w, int h) {
  IrsRas v = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, w, h)));
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(v);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k] = static_cast<unsigned char>(x * 31 + y * 7 + k * 90);
  return v;
}

std::string rgbBytes(const IrsRasConst& v) {
  IrsRas rgb = IrsRas(v).converted(IrsPixelType(Irs::RGB));
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(rgb);
  std::string out;
  const IgcRect r = rgb.rect();
  for (int y = 0; y < r.y1 - r.y0; ++y)
    for (int x = 0; x < r.x1 - r.x0; ++x)
      for (int k = 0; k < 3; ++k) out.push_back(static_cast<char>(acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k]));
  return out;
}

class IgcFfLeadStandIn : public ::testing::Test {
 protected:
  void SetUp() override { configure(0, 0, 0, 0, 0); }
  PictavoTest::TempDir dir_;
};

}  // namespace

TEST_F(IgcFfLeadStandIn, SavedFilesHoldTheRowsPutInTiles) {
  struct {
    Irs::PixelTypeId type, saved;
    int bits;
  } cases[] = {{Irs::RGB, Irs::BGR, 24}, {Irs::BGRx, Irs::BGRx, 32}, {Irs::CMYK, Irs::BGR, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(IrsPixelType(c.type).name());
    const std::string path = dir_.file("out.ppm");
    const int w = 13, h = 10;  // 13 x 3 bytes: rows padded to 40
    IrsRas image = pattern(w, h);
    const Counts before = counts();
    {
      IgcFfLead lead;
      lead.create(path.c_str(), props(c.type, IgcXY(w, h)).get());
      EXPECT_EQ(lead.pixelType(), IrsPixelType(c.saved));
      EXPECT_EQ(lead.fileDepth(), c.bits);
      EXPECT_EQ(lead.dim(), IgcXY(w, h));
      EXPECT_EQ(IgcFfImageProps::fileFormat(lead.bag()), 17);
      EXPECT_TRUE(lead.bag()->isLocked());
      // Tiles of 8 x 8: the lower ones reach past the bottom edge.
      for (int ty = 0; ty < h; ty += 8)
        for (int tx = 0; tx < w; tx += 8) {
          IrsRas tile = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(tx, ty, tx + 8, ty + 8)));
          tile.clear();
          tile.copy(image);
          lead.writeRows(tile.converted(lead.pixelType()));
        }
      EXPECT_EQ(counts().puts - before.puts, 2 * h) << "only rows inside the image, one put per row and tile";
      lead.save();
      EXPECT_EQ(rgbBytes(lead.readRows()), rgbBytes(image));
    }
    const Counts after = counts();
    EXPECT_EQ(after.creates - before.creates, 1);
    EXPECT_EQ(after.open, 0) << "the bitmap is closed with the codec";
    const std::string ppm = PictavoTest::readFile(path);
    const std::string header = "P6\n13 10\n255\n";
    ASSERT_EQ(ppm.substr(0, header.size()), header);
    EXPECT_TRUE(ppm.substr(header.size()) == rgbBytes(image)) << "saved samples differ";
    std::string out;
    EXPECT_EQ(PictavoTest::runCommand("pnmfile " + path, &out), 0) << out;
  }
  EXPECT_EQ(OmnireaderModule::loadAttempts(), 1);
}

// A library that reports longer rows or more rows than the bitmap the codec
// made: reading back copies within both rows, and no more rows than the
// image has.
TEST_F(IgcFfLeadStandIn, ReadingBackStaysInsideTheImageWhateverTheLibraryReports) {
  const int w = 5, h = 3;
  IrsRas image = pattern(w, h);
  IgcFfLead lead;
  lead.create(dir_.file("r.ppm").c_str(), props(Irs::RGB, IgcXY(w, h)).get());
  lead.writeRows(image.converted(IrsPixelType(Irs::BGR)));
  configure(7, 64, 0, 0, 0);
  IrsRas back = lead.readRows();
  EXPECT_EQ(back.rect(), IgcRect(0, 0, w, h));
  EXPECT_EQ(rgbBytes(back), rgbBytes(image));
  configure(0, 0, 0, 0, 0);
}

TEST_F(IgcFfLeadStandIn, FailuresOfTheLibraryAreErrorsWithThePath) {
  const std::string path = dir_.file("f.ppm");
  struct {
    const char* name;
    int failPut, failSave, failCreate;
  } cases[] = {{"create", 0, 0, 1}, {"put", 1, 0, 0}, {"save", 0, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configure(0, 0, c.failPut, c.failSave, c.failCreate);
    IgcFfLead lead;
    IgcExceptionPtr e = IgcFfTest::caught([&] {
      lead.create(path.c_str(), props(Irs::RGB, IgcXY(4, 2)).get());
      lead.writeRows(pattern(4, 2).converted(IrsPixelType(Irs::BGR)));
      lead.save();
    });
    ASSERT_TRUE(e);
    EXPECT_NE(dynamic_cast<IgcFfLeadEx_Lead*>(e.get()), nullptr);
    EXPECT_EQ(std::string(e->description()), "Leadtools cannot read: " + path);
  }
  configure(0, 0, 0, 0, 0);
}
